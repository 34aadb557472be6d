/*
 * Drives TSnapshotSchedule through a shell script named crontab placed first on PATH. Every
 * command really starts a process, and the table is a file the test reads directly. The fixture
 * writes the script into a temporary folder, makes it executable and puts that folder at the front
 * of PATH; TearDown restores PATH. Each test seeds the "table" file and any failure files with
 * put, runs commands, and compares the outcome and the exact table bytes.
 */
#include "schedule/TSnapshotSchedule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QByteArray Tag = "# Tessora System Snapshot";

// A stand-in for crontab(1) first on PATH: "-l" prints the table kept in the file "table" beside it,
// or says there is none; "-" stores standard input there. A file "fail-read" or "fail-write" makes
// that call fail with the file's text on standard error, as the real command does.
constexpr char FakeCrontab[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
case "$1" in
-l)
    if [ -f "$dir/fail-read" ]; then cat "$dir/fail-read" >&2; exit 1; fi
    if [ ! -f "$dir/table" ]; then echo "no crontab for $(id -un)" >&2; exit 1; fi
    cat "$dir/table" ;;
-)
    if [ -f "$dir/fail-write" ]; then cat "$dir/fail-write" >&2; exit 1; fi
    cat > "$dir/table" ;;
*)
    echo "crontab: unexpected arguments $*" >&2; exit 2 ;;
esac
)sh";

class TSnapshotScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QFile script(path("crontab"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(FakeCrontab);
        script.close();
        // The owner's execute bit lets TCrontab find the script as executable.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath_ = qgetenv("PATH");
        // Prepending puts the script ahead of any installed crontab while the tools the script
        // calls stay reachable.
        qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + oldPath_);
    }
    void TearDown() override { qputenv("PATH", oldPath_); }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    void put(const char* name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray table() const {
        QFile file(path("table"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    QTemporaryDir dir_;
    QByteArray oldPath_;
    // crontab_ is declared before schedule_, so it already exists when schedule_ takes its
    // reference.
    TCrontab crontab_;
    TSnapshotSchedule schedule_{crontab_};
};

const QString Program = QStringLiteral("/opt/Tessora 1/tessora");
// This is the line addschedule writes for Program: minute 0, hour 4, every day, with the path
// single-quoted because of its space.
const QByteArray Line = "0 4 * * * '/opt/Tessora 1/tessora' /snap # Tessora System Snapshot";

} // namespace

TEST_F(TSnapshotScheduleTest, WithoutTheCrontabCommandThereIsNoScheduler) {
    EXPECT_TRUE(schedule_.available());
    QTemporaryDir empty;
    // With only an empty folder on PATH the command is not found; reading then fails to start the
    // process and gives an error text.
    qputenv("PATH", QFile::encodeName(empty.path()));
    EXPECT_FALSE(schedule_.available());
    QString error;
    EXPECT_FALSE(schedule_.findtask(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(TSnapshotScheduleTest, AddingForAUserWithoutACrontab) {
    // There is no table file yet; the script's "no crontab for" reply reads as an empty table.
    EXPECT_FALSE(schedule_.findtask());
    const TScheduleOutcome outcome = schedule_.addschedule(Program);
    EXPECT_EQ(outcome.message, TScheduleMessages::added());
    EXPECT_EQ(outcome.message->instruction, QStringLiteral("The task has been added."));
    EXPECT_EQ(outcome.message->icon, TMessageIcon::Information);
    EXPECT_FALSE(outcome.log);
    EXPECT_EQ(outcome.taskExists, true);
    EXPECT_TRUE(outcome.added);
    EXPECT_EQ(table(), Line + "\n");
    const auto task = schedule_.findtask();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->time, (TSnapshotTime{4, 0, true}));
}

TEST_F(TSnapshotScheduleTest, AddingKeepsEveryOtherLineByteForByte) {
    // A carriage return, a non-UTF-8 byte, an escaped percent sign and no final line end must all
    // survive; one "\n" is inserted before the new line.
    const QByteArray before = "MAILTO=\"\"\r\n# caf\xe9\n*/5 * * * * echo 100\\%";
    put("table", before);
    EXPECT_TRUE(schedule_.addschedule(Program).added);
    EXPECT_EQ(table(), before + "\n" + Line + "\n");
}

TEST_F(TSnapshotScheduleTest, AddingRefusesADuplicate) {
    // The path and time differ but the tag is the same, so this is still the task and adding is
    // refused.
    const QByteArray before = "1 2 * * * '/elsewhere/tessora' /snap " + Tag + "\n";
    put("table", before);
    const TScheduleOutcome outcome = schedule_.addschedule(Program);
    ASSERT_TRUE(outcome.message);
    EXPECT_EQ(outcome.message->title, QStringLiteral("Add Task"));
    EXPECT_EQ(outcome.message->instruction,
              QStringLiteral("The task could not be added at this time.  Please try again later."));
    EXPECT_TRUE(outcome.message->content.isEmpty());
    EXPECT_EQ(outcome.message->icon, TMessageIcon::Error);
    ASSERT_TRUE(outcome.log);
    EXPECT_EQ(outcome.log->section, QStringLiteral("Add Task"));
    EXPECT_TRUE(outcome.log->message.contains(QStringLiteral("already exists")));
    EXPECT_EQ(outcome.taskExists, true);
    EXPECT_FALSE(outcome.added);
    EXPECT_EQ(table(), before);
}

TEST_F(TSnapshotScheduleTest, ATagInAnotherCaseIsNoDuplicate) {
    // The tag is compared byte for byte, so a lowercase one marks no task.
    put("table", "0 4 * * * '/p' /snap # tessora system snapshot\n");
    EXPECT_FALSE(schedule_.findtask());
    EXPECT_TRUE(schedule_.addschedule(Program).added);
}

TEST_F(TSnapshotScheduleTest, AFailedSaveShowsAndLogsTheCommandsMessage) {
    put("table", "a\n");
    // After trimming its line end, the script's standard error text becomes the error.
    put("fail-write", "crontab: installing new crontab failed: Permission denied\n");
    const TScheduleOutcome outcome = schedule_.addschedule(Program);
    const QString error = QStringLiteral("crontab: installing new crontab failed: Permission denied");
    EXPECT_EQ(outcome.message, TScheduleMessages::notSaved(error));
    EXPECT_EQ(outcome.message->instruction, QStringLiteral("The task could not be saved due to an error."));
    EXPECT_EQ(outcome.message->content, error);
    ASSERT_TRUE(outcome.log);
    EXPECT_EQ(outcome.log->section, QStringLiteral("Add Task"));
    EXPECT_EQ(outcome.log->message, error);
    EXPECT_FALSE(outcome.taskExists);
    EXPECT_EQ(table(), "a\n");
}

TEST_F(TSnapshotScheduleTest, AnUnreadableTableIsNotOverwritten) {
    put("table", "a\n");
    // The read itself fails, so every command has to stop before writing.
    put("fail-read", "You (nobody) are not allowed to use this program (crontab)\n");
    const TScheduleOutcome add = schedule_.addschedule(Program);
    EXPECT_EQ(add.message, TScheduleMessages::notAdded());
    ASSERT_TRUE(add.log);
    EXPECT_TRUE(add.log->message.contains(QStringLiteral("not allowed")));

    const TScheduleOutcome edit = schedule_.editschedule({5, 0, true});
    ASSERT_TRUE(edit.message);
    // Editing shows the read error as a plain box with no icon.
    EXPECT_EQ(edit.message->icon, TMessageIcon::None);
    EXPECT_TRUE(edit.message->instruction.contains(QStringLiteral("not allowed")));

    const TScheduleOutcome remove = schedule_.removeschedule();
    ASSERT_TRUE(remove.message);
    EXPECT_TRUE(remove.message->instruction.contains(QStringLiteral("not allowed")));
    EXPECT_EQ(remove.taskExists, false);
    EXPECT_EQ(table(), "a\n");
}

TEST_F(TSnapshotScheduleTest, EditingSetsTimeAndStateOfTheTaskLine) {
    put("table", "a\n" + Line + "\nb");
    // Disabling writes "#" right before the minute, and the minute 7 comes before the hour 21. The
    // day fields and the command are kept, and the last line "b" keeps its missing line end.
    EXPECT_FALSE(schedule_.editschedule({21, 7, false}).message);
    EXPECT_EQ(table(), "a\n#7 21 * * * '/opt/Tessora 1/tessora' /snap " + Tag + "\nb");
    const auto task = schedule_.findtask();
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->enabled);

    EXPECT_FALSE(schedule_.editschedule({4, 0, true}).message);
    EXPECT_EQ(table(), "a\n" + Line + "\nb");

    // Hour 24 is out of range: a message appears and nothing is written.
    EXPECT_TRUE(schedule_.editschedule({24, 0, true}).message);
    EXPECT_EQ(table(), "a\n" + Line + "\nb");
}

TEST_F(TSnapshotScheduleTest, EditingOrRemovingWithoutTheTaskDoesNothing) {
    put("table", "a\n");
    const TScheduleOutcome edit = schedule_.editschedule({5, 0, true});
    EXPECT_FALSE(edit.message);
    // Editing without the task leaves taskExists unset, but removing sets it to false.
    EXPECT_FALSE(edit.taskExists);
    const TScheduleOutcome remove = schedule_.removeschedule();
    EXPECT_FALSE(remove.message);
    EXPECT_EQ(remove.taskExists, false);
    EXPECT_EQ(table(), "a\n");
}

TEST_F(TSnapshotScheduleTest, RemovingTakesOnlyTheTaskLine) {
    // The task line ends in "\r\n" and a later comment line also ends with the tag; only the first
    // tagged line counts as the task.
    put("table", "a\n" + Line + "\r\n# " + Tag + "\n");
    const TScheduleOutcome outcome = schedule_.removeschedule();
    EXPECT_EQ(outcome.message, TScheduleMessages::removed());
    EXPECT_EQ(outcome.message->title, QStringLiteral("Remove Task"));
    EXPECT_EQ(outcome.message->instruction, QStringLiteral("The task has been removed."));
    EXPECT_EQ(outcome.taskExists, false);
    // The task line goes together with its "\r" and "\n", and the later tagged line stays.
    EXPECT_EQ(table(), "a\n# " + Tag + "\n");
}

TEST_F(TSnapshotScheduleTest, AFailedRemovalIsAPlainMessage) {
    put("table", Line + "\n");
    put("fail-write", "crontab: disk full\n");
    const TScheduleOutcome outcome = schedule_.removeschedule();
    // The trimmed text of a failed write is the whole message, and the menu still offers Add.
    EXPECT_EQ(outcome.message, TScheduleMessages::plainError(QStringLiteral("crontab: disk full")));
    EXPECT_EQ(outcome.taskExists, false);
    EXPECT_EQ(table(), Line + "\n");
}
