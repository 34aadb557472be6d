// The terminal's way through the program: start-up, the command given on the command line, the
// status facts when none was given, closing. How the run ended goes back to main, which knows the
// exit statuses.
#pragma once

#include "core/TCommand.h"
#include "snapshot/TSnapshotCommand.h"
#include "verify/TVerifyCommand.h"

#include <QString>

class TTessora;
class TRegistryStages;

// How a terminal run ended.
struct TTerminalRun {
    enum class TEnd {
        Shown,        // no command: the status facts were printed
        StartupEnded, // the start-up ended for want of a usable database
        Failed,       // the command failed with an error nothing else caught (shown and logged)
        BadSettings,  // the settings' lists are faulty (shown and logged); the command did not run
        NoSnapshot,   // "/verify" found no usable snapshot to verify against
        Snapshot,     // the snapshot ran (snapshot)
        Verified,     // the verification ran (verify, stopSignal)
    };
    TEnd end = TEnd::Shown;
    TSnapshotOutcome snapshot = TSnapshotOutcome::Completed;
    TVerifyOutcome verify;
    int stopSignal = 0; // SIGINT or SIGTERM when one arrived during the run, else 0
};

// Prints --help's text.
void printUsage();

// Runs the program without a window; a QCoreApplication must exist. registry: the registry
// stages, or none.
TTerminalRun runTerminal(TCommand command, TRegistryStages* registry = nullptr);
// The status facts and how to take a snapshot or verify, as the terminal prints them.
QString statusReport(TTessora& core, bool colour);
