// The snapshot schedule: the commands "Add Snapshot to Schedule", "Edit Snapshot Schedule" and
// "Remove Snapshot from Schedule" on the user's crontab (the task's form is in TSnapshotTask.h).
//
// Each command returns what the window has to do: the message to show, a line for the event log, and
// the new state of the three schedule menu items. Nothing here shows or logs anything itself.
//
// Usage from the window:
//     TCrontab crontab;
//     TSnapshotSchedule schedule(crontab);
//     if (!schedule.available()) { /* the three items stay disabled for this run */ }
//     setScheduleMenu(schedule.findtask().has_value());
//     ...
//     TScheduleOutcome outcome = schedule.addschedule(QCoreApplication::applicationFilePath());
//     // log outcome.log; when outcome.added, first let the user set the time in the properties
//     // dialog and call editschedule with it; then show outcome.message and set the menu from
//     // outcome.taskExists.
#pragma once

#include "base/TMessage.h"
#include "schedule/TCrontab.h"
#include "schedule/TSnapshotTask.h"

#include <optional>

// The section under which adding errors are logged.
inline constexpr char AddTaskLogSection[] = "Add Task";

// One line for the event log: section and message.
struct TLogEntry {
    QString section;
    QString message;
};

struct TScheduleOutcome {
    std::optional<TMessage> message; // what to show, if anything
    std::optional<TLogEntry> log;    // what to log, if anything
    std::optional<bool> taskExists;  // set the menu: true = Add disabled, Edit and Remove enabled
    bool added = false;              // the task was just added (the window offers its properties)
};

// The messages the commands produce.
namespace TScheduleMessages {
// "Add Task"; "The task has been added."; no content; OK; information.
TMessage added();
// "Add Task"; "The task could not be saved due to an error."; content: the error; OK; error.
TMessage notSaved(const QString& error);
// "Add Task"; "The task could not be added at this time.  Please try again later."; OK; error.
TMessage notAdded();
// "Remove Task"; "The task has been removed."; no content; OK; information.
TMessage removed();
// A plain box holding only the error's text (editing or removing failed).
TMessage plainError(const QString& error);
} // namespace TScheduleMessages

class TSnapshotSchedule {
public:
    // The crontab must outlive the schedule.
    explicit TSnapshotSchedule(const TCrontab& crontab);

    // The scheduler can be used in this run (the `crontab` command exists).
    bool available() const;

    // The task, or nullopt when there is none or the table cannot be read (then error, when given,
    // says why).
    std::optional<TSnapshotTask> findtask(QString* error = nullptr) const;

    // Adds the daily 04:00 task running program with "/snap". Refuses when the task is already in
    // the table; an error writing the table is "could not be saved" with the command's message,
    // every other failure "could not be added". Both are logged under "Add Task".
    TScheduleOutcome addschedule(const QString& program) const;

    // Sets the task's time of day and whether it runs. No task: nothing happens. Failures: a plain
    // message with the error.
    TScheduleOutcome editschedule(const TSnapshotTime& time) const;

    // Removes the task's line and nothing else. No task: nothing happens. Failures: a plain message.
    // The menu offers Add again in every case.
    TScheduleOutcome removeschedule() const;

private:
    const TCrontab& crontab_;
};
