/*
 * Bridges Qt paths to the engine's check and repair calls: each call encodes the file name for the
 * file system and passes the class's password with the cipher constant.
 */
#include "integrity/TDatabaseRepair.h"

#include "integrity/TIntegrityDatabase.h"

#include "CRVMain/CRVRepair.h"

#include <QFile>

namespace {

TCRVPassword databasepassword() {
    return {TIntegrityDatabase::kPassword, craRijndael_128};
}

} // namespace

bool databaseneedsrepair(const QString& fileName) {
    return CRVDatabaseNeedsRepair(QFile::encodeName(fileName).toStdString(), databasepassword());
}

TDatabaseRepairResult repairdatabase(const QString& fileName,
                                     const std::function<void(int percent)>& progress) {
    const TCRVRepairResult result = CRVRepairDatabaseFile(
        QFile::encodeName(fileName).toStdString(), databasepassword(), [&progress](int percent, bool&) {
            // A null progress function is allowed; the engine's bool argument is left untouched.
            if (progress)
                progress(percent);
        });
    return {result.Replaced, QString::fromStdString(result.Message)};
}
