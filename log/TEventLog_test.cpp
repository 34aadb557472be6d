/*
 * Tests the event log's line shape, its stamps in the C locale and in user locales, the file it
 * writes and the cases where writing is refused or fails. An injected clock makes every stamp
 * known in advance: the lambda hands out the next listed moment for each addlog, in order. Each
 * test works in its own temporary folder.
 */
#include "log/TEventLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every moment falls on the same fixed day; only the time of day varies.
QDateTime at(int h, int m, int s) {
    return QDateTime(QDate(2026, 3, 9), QTime(h, m, s));
}

// Returns an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(EventLog, LineShapeInThePosixLocaleAndTheMidnightRule) {
    QTemporaryDir dir;
    // The three moments are an ordinary time, exact midnight and one second after midnight.
    std::vector<QDateTime> moments{at(14, 5, 9), at(0, 0, 0), at(0, 0, 1)};
    std::size_t next = 0;
    TEventLog log(dir.filePath("tessora.log"), QLocale::c(), [&] { return moments[next++]; });
    log.addlog("Startup", "Tessora BUILD 0.1.0.60 BETA");
    log.addlog("Database", "Old path: C: [x]: y"); // ": " and brackets pass unchanged
    log.addlog("End Session", "Shutting down Tessora.");
    // The midnight line carries the date alone; one second later the time is back.
    EXPECT_EQ(log.lines(), QStringList({"[2026-03-09 14:05:09] Startup: Tessora BUILD 0.1.0.60 BETA",
                                        "[2026-03-09] Database: Old path: C: [x]: y",
                                        "[2026-03-09 00:00:01] End Session: Shutting down Tessora."}));
}

TEST(EventLog, StampFollowsTheUsersLocaleWithoutTimeZone) {
    // The German short date has a two-digit year, and its time is 24-hour with seconds.
    const QString german = TEventLog::stamp(at(14, 5, 9), QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(german, "09.03.26 14:05:09");
    const QString us = TEventLog::stamp(at(14, 5, 9), QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the start is compared, because the US long time format may add an AM/PM marker after
    // the seconds.
    EXPECT_TRUE(us.startsWith("3/9/26 2:05:09")) << us.toStdString();
    // The time-zone part of the long format has been removed.
    EXPECT_FALSE(us.contains("UTC") || us.contains("CET")) << us.toStdString();
    EXPECT_EQ(TEventLog::stamp(at(0, 0, 0), QLocale(QLocale::German, QLocale::Germany)), "09.03.26");
    const QDateTime justAfter(QDate(2026, 3, 9), QTime(0, 0, 0, 1)); // only 00:00:00.000 is midnight
    // The time is printed, but the milliseconds themselves are not shown.
    EXPECT_EQ(TEventLog::stamp(justAfter, QLocale::c()), "2026-03-09 00:00:00");
}

TEST(EventLog, FileHoldsOnlyThisRunsLinesInUtf8WithCrLf) {
    QTemporaryDir dir;
    // The first log writes one line and is destroyed before the second log is made.
    const QString path = dir.filePath("tessora.log");
    {
        TEventLog first(path, QLocale::c(), [] { return at(1, 2, 3); });
        first.addlog("Startup", "first run");
        ASSERT_TRUE(first.write());
    }
    TEventLog second(path, QLocale::c(), [] { return at(1, 2, 3); });
    EXPECT_TRUE(second.writeIfAny()); // nothing logged yet: the old file stays
    EXPECT_TRUE(readAll(path).contains("first run"));
    second.addlog("Startup", QString::fromUtf8("Größe ✓"));
    second.addlog("End Session", "Shutting down Tessora.");
    ASSERT_TRUE(second.write());
    // The file holds only the second run's lines, UTF-8 without a byte-order mark, each ended by
    // CR LF.
    EXPECT_EQ(readAll(path), QByteArray("[2026-03-09 01:02:03] Startup: Gr\xC3\xB6\xC3\x9F"
                                        "e \xE2\x9C\x93\r\n[2026-03-09 01:02:03] End Session: Shutting down "
                                        "Tessora.\r\n"));
    // The file is 0600 on disk; Qt also reports the current user's bits because that user owns the
    // file.
    EXPECT_EQ(QFile::permissions(path),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST(EventLog, APlantedLinkIsRefusedAndItsTargetKept) {
    QTemporaryDir dir;
    QFile secret(dir.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    // The log's name is a link to another file.
    ASSERT_TRUE(QFile::link(dir.filePath("secret"), dir.filePath("tessora.log")));
    TEventLog log(dir.filePath("tessora.log"), QLocale::c());
    log.addlog("Startup", "planted");
    // The write is refused, the line stays in memory, and the link's target keeps its contents.
    EXPECT_FALSE(log.write());
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(readAll(dir.filePath("secret")), "secret");
    EXPECT_TRUE(QFileInfo(dir.filePath("tessora.log")).isSymLink());
}

TEST(EventLog, AFailedWriteKeepsTheLinesAndTheNextWriteSucceeds) {
    QTemporaryDir dir;
    // The log's folder does not exist yet, so the first write fails.
    const QString folder = dir.filePath("missing");
    TEventLog log(folder + "/tessora.log", QLocale::c());
    log.addlog("Startup", "kept");
    EXPECT_FALSE(log.write());
    EXPECT_EQ(log.count(), 1);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Once the folder exists, the kept line is written.
    EXPECT_TRUE(log.write());
    EXPECT_TRUE(readAll(folder + "/tessora.log").contains("kept"));
}

TEST(EventLog, AppendsFromSeveralThreadsAreAllKept) {
    QTemporaryDir dir;
    TEventLog log(dir.filePath("tessora.log"), QLocale::c());
    std::vector<std::unique_ptr<QThread>> threads;
    // Four threads each append 500 lines while the main thread writes repeatedly, so appends and
    // writes overlap.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&log, t] {
            for (int i = 0; i < 500; ++i)
                log.addlog("Verify Debug", QString("%1-%2").arg(t).arg(i));
        }));
        threads.back()->start();
    }
    for (int i = 0; i < 50; ++i)
        log.write();
    for (auto& th : threads)
        th->wait();
    // 4 × 500 = 2000, so no append was lost.
    EXPECT_EQ(log.count(), 2000);
}
