// The one scheduled snapshot task as a line of a crontab, and the changes made to that table.
//
// The task is the line
//     0 4 * * * '/path/to/tessora' /snap # Tessora System Snapshot
// found by its trailing comment "# Tessora System Snapshot" (exact, case-sensitive). The shell that
// cron hands the command to reads everything from " #" on as a comment, so the tag does not reach the
// program. A disabled task is the same line commented out with a leading "#": cron skips it and it is
// still found, so enabling it again restores the command as it was.
//
// Every function here works on the table's bytes and leaves every other line exactly as it was.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The task's name: the comment that marks its line.
inline constexpr char TessoraTaskName[] = "Tessora System Snapshot";

// When the task runs and whether cron runs it at all.
struct TSnapshotTime {
    int hour = 4;   // 0..23
    int minute = 0; // 0..59
    bool enabled = true;

    friend bool operator==(const TSnapshotTime&, const TSnapshotTime&) = default;
};

// The task as found in a table.
struct TSnapshotTask {
    int lineIndex = -1; // index of the line in the table, counting from 0
    QByteArray line;    // the line as it stands, without its line end
    // The time of day of a daily schedule ("M H * * *"); nullopt when the line holds another kind
    // of schedule (edited by hand), which an edit replaces by a daily one.
    std::optional<TSnapshotTime> time;
    bool enabled = true; // false when the line is commented out
};

// The program's path quoted for sh and escaped for cron: wrapped in single quotes, each single quote
// written as '\'', each % as \% and each backslash as \\. Cron reads the command left to right: a
// backslash escapes the next character (before % or a backslash it is removed, before anything
// else it stays), and the first unescaped % ends the command (the rest becomes its input). So a
// path holding a backslash followed by % keeps both. Empty when the path cannot stand in a crontab
// line at all (it holds a line break or a NUL).
QByteArray crontabQuote(const QString& program);

// The task's line for a program, at a time: "[#]M H * * * '<program>' /snap # Tessora System Snapshot".
// Empty when the path cannot be quoted.
QByteArray taskLine(const QString& program, const TSnapshotTime& time = {});

// The first line of the table that is the task, or nullopt.
std::optional<TSnapshotTask> findTaskLine(const QByteArray& table);

// The table with line appended (a line end is added first when the table's last line has none; the
// new line ends with "\n", which cron requires).
QByteArray appendLine(const QByteArray& table, const QByteArray& line);

// The table with the task's line given a new time and state. The line's command is kept as it
// stands; a daily schedule keeps its day fields, any other schedule becomes daily.
QByteArray retimeTask(const QByteArray& table, const TSnapshotTask& task, const TSnapshotTime& time);

// The table without the task's line (and its line end).
QByteArray removeLine(const QByteArray& table, const TSnapshotTask& task);
