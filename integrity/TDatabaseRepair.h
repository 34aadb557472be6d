// The repair of an integrity database whose last write-back did not finish: the engine copies the
// rows into a new file and renames it over the old one only when complete, so a failed repair
// leaves the file as it was.
#pragma once

#include <QString>

#include <functional>

// Whether the file's last write-back did not finish. Throws the engine's error for a file it
// cannot open at all.
bool databaseneedsrepair(const QString& fileName);

struct TDatabaseRepairResult {
    bool replaced = false; // the file now holds the repaired copy
    QString message;       // the problems met, line by line; empty when none
};

// Repairs the file, reporting the percentage done. Throws the engine's error for a file it cannot
// open at all.
TDatabaseRepairResult repairdatabase(const QString& fileName,
                                     const std::function<void(int percent)>& progress);
