// What the two registry stages (snapshot and verification) share: the prefix's registry read
// once per stage, the hashes that key the registry records, a hive's key listing with its filter
// marks, the value reader and the progress step.
//
//   KEY TEXT                                   RECORD
//   <ordinal><hive><key path>                   regkeys.keyhash (ordinal: 1-based count of the
//                                               hive's recorded keys)
//   <ordinal><hive><path of the holding key>    regvalues.keyhash (ordinal: 1-based count of the
//                                               hive's recorded values, running across keys)
//   <value name>                                regvalues.valuehash
//   <data text>                                 regvalues.datahash
//
// Every hash is MD5 over the UTF-8 bytes of the text, 32 upper-case hexadecimal digits.
// Threads: the stage's worker thread.
#pragma once

#include "platform/winereg/RegText.h"
#include "platform/winereg/RegWalk.h"
#include "platform/winereg/WineRegistry.h"

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

class TTessora;

// The log section of what the registry stages pass over while reading.
inline const QString kRegReadSection = QStringLiteral("CV Debug");

// getfnhash of text's UTF-8 bytes.
QString namehash(const QString& text);
// The key hash of the key (or value) with that ordinal: getfnhash of ordinal, hive and path.
QString regkeyhash(std::int64_t ordinal, const QString& hive, const QString& path);

// A selected hive that cannot be read whole, or whose listing passes its cap: the registry
// stage ends with it (its what() says which hive and why), and nothing more of the stage runs.
class ERegistryHiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The registry of the prefix the settings name (else $WINEPREFIX, else ~/.wine), read once,
// each file within the size limit of the settings (Options/maxhivesize); Stop ends the read
// (the files not read are then empty). Every line that cannot be read, and every file refused,
// is logged under "CV Debug" with its file and line, never its text.
TWineRegistry loadstageregistry(TTessora& core);

// Throws ERegistryHiveError for the first selected hive one of whose files is missing or was
// refused (not a regular file, too large, unreadable, not a registry file), after logging
// which file under "CV Debug". A stopped read is no error here: the stage ends as stopped.
// Unknown hive names need no file and are no error either, and neither is the default hive when
// the settings chose none and the prefix folder does not exist at all (no Wine registry on this
// machine: one line is logged instead).
void requireselectedhives(TTessora& core, const TWineRegistry& registry);

// Every key below a hive's root in the walk's order, each marked when the registry filter
// excludes it (the filter sees the hive name followed by the key's path). An unknown hive lists
// nothing. Stop ends the listing early. A listing that passes its cap (links that lead into each
// other, keys nested beyond reason) throws ERegistryHiveError.
struct THiveListing {
    std::vector<TRegKeyEntry> keys;
    std::vector<bool> filtered;
    std::int32_t count() const { return static_cast<std::int32_t>(keys.size()); }
};
THiveListing listhive(TTessora& core, const TWineRegistry& registry, const QString& hive);

// The values of a listed key as name and data text, in Wine's order; a failure is logged under
// "CV Debug" and gives what was read before it.
std::vector<TRegValueText> readvalues(TTessora& core, const TRegKeyEntry& entry);

// The values of a listed key when its record is found under keyhash on regkeys; none when it is
// not. A failing look-up is logged under "CV Debug" and gives none.
std::vector<TRegValueText> collectvalues(TTessora& core, const QString& keyhash, const TRegKeyEntry& entry);

// The update step of a registry loop, on every 50th key index i of count: time left of that part,
// the progress position and the object label (hive followed by the key's path).
void regprogressstep(TTessora& core, std::int32_t i, std::int32_t count, int part, const QString& label);
