/*
 * Runs each schedule command as one read-change-write cycle on the crontab. A command reads the
 * whole table, finds the tagged task line, changes it in memory with the TSnapshotTask helpers and
 * writes the whole table back. Nothing is written when the read fails or when the task's presence
 * rules the change out, so an unreadable table is never replaced. The caller acts on the returned
 * TScheduleOutcome, and the builders here fix each message's text and icon.
 */
#include "schedule/TSnapshotSchedule.h"

namespace TScheduleMessages {

TMessage added() {
    return {QStringLiteral("Add Task"),
            QStringLiteral("The task has been added."),
            {},
            TMessageButtons::Ok,
            TMessageIcon::Information};
}

TMessage notSaved(const QString& error) {
    return {QStringLiteral("Add Task"), QStringLiteral("The task could not be saved due to an error."), error,
            TMessageButtons::Ok, TMessageIcon::Error};
}

TMessage notAdded() {
    return {QStringLiteral("Add Task"),
            QStringLiteral("The task could not be added at this time.  Please try again later."),
            {},
            TMessageButtons::Ok,
            TMessageIcon::Error};
}

TMessage removed() {
    return {QStringLiteral("Remove Task"),
            QStringLiteral("The task has been removed."),
            {},
            TMessageButtons::Ok,
            TMessageIcon::Information};
}

// No title and no icon; the error's own text is the instruction.
TMessage plainError(const QString& error) {
    return {QString(), error, {}, TMessageButtons::Ok, TMessageIcon::None};
}

} // namespace TScheduleMessages

namespace {

TLogEntry addTaskLog(const QString& message) {
    return {QString::fromLatin1(AddTaskLogSection), message};
}

// Adding failed before anything was saved: the general message, the cause in the log.
TScheduleOutcome notAdded(const QString& cause) {
    // taskExists stays unset, so the menu is left as it was.
    TScheduleOutcome outcome;
    outcome.message = TScheduleMessages::notAdded();
    outcome.log = addTaskLog(cause);
    return outcome;
}

} // namespace

TSnapshotSchedule::TSnapshotSchedule(const TCrontab& crontab) : crontab_(crontab) {}

bool TSnapshotSchedule::available() const {
    return crontab_.available();
}

// Each call runs the crontab command again, so the answer reflects the table as it is now.
std::optional<TSnapshotTask> TSnapshotSchedule::findtask(QString* error) const {
    QByteArray table;
    QString readError;
    if (!crontab_.read(table, readError)) {
        // error may be null; a failed read then looks the same as having no task.
        if (error != nullptr) {
            *error = readError;
        }
        return std::nullopt;
    }
    return findTaskLine(table);
}

TScheduleOutcome TSnapshotSchedule::addschedule(const QString& program) const {
    QByteArray table;
    QString error;
    if (!crontab_.read(table, error)) {
        return notAdded(error);
    }
    if (findTaskLine(table)) {
        // The task was made outside the program while the menu still offered Add: refused, and the
        // menu now says the task exists.
        TScheduleOutcome outcome = notAdded(
            QStringLiteral("A task named \"%1\" already exists.").arg(QLatin1String(TessoraTaskName)));
        outcome.taskExists = true;
        return outcome;
    }
    // taskLine comes back empty when the path cannot be put on one crontab line, for example when
    // it holds a line break.
    const QByteArray line = taskLine(program);
    if (line.isEmpty()) {
        return notAdded(QStringLiteral("The program path cannot be scheduled: %1").arg(program));
    }
    // appendLine keeps every existing byte and only adds the new line, putting a line end before
    // it when the table lacks one.
    if (!crontab_.write(appendLine(table, line), error)) {
        // Only a failed write gets "could not be saved", with the command's text both shown and
        // logged; taskExists stays unset.
        TScheduleOutcome outcome;
        outcome.message = TScheduleMessages::notSaved(error);
        outcome.log = addTaskLog(error);
        return outcome;
    }
    TScheduleOutcome outcome;
    outcome.message = TScheduleMessages::added();
    outcome.taskExists = true;
    outcome.added = true;
    return outcome;
}

TScheduleOutcome TSnapshotSchedule::editschedule(const TSnapshotTime& time) const {
    TScheduleOutcome outcome;
    QByteArray table;
    QString error;
    // The time is checked before the table is read, so a bad time such as 24:00 never runs the
    // command; the minute is padded, for example "5:07".
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59) {
        outcome.message = TScheduleMessages::plainError(QStringLiteral("%1:%2 is not a time of day.")
                                                            .arg(time.hour)
                                                            .arg(time.minute, 2, 10, QLatin1Char('0')));
        return outcome;
    }
    if (!crontab_.read(table, error)) {
        outcome.message = TScheduleMessages::plainError(error);
        return outcome;
    }
    const std::optional<TSnapshotTask> task = findTaskLine(table);
    // No task: the outcome is empty, with no message and the menu unchanged.
    if (!task) {
        return outcome;
    }
    // Only the task's line is rewritten; the rest of the table goes back byte for byte.
    if (!crontab_.write(retimeTask(table, *task, time), error)) {
        outcome.message = TScheduleMessages::plainError(error);
    }
    return outcome;
}

TScheduleOutcome TSnapshotSchedule::removeschedule() const {
    TScheduleOutcome outcome;
    // It is set before any step, so every return, including a failure, offers Add again.
    outcome.taskExists = false;
    QByteArray table;
    QString error;
    if (!crontab_.read(table, error)) {
        outcome.message = TScheduleMessages::plainError(error);
        return outcome;
    }
    const std::optional<TSnapshotTask> task = findTaskLine(table);
    if (!task) {
        return outcome;
    }
    if (!crontab_.write(removeLine(table, *task), error)) {
        outcome.message = TScheduleMessages::plainError(error);
        return outcome;
    }
    outcome.message = TScheduleMessages::removed();
    return outcome;
}
