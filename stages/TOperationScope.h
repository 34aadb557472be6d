// One run of a command that changes or reads the whole system (Create New Snapshot, Verify
// System): its start, its steps on worker threads, its end and its outcome, the same for both.
//
//   TOperationScope scope(core, QStringLiteral("Verify System"));
//   scope.begin(QStringLiteral("Verifying System"));   // panel shown, counters and clock reset
//   scope.stage(QStringLiteral("Verifying Files Snapshot."), [&] { ... });
//   scope.end(true);                                   // panel hidden, status text
//   if (scope.outcome() == TOperationScope::TOutcome::Completed) ...
//   scope.finish();                                    // status refreshed, log written
//
// A step that fails (an error escaping it, shown through the message seam by the operation
// control) fails the operation: it is logged under "Error", the later steps are not run, and the
// end's status text says "<command> Failed." instead of "Complete.". A Stop skips the later steps
// too. Main thread only.
#pragma once

#include <QString>

#include <functional>

class TTessora;

class TOperationScope {
public:
    enum class TOutcome { Completed, Stopped, Failed };

    // command: the command's name as its status texts begin ("Create New Snapshot").
    TOperationScope(TTessora& core, QString command);

    // Runs a step before the operation's start (the emptying before a snapshot): shown as no
    // stage, but a failure fails the operation all the same. True when it succeeded.
    bool prepare(const std::function<void()>& body);
    // The start: a new operation for the controls (Stop and Pause cleared), the operation's
    // title, the panel shown with Pause and Stop, the commands disabled, the object count and the
    // clock reset.
    void begin(const QString& title);
    // Logs logline under the section and runs body as a stage, unless the operation was stopped
    // or has failed. True when it ran and succeeded.
    bool stage(const QString& section, const QString& logline, const std::function<void()>& body);
    // The end: the panel hidden, the commands enabled (Verify when verifyEnabled), the status
    // text, the object label cleared.
    void end(bool verifyEnabled);
    // The closing steps: the status facts refreshed, the log written, the welcome title.
    void finish();

    // Fails the operation with an error of the main thread's own steps: shown and logged.
    void fail(const QString& error);

    TOutcome outcome() const;
    bool failed() const { return FFailed; }
    // The time since begin() as the log and the messages show it.
    QString duration() const;

private:
    void failwith(const QString& error);

    TTessora& FCore;
    const QString FCommand;
    bool FFailed = false;
};
