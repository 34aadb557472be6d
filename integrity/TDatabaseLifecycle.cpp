/*
 * Guards the database file's life: checkschema compares the stored schema version with the class's
 * 3.2 and, on the user's Yes, copies the template over the file, and relocateDatabase copies the
 * open database to a chosen folder and switches to the copy. Both close the database before a copy
 * and route it through copyWithProgress, which feeds progress to a view and turns the copy's write
 * error into a text. They log under their own section and tell the user through TUserMessages.
 * relocateDatabase first runs relocationRefused, then relocationTarget.
 */
#include "integrity/TDatabaseLifecycle.h"

#include "log/TEventLog.h"
#include "operation/TOperationControl.h"
#include "platform/filecopy/TFileCopy.h"
#include "settings/TSettingsStore.h"

#include <QFileInfo>

namespace {

const QString kSchemaSection = QStringLiteral("Schema Check");
const QString kDatabaseSection = QStringLiteral("Database");

// An empty text when the copy is in place, else why it is not.
QString copyWithProgress(TProgressView& view, const QString& title, const QString& from, const QString& to) {
    try {
        // The callback passes bytes done and total on unchanged under title; only ESafeWrite
        // becomes a text, and any other exception leaves this function.
        tessora::platform::copyFileReplacing(from, to, [&](std::int64_t done, std::int64_t total) {
            view.setCopyProgress(title, done, total);
        });
        return {};
    } catch (const tessora::platform::ESafeWrite& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

} // namespace

bool checkschema(TIntegrityDatabase& db, TEventLog& log, TUserMessages& messages, TProgressView& view,
                 const QString& templatePath) {
    try {
        // An unreadable schema table yields {0, 0}, which never matches, so a damaged or foreign
        // file also reaches the update question as v0.0.
        const auto [major, minor] = db.readSchemaVersion();
        log.addlog(kSchemaSection, QStringLiteral("Expecting v%1.%2 found v%3.%4.")
                                       .arg(TIntegrityDatabase::mymaj)
                                       .arg(TIntegrityDatabase::mymin)
                                       .arg(major)
                                       .arg(minor));
        if (major == TIntegrityDatabase::mymaj && minor == TIntegrityDatabase::mymin) {
            log.addlog(kSchemaSection, QStringLiteral("Version match."));
            return true;
        }
        log.addlog(kSchemaSection, QStringLiteral("Version mis-match."));
        const TMessage question{
            QStringLiteral("Database Version"),
            QStringLiteral("The database version at %1 is out of date.").arg(db.fileName()),
            QStringLiteral(
                "It must be updated with the new database format.\r\n\r\nNOTE: All stored information "
                "will be reset.\r\n\r\nContinue with update?"),
            TMessageButtons::YesNo, TMessageIcon::Warning};
        if (messages.show(question) != TMessageResult::Yes)
            return false;
        log.addlog(kSchemaSection, QStringLiteral("Updating database to new schema."));
        const QString target = db.fileName();
        // Closed first so that neither the tables nor the file are held while the template is
        // copied over the same path.
        db.close();
        const QString failure =
            copyWithProgress(view, QStringLiteral("Updating Database"), templatePath, target);
        if (!failure.isEmpty()) {
            log.addlog(kSchemaSection, QStringLiteral("Update failed: ") + failure);
            messages.show({QStringLiteral("Database Version"),
                           QStringLiteral("The database could not be updated."), failure, TMessageButtons::Ok,
                           TMessageIcon::Error});
            return false;
        }
        // Only the database is reopened here; the four tables are not opened. A failure to open
        // throws, and the catch below turns it into false.
        db.open();
        log.addlog(kSchemaSection, QStringLiteral("Update successful."));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString relocationTarget(const QString& folder) {
    // For example "/backup" and "/backup/" both give "/backup/tessora.crv", so a trailing slash is
    // never doubled.
    return folder.endsWith(QLatin1Char('/')) ? folder + QStringLiteral("tessora.crv")
                                             : folder + QStringLiteral("/tessora.crv");
}

bool relocationRefused(TOperationControl& ops, TUserMessages& messages) {
    if (!ops.busy())
        return false;
    messages.show({QStringLiteral("Error"),
                   QStringLiteral("You cannot change options while an operation is progress."),
                   {},
                   TMessageButtons::Ok,
                   TMessageIcon::Error});
    return true;
}

TRelocationResult relocateDatabase(TIntegrityDatabase& db, TOperationControl& ops, TEventLog& log,
                                   TUserMessages& messages, TSettingsStore& settings, QString& dbase,
                                   const QString& folder) {
    if (relocationRefused(ops, messages))
        return TRelocationResult::Refused;
    const QString target = relocationTarget(folder);
    log.addlog(kDatabaseSection, QStringLiteral("Old path: ") + dbase);
    log.addlog(kDatabaseSection, QStringLiteral("New path: ") + target);
    // The database at dbase is the copy's source, so it is closed before copying; it is reopened
    // below whatever happens.
    db.close();

    QString failure;
    // The question is asked only when the target exists; a No sets a failure text, which skips the
    // copy and takes the failed branch below.
    if (QFileInfo::exists(target) &&
        messages.show(
            {QStringLiteral("Relocating Database"), QStringLiteral("The file %1 already exists.").arg(target),
             QStringLiteral("Do you want to replace it?"), TMessageButtons::YesNo, TMessageIcon::Warning}) !=
            TMessageResult::Yes) {
        failure = QStringLiteral("The existing file was kept.");
    }
    if (failure.isEmpty())
        failure = copyWithProgress(ops.view(), QStringLiteral("Relocating Database"), dbase, target);

    TRelocationResult outcome;
    if (!failure.isEmpty()) {
        log.addlog(kDatabaseSection, QStringLiteral("Relocation to %1 failed: %2").arg(target, failure));
        messages.show({QStringLiteral("Relocate Database"),
                       QStringLiteral("The database relocation was not successful."), failure,
                       TMessageButtons::Ok, TMessageIcon::Error});
        outcome = TRelocationResult::Failed;
    } else {
        log.addlog(kDatabaseSection, QStringLiteral("Relocated to ") + target);
        // dbase changes, and the new path is saved to the settings, only after a successful copy,
        // so a failed relocation leaves both pointing at the old file.
        dbase = target;
        db.setFileName(dbase);
        settings.writeDbPath(dbase);
        messages.show({QStringLiteral("Relocate Database"),
                       QStringLiteral("The database relocation was successful!"),
                       {},
                       TMessageButtons::Ok,
                       TMessageIcon::Information});
        outcome = TRelocationResult::Relocated;
    }
    // Reopens at dbase: the new target after success, the untouched old file after a failure or a
    // kept existing file.
    db.setFileName(dbase);
    db.open();
    db.openTables();
    return outcome;
}
