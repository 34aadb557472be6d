/*
 * Runs the "Verify System" command from start to end. It refuses at once, with nothing logged,
 * when another process holds the database. Otherwise it opens one operation scope and runs the
 * file stage on it, then the registry stage when core.registry is set. It copies the counts of the
 * shared TVerificationResult into the outcome whatever the run's end. Only a completed run goes on
 * to write the report pages, save them with the pictures, open the summary when attended, and
 * stamp the verification's time.
 */
#include "verify/TVerifyCommand.h"

#include "core/TTessora.h"
#include "report/TReportPages.h"
#include "report/TVerificationResult.h"
#include "stages/TOperationScope.h"
#include "verify/TFileVerifyStage.h"

namespace {

// The section name that every log line of this command carries.
const QString kSection = QStringLiteral("Verify Snapshot");

} // namespace

TVerifyOutcome verifybtnClick(TTessora& core, bool unattended) {
    TOperationControl& ops = core.ops();
    TEventLog& log = core.log();
    TVerifyOutcome outcome;
    // Checked before any log line or scope is opened, so a refused run leaves the log, the report
    // and both stamps as they were.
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
    TOperationScope scope(core, QStringLiteral("Verify System"));
    scope.begin(QStringLiteral("Verifying System"));
    TVerificationResult result;
    TReportPages report;
    double created = 0;
    double verified = 0;
    // The snapshot's creation time is read before the stages run, so the index head shows it
    // beside the time of this run.
    core.db().getdbinfo(created, verified);
    report.writeIndexHead(fromDbTime(created), ops.now());

    scope.stage(kSection, QStringLiteral("Verifying Files Snapshot."),
                [&core, &result] { verifyfilesthreadExecute(core, result.files); });
    // Without registry stages the registry line is still logged, unless a stop or a failed file
    // stage ended the run, so the log reads the same either way.
    if (core.registry)
        scope.stage(kSection, QStringLiteral("Verifying Registry Snapshot."),
                    [&core, &result] { core.registry->verifyregthreadExecute(core, result.registry); });
    else if (!ops.abort && !scope.failed())
        log.addlog(kSection, QStringLiteral("Verifying Registry Snapshot."));

    // The end and the duration are taken before scope.end(true); the counts below are copied for
    // every end, so a stopped run still returns what it counted.
    const TOperationScope::TOutcome end = scope.outcome();
    const QString duration = scope.duration();
    const TFilesResult& files = result.files;
    outcome.filechanges = files.changed();
    outcome.newfiles = files.newfiles();
    outcome.regchanges = result.registry.changes;
    outcome.missingfiles = files.missing;
    outcome.unreadable = files.unreadable;
    scope.end(true);
    switch (end) {
    case TOperationScope::TOutcome::Stopped:
        log.addlog(kSection, QStringLiteral("Verifying Snapshot Aborted."));
        outcome.result = TVerifyOutcome::TResult::Stopped;
        break;
    case TOperationScope::TOutcome::Failed:
        outcome.result = TVerifyOutcome::TResult::StageFailed;
        break;
    case TOperationScope::TOutcome::Completed:
        break;
    }
    // A failed run logs no completion line; a stopped one logs both the abort and the duration.
    if (end != TOperationScope::TOutcome::Failed)
        log.addlog(kSection, QStringLiteral("Verify completed in %1.").arg(duration));
    // Only a completed run touches the report folder and the verification stamp; a stopped or
    // failed one leaves both as they were.
    if (end == TOperationScope::TOutcome::Completed) {
        const bool filtersOn =
            !core.options().folderfilter.isEmpty() || !core.options().registryfilter.isEmpty();
        report.writeIndexSummary({files.changed(), result.registry.changes, filtersOn, ops.gobjectcount,
                                  duration, files.missing, files.unreadable});
        report.writeFiles(files);
        report.writeRegistry(result.registry);
        // save returns an empty string on success and otherwise the text shown to the user.
        const QString error = report.save(core.reportDir(), TReportPictures::builtIn());
        if (!error.isEmpty()) {
            core.messages().show({QStringLiteral("Verify System"),
                                  QStringLiteral("The report could not be written."), error,
                                  TMessageButtons::Ok, TMessageIcon::Error});
            outcome.result = TVerifyOutcome::TResult::ReportNotWritten;
            // Returning here skips the stamp and scope.finish().
            ops.view().setCurrentOperation(QStringLiteral("Welcome to Tessora!"));
            return outcome;
        }
        outcome.reportPath = core.reportDir() + QStringLiteral("index.html");
        if (!unattended && core.hooks.open)
            core.hooks.open(outcome.reportPath);
        // A read-only database file gets the same report; only setdbinfo_verify is left out, and
        // the outcome says so.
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
    scope.finish();
    return outcome;
}
