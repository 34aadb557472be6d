/*
 * Checks the crontab helpers against a small model of how cron reads a command and against a real
 * sh. The quoting tests pass a quoted path through asCronPassesIt and then `sh -c printf`, and one
 * test runs a whole generated line to start a script that records how it was called. The other
 * tests feed literal tables to findTaskLine, retimeTask, removeLine and appendLine and compare the
 * results byte for byte, so any change to line ends, spacing or tag matching shows up.
 */
#include "schedule/TSnapshotTask.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The marker with its leading "# ", in the exact form findTaskLine matches; the tests build task
// lines by appending it after "/snap ".
const QByteArray Tag = "# Tessora System Snapshot";

// The command as cron hands it to sh: read left to right, a backslash escapes the next character
// ("\%" gives "%", "\\" gives "\", any other pair stays as written) and the first unescaped "%"
// ends the command (what follows becomes its standard input).
QByteArray asCronPassesIt(const QByteArray& command) {
    QByteArray out;
    // Set right after a backslash has been copied to out, so the next character decides whether
    // that backslash stays.
    bool escaped = false;
    for (const char c : command) {
        if (escaped) {
            // The backslash already in out is overwritten, so "a\%b" gives "a%b" and "a\\b" gives
            // "a\b"; "a\xb" keeps all four characters.
            if (c == '%' || c == '\\')
                out.back() = c;
            else
                out += c;
            escaped = false;
            continue;
        }
        // Anything after an unescaped % would be the command's input; the model drops it because
        // only the command matters here.
        if (c == '%')
            break;
        escaped = c == '\\';
        out += c;
    }
    return out;
}

// What sh makes of a quoted word once cron has read it.
QByteArray throughShell(const QByteArray& quoted) {
    QProcess sh;
    // printf %s prints the words sh builds from the quoted text, with no added newline. The output
    // therefore equals the path's bytes only when the quoting survives both cron's reading and
    // sh's.
    sh.start(QStringLiteral("sh"),
             {QStringLiteral("-c"), QString::fromLocal8Bit("printf %s " + asCronPassesIt(quoted))});
    sh.waitForFinished();
    return sh.readAllStandardOutput();
}

} // namespace

TEST(TSnapshotTaskTest, QuotedPathReachesTheProgramUnchanged) {
    // Each path probes one hazard: a space, a single quote, $ and backticks and a glob, a bare %,
    // a double quote with " #", a non-ASCII character, and backslashes next to %.
    const QString paths[] = {
        QStringLiteral("/usr/bin/tessora"),           QStringLiteral("/opt/my apps/tessora"),
        QStringLiteral("/home/o'brien/bin/tessora"),  QStringLiteral("/tmp/$HOME/`id`/a\\b/*/tessora"),
        QStringLiteral("/tmp/100%/\"x\" #y/tessora"), QStringLiteral("/tmp/caf\u00e9/tessora"),
        QStringLiteral("/tmp/a\\%b/tessora"),         QStringLiteral("/tmp/a\\\\%%\\/tessora"),
    };
    for (const QString& path : paths) {
        const QByteArray quoted = crontabQuote(path);
        ASSERT_FALSE(quoted.isEmpty()) << path.toStdString();
        // Compared as local 8-bit bytes, the same encoding throughShell used to build the sh
        // command.
        EXPECT_EQ(throughShell(quoted), path.toLocal8Bit()) << path.toStdString();
    }
}

// The whole line, run as cron runs it: the command after the five time fields, read by cron's
// rule, then given to sh -c. The program, in a folder whose name holds a backslash followed by
// %, starts with /snap alone.
TEST(TSnapshotTaskTest, TheScheduledCommandRunsTheProgramAsCronPassesIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder name holds a backslash before %, a space, a bare % and a trailing backslash, so
    // every escaping rule is needed at once.
    const QString folder = dir.filePath(QStringLiteral("a\\%b 50%\\"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/tessora");
    const QString record = dir.filePath(QStringLiteral("ran"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes $0 and all its arguments, joined by "|", into the file named by $RAN,
        // so the test sees both the program started and the words it got.
        script.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > \"$RAN\"\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray line = taskLine(program);
    ASSERT_FALSE(line.isEmpty());
    // Dropping the first five space-separated fields leaves the command; rejoining with ' '
    // restores spaces inside the path. The trailing tag stays, and sh treats it as a comment.
    const QByteArray command = line.split(' ').mid(5).join(' ');
    QProcess sh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RAN"), record);
    sh.setProcessEnvironment(environment);
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(asCronPassesIt(command))});
    ASSERT_TRUE(sh.waitForFinished());
    EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
    QFile ran(record);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly)) << command.toStdString();
    // Only "/snap" after the "|" shows that the tag never reached the program as arguments.
    EXPECT_EQ(QString::fromLocal8Bit(ran.readAll()), program + QStringLiteral("|/snap"));
}

TEST(TSnapshotTaskTest, PathThatCannotStandOnOneLineIsRefused) {
    // A carriage return is refused just like a newline, and taskLine passes the empty result on.
    EXPECT_TRUE(crontabQuote(QStringLiteral("/tmp/a\nb/tessora")).isEmpty());
    EXPECT_TRUE(crontabQuote(QStringLiteral("/tmp/a\rb/tessora")).isEmpty());
    EXPECT_TRUE(taskLine(QStringLiteral("/tmp/a\nb/tessora")).isEmpty());
}

TEST(TSnapshotTaskTest, TaskLineIsTheDailySnapshotAtFour) {
    EXPECT_EQ(taskLine(QStringLiteral("/usr/bin/tessora")),
              "0 4 * * * '/usr/bin/tessora' /snap # Tessora System Snapshot");
    // The braces are hour, minute, enabled; a disabled line starts with "#" and no space.
    EXPECT_EQ(taskLine(QStringLiteral("/usr/bin/tessora"), {22, 30, false}),
              "#30 22 * * * '/usr/bin/tessora' /snap # Tessora System Snapshot");
}

TEST(TSnapshotTaskTest, FindsTheTaskByItsExactTag) {
    struct Case {
        const char* table;
        int lineIndex; // -1: not found
        bool enabled;
        std::optional<TSnapshotTime> time;
    };
    const Case cases[] = {
        {"0 4 * * * '/p' /snap # Tessora System Snapshot\n", 0, true, TSnapshotTime{4, 0, true}},
        {"MAILTO=x\n\n30 22 * * 1-5 '/p' /snap # Tessora System Snapshot\r\n", 2, true,
         TSnapshotTime{22, 30, true}},
        {"#0 4 * * * '/p' /snap # Tessora System Snapshot", 0, false, TSnapshotTime{4, 0, false}},
        {"  # 15 3 * * * '/p' /snap # Tessora System Snapshot  \n", 0, false, TSnapshotTime{3, 15, false}},
        {"@daily '/p' /snap # Tessora System Snapshot\n", 0, true, std::nullopt},
        {"*/5 4 * * * '/p' /snap # Tessora System Snapshot\n", 0, true, std::nullopt},
        {"0 4 * * * '/p' /snap # tessora system snapshot\n", -1, true, std::nullopt},
        {"0 4 * * * '/p' /snap # Tessora System Snapshots\n", -1, true, std::nullopt},
        {"0 4 * * * '/p' /snap #Tessora System Snapshot\n", -1, true, std::nullopt},
        {"# Tessora System Snapshot\n", -1, true, std::nullopt},
        {"0 4 * * * '/p' /snap # Tessora System Snapshot # moved\n", -1, true, std::nullopt},
        {"", -1, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<TSnapshotTask> task = findTaskLine(c.table);
        if (c.lineIndex < 0) {
            EXPECT_FALSE(task) << c.table;
            continue;
        }
        ASSERT_TRUE(task) << c.table;
        EXPECT_EQ(task->lineIndex, c.lineIndex) << c.table;
        EXPECT_EQ(task->enabled, c.enabled) << c.table;
        EXPECT_EQ(task->time, c.time) << c.table;
        EXPECT_TRUE(task->line.contains(Tag));
        // The stored line ends before its line end.
        EXPECT_FALSE(task->line.contains('\n'));
    }
}

TEST(TSnapshotTaskTest, FirstOfTwoTaskLinesIsTheTask) {
    // Only the first of two tagged lines counts, so the second is never retimed or removed.
    const auto task = findTaskLine("1 1 * * * '/a' /snap " + Tag + "\n2 2 * * * '/b' /snap " + Tag + "\n");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->lineIndex, 0);
}

TEST(TSnapshotTaskTest, RetimingChangesOnlyTheTaskLine) {
    // Bytes that are no valid UTF-8, a carriage return and no final line end in the other lines.
    const QByteArray before = "SHELL=/bin/sh\r\n# caf\xe9 \xff\xfe\n";
    const QByteArray after = "\n*/10 * * * * backup 50%\\% done";
    // The task line's day field is 1-5 and its path holds an escaped quote; the lines around it
    // must come back unchanged.
    const QByteArray table = before + "0 4 * * 1-5 '/o'\\''b/t' /snap " + Tag + "\n" + after;
    const auto task = findTaskLine(table);
    ASSERT_TRUE(task);

    const QByteArray off = retimeTask(table, *task, {23, 5, false});
    // Minute and hour are rewritten, the day fields and command stay, and "#" is prepended.
    EXPECT_EQ(off, before + "#5 23 * * 1-5 '/o'\\''b/t' /snap " + Tag + "\n" + after);
    const auto disabled = findTaskLine(off);
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(disabled->enabled);
    EXPECT_EQ(disabled->time, (TSnapshotTime{23, 5, false}));

    // Enabling at 4:00 again restores the original bytes, so a disable/enable round trip loses
    // nothing.
    EXPECT_EQ(retimeTask(off, *disabled, {4, 0, true}), table);
}

TEST(TSnapshotTaskTest, RetimingAnotherScheduleMakesItDaily) {
    const QByteArray table = "@reboot '/p' /snap " + Tag + "\n";
    const auto task = findTaskLine(table);
    ASSERT_TRUE(task);
    // The @reboot schedule is replaced by five daily fields, and the command is kept.
    EXPECT_EQ(retimeTask(table, *task, {6, 45, true}), "45 6 * * * '/p' /snap " + Tag + "\n");
}

TEST(TSnapshotTaskTest, RemovingTakesOnlyTheTaskLine) {
    struct Case {
        QByteArray table;
        QByteArray expected;
    };
    const QByteArray line = "0 4 * * * '/p' /snap " + Tag;
    // The removed line takes its own end ("\n" or "\r\n") with it. A last line without an end
    // leaves the previous "\n" in place, and blank lines around it stay.
    const Case cases[] = {
        {"a\n" + line + "\nb\n", "a\nb\n"},
        {"a\r\n" + line + "\r\nb", "a\r\nb"},
        {"a\n" + line, "a\n"},
        {line + "\n", ""},
        {"a\n\n" + line + "\n\n", "a\n\n\n"},
    };
    for (const Case& c : cases) {
        const auto task = findTaskLine(c.table);
        ASSERT_TRUE(task) << c.table.toStdString();
        EXPECT_EQ(removeLine(c.table, *task), c.expected) << c.table.toStdString();
    }
}

TEST(TSnapshotTaskTest, AppendingEndsEveryLine) {
    EXPECT_EQ(appendLine("", "x"), "x\n");
    EXPECT_EQ(appendLine("a\n", "x"), "a\nx\n");
    EXPECT_EQ(appendLine("a", "x"), "a\nx\n");
    // The added line ends with "\n" even when the table uses "\r\n".
    EXPECT_EQ(appendLine("a\r\n", "x"), "a\r\nx\n");
}
