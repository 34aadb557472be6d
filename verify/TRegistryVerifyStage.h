// The registry stage of a verification: each selected hive listed again as the snapshot listed
// it, each key outside the registry filter looked up by its key hash, each value of a found key
// compared with its stored record; what changed goes into the result hive by hive, and every change
// counts in result.changes (the report renders the result: TReportPages::writeRegistry).
//
// Matching keys. A key is known by the hash of (key ordinal, hive, path); a found key advances
// the ordinal, a new one does not, so keys added since the snapshot leave the later keys
// aligned. A key removed since the snapshot would leave every later key of its hive one ordinal
// short and report each of them as new; instead, a key not found under its ordinal is looked up
// under the next 64 ordinals, and when found at ordinal + d it is reported after a block saying
// that d keys were removed before it (d changes), compared as a found key, and the walk goes on
// from ordinal + d + 1. A key not found within the 64 is a new key.
//
// Matching values. The values of a key were recorded under consecutive value ordinals that run
// across the hive's keys; the walk keeps the same running value ordinal: for a found key the
// records at ordinal o, o+1, ... of that key's path are its stored values, and the ordinal goes
// on after the last of them. After keys were skipped as removed, the ordinal is behind by their
// values: it is uncertain until a key's first record is found by looking ahead (up to 4,096
// ordinals); a key whose records are not found then has its values left uncompared. A live value
// is matched to the stored value of the same name: different data is a change (with the old and
// the new data), no stored value a new value, a stored value with no live one a removed value.
//
// What no key matched. After a hive's whole listing (not after a stop), the stored keys the walk
// did not reach go into the hive's result as removed at the end of the hive (the hive's recorded
// keys less the ordinals the walk used up), and so does every stored value of the hive that no
// listed key took (one pass over the hive's stored values, in the order they were recorded).
// Each counts as one change.
//
// A selected hive whose file is missing or cannot be read as a registry file, or whose listing
// passes its cap, ends the stage with ERegistryHiveError (TRegistryStageSupport.h): the stage
// fails, and with it the verification (no report is saved).
//
// As the registry page shows them (CR LF as written):
//   per hive        <b>hive</b> <ul> ... </ul>, then "<ul><li>No changes detected.</li></ul>" when
//                   nothing of the hive was reported
//   new key         <b>path</b> <br> <ul> <li>New Key</li> </ul> <br>
//   keys removed    <b>path</b> <br> <ul> <li>d keys removed before this key</li> </ul> <br>
//   changed values  <b>path</b> <ul>, the name items of the live values up to the last changed or
//                   new one, each changed one followed by "Data has changed", Was and Now, each
//                   new one by "New value"; then the removed values' name items with "Value
//                   removed"; then </ul>. The default value's name item reads "[Default]".
//   keys removed    <br> <ul> <li>d keys removed at the end of this hive</li> </ul> <br>
//   at the end      (the block of keys removed before a key, without a key to name)
//   values of       <b>Values of removed keys</b> <ul>, for each such value its name item and
//   removed keys    "Value removed", then </ul>
// Every hive name, key path, value name and data text is HTML-escaped.
//
// Stop ends the stage before the next key (the command then saves no report). Runs on the stage's
// worker thread.
#pragma once

#include "report/TVerificationResult.h"

class TTessora;

void verifyregdb(TTessora& core, TRegistryResult& result);
