/*
 * Runs the "Create New Snapshot" command on the calling thread, passing the file and registry
 * stages to a TOperationScope. It returns before logging or changing anything when another process
 * holds the database, when the database file is read-only, or when an attended run is not
 * confirmed. Otherwise it prepares the scope with compactExecute, zeroes the created time, and
 * runs the file stage, then the registry stage when one is set. Only a completed outcome stamps
 * the created time and enables verification. The scope's outcome maps one to one onto
 * TSnapshotOutcome.
 */
#include "snapshot/TSnapshotCommand.h"

#include "core/TTessora.h"
#include "snapshot/TFileSnapshotStage.h"
#include "stages/TOperationScope.h"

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
    // Only an attended run asks, and any answer other than Yes returns Declined with nothing
    // logged or changed.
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
    TOperationScope scope(core, QStringLiteral("Create New Snapshot"));
    scope.prepare([&core] { core.db().compactExecute(core.ops().worker()); });

    scope.begin(QStringLiteral("Creating New Snapshot"));
    // The old baseline is gone from here on: until the new one is whole, there is none.
    try {
        // A failure to write the zero is handed to scope.fail instead of leaving the command here,
        // so the scope still ends and reports Failed.
        core.db().setdbinfo_created(0);
    } catch (const std::exception& e) {
        scope.fail(QString::fromUtf8(e.what()));
    }
    scope.stage(kSection, QStringLiteral("Creating files database."), [&core] { newdbthreadExecute(core); });
    // Without a registry stage, the registry log line is still written unless the run was stopped
    // or failed, so a completed run logs the same sequence of lines either way.
    if (core.registry)
        scope.stage(kSection, QStringLiteral("Creating registry database."),
                    [&core] { core.registry->newregdbthreadExecute(core); });
    else if (!ops.abort && !scope.failed())
        log.addlog(kSection, QStringLiteral("Creating registry database."));

    const TOperationScope::TOutcome outcome = scope.outcome();
    const bool completed = outcome == TOperationScope::TOutcome::Completed;
    // The created time is written only on Completed, so a stopped or failed run leaves the 0
    // written before the stages.
    if (completed)
        core.db().setdbinfo_created(toDbTime(ops.now()));
    // A stopped or failed snapshot turns verification off, since there is no whole baseline to
    // verify against.
    core.statusPanel().verifybtnEnabled = completed;
    scope.end(completed);
    if (outcome == TOperationScope::TOutcome::Stopped)
        log.addlog(kSection, QStringLiteral("Snapshot creation aborted."));
    if (completed) {
        const QString duration = scope.duration();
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
    scope.finish();
    // Failed leaves the switch and reaches the final return, so every path returns a value.
    switch (outcome) {
    case TOperationScope::TOutcome::Completed:
        return TSnapshotOutcome::Completed;
    case TOperationScope::TOutcome::Stopped:
        return TSnapshotOutcome::Stopped;
    case TOperationScope::TOutcome::Failed:
        break;
    }
    return TSnapshotOutcome::Failed;
}
