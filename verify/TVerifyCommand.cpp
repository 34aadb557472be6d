#include "verify/TVerifyCommand.h"

#include "core/TTessora.h"
#include "report/TReportPages.h"
#include "report/TVerificationResult.h"
#include "verify/TFileVerifyStage.h"

namespace {

const QString kSection = QStringLiteral("Verify Snapshot");

} // namespace

TVerifyOutcome verifybtnClick(TTessora& core, bool unattended) {
    TOperationControl& ops = core.ops();
    TProgressView& view = ops.view();
    TEventLog& log = core.log();
    TVerifyOutcome outcome;
    if (core.db().inUseElsewhere()) {
        core.messages().show(
            {QStringLiteral("Verify System"),
             QStringLiteral("The database is in use by another Tessora process."),
             QStringLiteral("Close the other Tessora window, or wait for its run to end, and try again."),
             TMessageButtons::Ok, TMessageIcon::Error});
        outcome.result = TVerifyOutcome::TResult::InUse;
        return outcome;
    }

    log.addlog(kSection, QStringLiteral("Initializing Snapshot."));
    view.setCurrentOperation(QStringLiteral("Verifying System"));
    ops.resetForOperation();
    view.clearAlert();
    view.setTimeLeft(QString());
    view.setProgress(0);
    view.setControls(true, false, true);
    view.setPanelVisible(true);
    view.setCommandsEnabled(false, false);
    TVerificationResult result;
    TReportPages report;
    double created = 0;
    double verified = 0;
    core.db().getdbinfo(created, verified);
    report.writeIndexHead(fromDbTime(created), ops.now());
    ops.gobjectcount = 0;
    ops.gstart = ops.now();

    if (!ops.abort)
        log.addlog(kSection, QStringLiteral("Verifying Files Snapshot."));
    if (!ops.abort)
        ops.runandwait([&core, &result] { verifyfilesthreadExecute(core, result.files); });
    if (!ops.abort)
        log.addlog(kSection, QStringLiteral("Verifying Registry Snapshot."));
    if (!ops.abort && core.registry)
        ops.runandwait([&core, &result] { core.registry->verifyregthreadExecute(core, result.registry); });

    const QString duration = DurationAsString(toDbTime(ops.now()) - toDbTime(ops.gstart));
    const bool filtersOn = !core.options().folderfilter.isEmpty() || !core.options().registryfilter.isEmpty();
    const TFilesResult& files = result.files;
    report.writeIndexSummary({files.changed(), result.registry.changes, filtersOn, ops.gobjectcount, duration,
                              ops.abort ? 0 : files.missing, files.unreadable});
    report.writeFiles(files);
    report.writeRegistry(result.registry);
    view.setCommandsEnabled(true, true);
    view.setPanelVisible(false);
    const bool stopped = ops.abort;
    view.setStatus(stopped ? QStringLiteral("Verify System Aborted.")
                           : QStringLiteral("Verify System Complete."));
    if (stopped)
        log.addlog(kSection, QStringLiteral("Verifying Snapshot Aborted."));
    view.setObject(QString());
    log.addlog(kSection, QStringLiteral("Verify completed in %1.").arg(duration));
    view.setCurrentOperation(QStringLiteral("Welcome to Tessora!"));

    outcome.filechanges = files.changed();
    outcome.newfiles = files.newfiles();
    outcome.regchanges = result.registry.changes;
    outcome.missingfiles = files.missing;
    outcome.unreadable = files.unreadable;
    if (stopped) {
        outcome.result = TVerifyOutcome::TResult::Stopped;
    } else {
        const QString error = report.save(core.reportDir(), TReportPictures::builtIn());
        if (!error.isEmpty()) {
            core.messages().show({QStringLiteral("Verify System"),
                                  QStringLiteral("The report could not be written."), error,
                                  TMessageButtons::Ok, TMessageIcon::Error});
            outcome.result = TVerifyOutcome::TResult::ReportNotWritten;
            return outcome;
        }
        outcome.reportPath = core.reportDir() + QStringLiteral("index.html");
        if (!unattended && core.hooks.open)
            core.hooks.open(outcome.reportPath);
        if (core.db().readOnlyFile()) {
            // A baseline kept read-only is verified all the same; only its stamp cannot be set.
            log.addlog(kSection, QStringLiteral("The database file \"%1\" is read-only: the time of this "
                                                "verification was not stamped.")
                                     .arg(core.db().fileName()));
            outcome.stampSkipped = true;
        } else {
            core.db().setdbinfo_verify(toDbTime(ops.now()));
        }
    }
    core.refreshStatus();
    log.writeIfAny();
    return outcome;
}
