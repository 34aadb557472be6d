// The registry stage of a snapshot: every key of each selected hive recorded in regkeys, then
// every value of those keys in regvalues, hive by hive in the order of the hive list, keys in the
// walk's order (TRegistryStageSupport.h gives the hashes).
//
// Per hive, two passes over the one listing:
//   keys    each key outside the registry filter gets the next key ordinal and one regkeys row;
//   values  the key ordinals run again exactly as in the keys pass, so the key's own row is found
//           (the guarded look-up of collectvalues) before its values are read; each value gets
//           the next value ordinal and one regvalues row.
// A filtered key takes no ordinal and is never read. Progress on every 50th key index (only when
// that key is not filtered); Stop ends the current pass before the next key and the hive loop
// before the next hive; what was recorded stays. An error while recording ends the stage.
//
// The prefix's files are read first; a selected hive whose file is missing or cannot be read
// as a registry file ends the stage with ERegistryHiveError before anything is recorded, and so
// does a hive whose listing passes its cap (TRegistryStageSupport.h). Runs on the stage's worker
// thread.
#pragma once

class TTessora;

void buildnewregdb(TTessora& core);
