/*
 * Turns how a snapshot, a verification or a whole terminal run ended into the process's exit
 * status. ofterminal switches on the run's end and hands the runs that reached a command to
 * ofsnapshot or ofverify. ofverify adds up change bits only for a completed verification; every
 * other verification result maps to one whole status.
 */
#include "app/main/TExitStatus.h"

#include "app/terminal/TTerminalMain.h"

#include <csignal>

int tessora::exitstatus::ofsnapshot(TSnapshotOutcome outcome) {
    switch (outcome) {
    case TSnapshotOutcome::Completed:
        return kOk;
    case TSnapshotOutcome::InUse:
        return kDatabaseInUse;
    case TSnapshotOutcome::Declined:
    case TSnapshotOutcome::Stopped:
    case TSnapshotOutcome::ReadOnly:
    case TSnapshotOutcome::Failed:
        break;
    }
    // Reached by every outcome other than Completed and InUse: declined, stopped, read-only and
    // failed snapshots all report 1.
    return kFailed;
}

int tessora::exitstatus::ofverify(const TVerifyOutcome& o, int stopSignal) {
    switch (o.result) {
    case TVerifyOutcome::TResult::InUse:
        return kDatabaseInUse;
    case TVerifyOutcome::TResult::ReportNotWritten:
        return kReportNotWritten;
    case TVerifyOutcome::TResult::StageFailed:
        return kStageFailed;
    case TVerifyOutcome::TResult::Stopped:
        // A stop with no recorded signal is reported as SIGINT: on Linux SIGTERM (15) gives 143,
        // and 0 gives 128 + 2 = 130.
        return 128 + (stopSignal > 0 ? stopSignal : SIGINT);
    case TVerifyOutcome::TResult::Completed:
        break;
    }
    int status = kOk;
    if (o.newfiles > 0)
        status |= kNewFiles;
    // filechanges counts new files as well, so the changed bit needs more changes than new files:
    // 3 changes with 1 new sets both bits, 2 changes with 2 new sets only the new bit.
    if (o.filechanges > o.newfiles)
        status |= kChangedFiles;
    if (o.missingfiles > 0)
        status |= kMissingFiles;
    if (o.regchanges > 0)
        status |= kRegistryChanges;
    return status;
}

int tessora::exitstatus::ofterminal(const TTerminalRun& run, TCommand command) {
    switch (run.end) {
    case TTerminalRun::TEnd::Shown:
        return kOk;
    case TTerminalRun::TEnd::StartupEnded:
        // Without a command a failed start-up is a plain failure, 1; with /snap or /verify it is
        // 17, database unusable.
        return command == TCommand::None ? kFailed : kDatabaseUnusable;
    case TTerminalRun::TEnd::Failed:
        break;
    case TTerminalRun::TEnd::BadSettings:
        // Faulty settings give 20 for /verify but 1 for /snap and for a run without a command.
        return command == TCommand::Verify ? kStageFailed : kFailed;
    case TTerminalRun::TEnd::NoSnapshot:
        return kNoSnapshot;
    case TTerminalRun::TEnd::Snapshot:
        return ofsnapshot(run.snapshot);
    case TTerminalRun::TEnd::Verified:
        return ofverify(run.verify, run.stopSignal);
    }
    return kFailed;
}
