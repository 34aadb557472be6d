// The command the program was started with, read from the command line once (app/main).
#pragma once

enum class TCommand {
    None,     // show the window, or the status facts in a terminal
    Snapshot, // "/snap": take a new snapshot without asking (the schedule's run)
    Verify,   // "/verify": verify the system and write the report
};
