// The "Verify System" command: walk the system again, compare it with the snapshot, and write
// the three report pages with their pictures into the report folder; then open the summary
// (not in unattended runs) and stamp the verification's time.
//
// A stopped verification writes nothing and leaves the last report as it was. A failed one (a
// stage ended by an error) writes no report either and leaves both stamps as they were. A report that
// cannot be written is shown to the user and ends the command there (no time stamp, no log
// write). When another process holds the database the command says so and changes nothing. A
// database file this process cannot write is verified as any other; only the stamp is skipped
// (logged, and told in the outcome).
#pragma once

#include <QString>

class TTessora;

struct TVerifyOutcome {
    enum class TResult { Completed, Stopped, InUse, ReportNotWritten, StageFailed };
    TResult result = TResult::Completed;
    quint32 filechanges = 0;
    quint32 newfiles = 0; // of filechanges
    quint32 regchanges = 0;
    qint64 missingfiles = 0;
    qint64 unreadable = 0;     // entries that could not be read (each one is in the log)
    QString reportPath;        // the summary page, when written
    bool stampSkipped = false; // the database file is read-only: the verification's time was not stamped
};

TVerifyOutcome verifybtnClick(TTessora& core, bool unattended);
