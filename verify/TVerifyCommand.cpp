#include "verify/TVerifyCommand.h"

#include "core/TTessora.h"
#include "verify/TFileVerifyStage.h"

namespace {

const QString kSection = QStringLiteral("Verify Snapshot");

// What a registry layer that is not there reports: an empty page.
void noregistry(TTessora& core) {
    core.report().registryreport +=
        TReportPages::registryPageHead() + "<h3>Registry Report</h3>\r\n<hr></body></html>";
}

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
    core.changes = false;
    view.clearAlert();
    view.setTimeLeft(QString());
    view.setProgress(0);
    view.setControls(true, false, true);
    view.setPanelVisible(true);
    view.setCommandsEnabled(false, false);
    core.regchanges = 0;
    core.filechanges = 0;
    core.newfiles = 0;
    core.missingfiles = 0;
    core.unreadable = 0;
    TReportPages& report = core.report();
    report.clear();
    double created = 0;
    double verified = 0;
    core.db().getdbinfo(created, verified);
    report.writeIndexHead(fromDbTime(created), ops.now());
    ops.gobjectcount = 0;
    ops.gstart = ops.now();

    if (!ops.abort)
        log.addlog(kSection, QStringLiteral("Verifying Files Snapshot."));
    if (!ops.abort)
        ops.runandwait([&core] { verifyfilesthreadExecute(core); });
    if (!ops.abort)
        log.addlog(kSection, QStringLiteral("Verifying Registry Snapshot."));
    if (!ops.abort) {
        if (core.registry)
            ops.runandwait([&core] { core.registry->verifyregthreadExecute(core); });
        else
            noregistry(core);
    }

    const QString duration = DurationAsString(toDbTime(ops.now()) - toDbTime(ops.gstart));
    const bool filtersOn = !core.options().folderfilter.isEmpty() || !core.options().registryfilter.isEmpty();
    report.writeIndexSummary({core.filechanges, core.regchanges, filtersOn, ops.gobjectcount, duration,
                              ops.abort ? 0 : core.missingfiles, core.unreadable});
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

    outcome.filechanges = core.filechanges;
    outcome.newfiles = core.newfiles;
    outcome.regchanges = core.regchanges;
    outcome.missingfiles = core.missingfiles;
    outcome.unreadable = core.unreadable;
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
