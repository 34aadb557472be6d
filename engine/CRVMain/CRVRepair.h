// The repair as the program uses it, without a database component of its own:
//
//   if (CRVDatabaseNeedsRepair(path, password)) {
//       // ask the user (or not, when unattended), then
//       TCRVRepairResult r = CRVRepairDatabaseFile(path, password, [&](int percent, bool& Continue) {
//           progressBar.setValue(percent);   // Continue = false stops it; the file stays as it was
//       });
//       if (r.Replaced && !r.Message.empty()) warn(r.Message);
//   }
//
// Both raise the engine's error (ECRVException) for a file they cannot open at all (wrong
// password 30445, not a database file, ...) and 20303 when the file's drive lacks the room for
// the copy.
#pragma once

#include "CRVCipher/CRVCipher.h"

#include <functional>
#include <string>

// True when the file's last write-back did not finish (or its format is older than 2.99).
bool CRVDatabaseNeedsRepair(const std::string& fileName, const TCRVPassword& password);

struct TCRVRepairResult {
    bool Replaced = false; // the file now holds the repaired copy
    std::string Message;   // the problems met, line by line; empty when none
};

using TCRVRepairProgress = std::function<void(int percentDone, bool& Continue)>;

// Repairs the file by copying it into "<file>.tmp" and renaming that over it (see TCRVDatabase).
TCRVRepairResult CRVRepairDatabaseFile(const std::string& fileName, const TCRVPassword& password,
                                       const TCRVRepairProgress& progress = {});
