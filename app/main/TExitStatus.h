// The exit statuses of tessora, for the schedule and for scripts.
//
//   /snap     0 the snapshot completed; 1 it was stopped or failed
//   /verify   a sum of the change bits: 1 new files, 2 changed files, 4 files recorded by the
//             snapshot and missing now, 8 registry changes (0: nothing changed)
//   both      16 no usable snapshot to verify against (/verify only)
//             17 the database cannot be opened or its schema is not this program's
//             18 the report cannot be written (/verify only)
//             19 another process holds the database
//             20 a stage failed; the report was not written (/verify; /snap says 1)
//             128 + signal: stopped by SIGINT or SIGTERM (/verify; /snap says 1)
// Statuses 16 and above are whole values, never combined with the change bits.
// Without a command: 0, or 1 when the database cannot be used.
#pragma once

#include "core/TCommand.h"

struct TTerminalRun;
struct TVerifyOutcome;
enum class TSnapshotOutcome;

namespace tessora::exitstatus {

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kNewFiles = 1;
inline constexpr int kChangedFiles = 2;
inline constexpr int kMissingFiles = 4;
inline constexpr int kRegistryChanges = 8;
inline constexpr int kNoSnapshot = 16;
inline constexpr int kDatabaseUnusable = 17;
inline constexpr int kReportNotWritten = 18;
inline constexpr int kDatabaseInUse = 19;
inline constexpr int kStageFailed = 20;

// The status of a snapshot that ran (the terminal's and the window's "/snap").
int ofsnapshot(TSnapshotOutcome outcome);
// The status of a verification that ran.
int ofverify(const TVerifyOutcome& outcome, int stopSignal);
// The status of a run without a window that was started with command.
int ofterminal(const TTerminalRun& run, TCommand command);

} // namespace tessora::exitstatus
