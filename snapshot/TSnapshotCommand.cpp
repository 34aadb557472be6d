#include "snapshot/TSnapshotCommand.h"

#include "core/TTessora.h"
#include "snapshot/TFileSnapshotStage.h"

namespace {

const QString kSection = QStringLiteral("New Snapshot");

} // namespace

TSnapshotOutcome buildnewdbbtnClick(TTessora& core, bool unattended) {
    TOperationControl& ops = core.ops();
    TProgressView& view = ops.view();
    TEventLog& log = core.log();
    if (core.db().inUseElsewhere()) {
        core.messages().show(
            {QStringLiteral("Create New Snapshot"),
             QStringLiteral("The database is in use by another Tessora process."),
             QStringLiteral("Close the other Tessora window, or wait for its run to end, and try "
                            "again."),
             TMessageButtons::Ok, TMessageIcon::Error});
        return TSnapshotOutcome::InUse;
    }
    if (core.db().readOnlyFile()) {
        const QString path = core.db().fileName();
        log.addlog(QStringLiteral("Error"),
                   QStringLiteral("The database file \"%1\" is read-only.").arg(path));
        core.messages().show({QStringLiteral("Create New Snapshot"),
                              QStringLiteral("The database file is read-only."),
                              QStringLiteral("Tessora writes the new snapshot into \"%1\". Give your user "
                                             "write permission on that file, or choose another database "
                                             "file in Options, and try again.")
                                  .arg(path),
                              TMessageButtons::Ok, TMessageIcon::Error});
        return TSnapshotOutcome::ReadOnly;
    }
    if (!unattended &&
        core.messages().show({QStringLiteral("Confirm"),
                              QStringLiteral("Are you sure you want to create a new snapshot?"),
                              {},
                              TMessageButtons::YesNo,
                              TMessageIcon::Question}) != TMessageResult::Yes)
        return TSnapshotOutcome::Declined;

    log.addlog(kSection, QStringLiteral("Initializing Snapshot."));
    view.setStatus(QStringLiteral("Initializing database"));
    view.setObject(QString());
    view.setControls(true, false, true);
    view.setPanelVisible(true);
    ops.runandwait([&core] { core.db().compactExecute(core.ops().worker()); }, false);

    ops.resetForOperation();
    view.setCurrentOperation(QStringLiteral("Creating New Snapshot"));
    core.db().setdbinfo_created(0);
    view.clearAlert();
    view.setTimeLeft(QString());
    view.setProgress(0);
    view.setCommandsEnabled(false, false);
    ops.gobjectcount = 0;
    ops.gstart = ops.now();

    if (!ops.abort)
        log.addlog(kSection, QStringLiteral("Creating files database."));
    if (!ops.abort)
        ops.runandwait([&core] { newdbthreadExecute(core); });
    if (!ops.abort)
        log.addlog(kSection, QStringLiteral("Creating registry database."));
    if (!ops.abort && core.registry)
        ops.runandwait([&core] { core.registry->newregdbthreadExecute(core); });

    const bool stopped = ops.abort;
    view.setPanelVisible(false);
    view.setCommandsEnabled(true, !stopped);
    core.statusPanel().verifybtnEnabled = !stopped;
    if (!stopped)
        core.db().setdbinfo_created(toDbTime(ops.now()));
    view.setStatus(stopped ? QStringLiteral("Create New Snapshot Aborted.")
                           : QStringLiteral("Create New Snapshot Complete."));
    if (stopped)
        log.addlog(kSection, QStringLiteral("Snapshot creation aborted."));
    view.setObject(QString());
    if (!stopped) {
        const QString duration = DurationAsString(toDbTime(ops.now()) - toDbTime(ops.gstart));
        log.addlog(kSection, QStringLiteral("Create completed in %1.").arg(duration));
        if (!unattended) {
            core.messages().show(
                {QStringLiteral("Work Complete"),
                 QStringLiteral("The snapshot has been created.\r\n\r\n%1 objects completed in\r\n%2")
                     .arg(ops.gobjectcount)
                     .arg(duration),
                 {},
                 TMessageButtons::Ok,
                 TMessageIcon::Information});
        }
    }
    core.refreshStatus();
    log.writeIfAny();
    view.setCurrentOperation(QStringLiteral("Welcome to Tessora!"));
    return stopped ? TSnapshotOutcome::Stopped : TSnapshotOutcome::Completed;
}
