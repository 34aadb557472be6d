/*
 * Tests the start-up and closing of TTessora, and buildNumber, against a temporary program folder
 * that holds copies of the database template and a settings file. The recording front end stands
 * in for the window: it keeps each message shown, answers questions from a prepared list or a
 * default, and records progress calls, so each test checks the messages, the in-memory log, the
 * log file and the database after FormShow and FormClose. Tests that change the database do it
 * before TTessora is built, then check what start-up made of it.
 */
#include "core/TTessora.h"
#include "tests/support/TRecordingFrontEnd.h"

#include "integrity/TDatabaseRepair.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Each test gets its own folder as the program folder, with its own INI settings file there, so no
// test sees another's database, log or settings.
struct StartupFixture : ::testing::Test {
    QTemporaryDir dir;
    QString home = dir.path() + "/";
    QSettings qs{dir.filePath("Tessora.conf"), QSettings::IniFormat};
    TRecordingMessages messages;
    TRecordingProgress view;

    void SetUp() override {
        // The template goes in twice: once as the template and once as the database that start-up
        // opens by default.
        ASSERT_TRUE(QFile::copy(TESSORA_TEMPLATE, home + "tessora1.crv"));
        ASSERT_TRUE(QFile::copy(TESSORA_TEMPLATE, home + "tessora.crv"));
        // Owner read and write are set on both copies so the database can be opened for writing
        // whatever permissions the template file had.
        for (const char* f : {"tessora1.crv", "tessora.crv"})
            QFile::setPermissions(home + f, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Drops everything up to and including the first "] ", so log lines can be compared without
    // their bracketed prefix; a line without "] " gives an empty string.
    static QStringList bodies(const QStringList& lines) {
        QStringList out;
        for (const QString& l : lines)
            out << l.section("] ", 1);
        return out;
    }

    void put(const QString& name, const QByteArray& bytes) {
        QFile f(home + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The checks every unusable-database test shares: start-up ends, exactly one error box with
    // these exact texts, the reason in the in-memory log, and no log file on disk.
    void expectDatabaseError(TTessora& core) {
        EXPECT_EQ(core.FormShow({}), TTessora::TStartup::Ended);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, "Database Error");
        EXPECT_EQ(messages.shown[0].instruction, "The database is either corrupt or missing!");
        EXPECT_EQ(messages.shown[0].content, "Please re-install to continue using Tessora");
        EXPECT_EQ(messages.shown[0].icon, TMessageIcon::Error);
        EXPECT_TRUE(bodies(core.log().lines()).contains("Startup: Database is missing or corrupt."));
        EXPECT_FALSE(QFile::exists(home + "tessora.log"));
    }
};

} // namespace

TEST(BuildNumber, DigitsWithoutTheDots) {
    const struct {
        const char* version;
        std::uint16_t build;
    } cases[] = {
        {"0.1.0.56", 1056}, {"0.1.0.60", 1060}, {"1.0.0.0", 1000}, {"6.5.5.35", 65535},
        {"6.5.5.36", 0},    {"1.2.3.a", 0},     {"", 0},           {"...", 0},
        {"-1.0", 0},        {" 1.0", 0},        {"0.0.0.7", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildNumber(QString::fromLatin1(c.version)), c.build) << c.version;
}

TEST_F(StartupFixture, FirstStartLogsTheSequenceAndCloses) {
    int updateChecks = 0;
    {
        TTessora core(home, qs, messages, view);
        // An automatic check adds 1 and a manual one 100, so a total of exactly 1 proves one
        // automatic check and no manual one.
        core.hooks.checkUpdate = [&](bool automatic) { updateChecks += automatic ? 1 : 100; };
        ASSERT_EQ(core.FormShow({}), TTessora::TStartup::Ready);
        EXPECT_EQ(core.options().dbase, home + "tessora.crv");
        EXPECT_EQ(core.options().drives, QStringList({"/"}));
        EXPECT_EQ(core.options().hives, QStringList({"HKEY_CURRENT_USER"}));
        EXPECT_TRUE(core.options().autocheck);
        EXPECT_EQ(core.status().alertlabel, "Please create a new snapshot.");
        EXPECT_FALSE(core.status().verifybtnEnabled);
        EXPECT_EQ(core.caption(), "Tessora v" + core.FileVersion + " BETA");
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_TRUE(core.FormClose());
    }
    // The core's scope has ended here, so the count also covers anything the destructor might have
    // triggered.
    EXPECT_EQ(updateChecks, 1);
    // The "/" and "HKEY_CURRENT_USER" defaults live only in memory; the settings file stays
    // without a drive list.
    EXPECT_FALSE(qs.contains("Options/Drives/0")); // the in-memory defaults are not written
    QFile log(home + "tessora.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log file separates lines with CR LF; empty parts are skipped so a trailing line end adds
    // no empty line.
    const QStringList lines = QString::fromUtf8(log.readAll()).split("\r\n", Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.first().startsWith('['));
    // The whole start-up sequence in order, ending with the shutdown line that FormClose adds.
    EXPECT_EQ(bodies(lines),
              QStringList({"Startup: Tessora BUILD 0.1.0.60 BETA", "Startup: Initializing Database.",
                           "Startup: Database location: " + home + "tessora.crv",
                           "Schema Check: Expecting v3.2 found v3.2.", "Schema Check: Version match.",
                           "Startup: Version: 1060", "Startup: Synchronizing Options.",
                           "Startup: Requesting Elevated Priveleges.", "Startup: Initializing Scheduler.",
                           "Startup: Checking for Commandline Arguments.",
                           "Startup: Auto Checking for Updates.", "End Session: Shutting down Tessora."}));
}

TEST_F(StartupFixture, SnapRunsTheSnapshotHookAndSkipsTheUpdateCheck) {
    // Only Snapshot runs the snapshot hook, sets autoclose and skips the update check; Verify and
    // None both run the check once.
    for (const TCommand command : {TCommand::Snapshot, TCommand::Verify, TCommand::None}) {
        int snaps = 0;
        int updates = 0;
        TTessora core(home, qs, messages, view);
        core.hooks.snapCommand = [&] { ++snaps; };
        core.hooks.checkUpdate = [&](bool) { ++updates; };
        ASSERT_EQ(core.FormShow(command), TTessora::TStartup::Ready);
        const bool snap = command == TCommand::Snapshot;
        EXPECT_EQ(snaps, snap ? 1 : 0) << static_cast<int>(command);
        EXPECT_EQ(updates, snap ? 0 : 1) << static_cast<int>(command);
        EXPECT_EQ(core.autoclose, snap);
        core.FormClose();
    }
}

TEST_F(StartupFixture, MissingDatabase) {
    // A missing file, a file of repeated bytes and a database with another password must all end
    // start-up the same way.
    QFile::remove(home + "tessora.crv");
    TTessora core(home, qs, messages, view);
    expectDatabaseError(core);
}

TEST_F(StartupFixture, DamagedDatabase) {
    put("tessora.crv", QByteArray(8192, '\x5A'));
    TTessora core(home, qs, messages, view);
    expectDatabaseError(core);
}

TEST_F(StartupFixture, DatabaseWithAnotherPassword) {
    QFile::remove(home + "tessora.crv");
    {
        TCRVDatabase other;
        other.SetDatabaseFileName((home + "tessora.crv").toStdString());
        other.Password = "not the program's";
        other.CreateDatabase();
    }
    TTessora core(home, qs, messages, view);
    expectDatabaseError(core);
}

// The schema row is set to 2.0 so start-up finds an older schema and asks to upgrade; the answer
// No ends start-up before any log file is written.
TEST_F(StartupFixture, DeclinedSchemaUpgradeEndsWithoutALog) {
    {
        TIntegrityDatabase db;
        db.setFileName(home + "tessora.crv");
        db.open();
        TCRVTable schema(db.database(), "schema");
        schema.Open();
        schema.Edit();
        schema.FieldByName("major").SetAsInteger(2);
        schema.FieldByName("minor").SetAsInteger(0);
        schema.Post();
    }
    TTessora core(home, qs, messages, view);
    messages.defaultAnswer = TMessageResult::No;
    EXPECT_EQ(core.FormShow({}), TTessora::TStartup::Ended);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Database Version");
    EXPECT_FALSE(QFile::exists(home + "tessora.log"));
}

TEST_F(StartupFixture, DbPathSettingPlacesTheDatabaseElsewhere) {
    QTemporaryDir elsewhere;
    // With the "dbpath" setting the database is opened at that path, and the default location no
    // longer holds a file.
    ASSERT_TRUE(QFile::rename(home + "tessora.crv", elsewhere.filePath("mine.crv")));
    qs.setValue("dbpath", elsewhere.filePath("mine.crv"));
    TTessora core(home, qs, messages, view);
    ASSERT_EQ(core.FormShow({}), TTessora::TStartup::Ready);
    EXPECT_EQ(core.db().fileName(), elsewhere.filePath("mine.crv"));
    core.FormClose();
}

// The timer fires on the main thread while runandwait is still waiting, so FormClose is called in
// the middle of the stage.
TEST_F(StartupFixture, ClosingWhileAStageRunsWaitsForIt) {
    TTessora core(home, qs, messages, view);
    ASSERT_EQ(core.FormShow({}), TTessora::TStartup::Ready);
    core.ops().resetForOperation();
    bool firstClose = true;
    int objectsAfterClose = 0;
    // The first FormClose only asks the stage to stop and must return false.
    QTimer::singleShot(20, [&] { firstClose = core.FormClose(); });
    core.ops().runandwait([&] {
        // The stage spins until checkpoint reports the stop request, then uses the database once
        // more on its way out.
        while (core.ops().checkpoint())
            QThread::msleep(1);
        // the stage's stopped path still uses the database: it must still be open
        core.db().files().RecordCount();
        ++objectsAfterClose;
    });
    EXPECT_FALSE(firstClose);
    EXPECT_TRUE(core.ops().abort);
    EXPECT_EQ(objectsAfterClose, 1);
    EXPECT_TRUE(core.db().connected());
    // Only the second call, made once the stage has ended, disconnects the database and writes the
    // shutdown line.
    EXPECT_TRUE(core.FormClose());
    EXPECT_FALSE(core.db().connected());
    EXPECT_TRUE(core.log().lines().last().endsWith("End Session: Shutting down Tessora."));
}

namespace {

// Marks the database as left in the middle of a write-back, as a crash would.
void markNotClosed(const QString& path) {
    // Writes the value 1 at offset 42 in place, leaving the rest of the file untouched.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(42)); // WriteChangesState
    const char one = 1;
    ASSERT_EQ(f.write(&one, 1), 1);
}

// Adds n file records named by the index zero-padded to 32 digits (7 gives 31 zeros then "7"),
// each with 64 'A' characters.
void addFiles(const QString& path, int n) {
    TIntegrityDatabase db;
    db.setFileName(path);
    db.open();
    db.openTables();
    for (int i = 0; i < n; ++i)
        db.recordFile({QString("%1").arg(i, 32, 10, QChar('0')), 1.5, i, false, QString(64, 'A')});
}

} // namespace

// After a Yes, all 25 records survive the repair, the not-closed mark is cleared and the progress
// view reaches 100 for the repair.
TEST_F(StartupFixture, ADatabaseNotClosedCleanlyIsRepairedWhenThePersonSaysYes) {
    addFiles(home + "tessora.crv", 25);
    markNotClosed(home + "tessora.crv");
    messages.answers = {TMessageResult::Yes};
    TTessora core(home, qs, messages, view);
    ASSERT_EQ(core.FormShow({}), TTessora::TStartup::Ready);
    ASSERT_GE(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].instruction,
              "Database file was not correctly closed last time. Do you want to repair it?");
    EXPECT_EQ(messages.shown[0].buttons, TMessageButtons::YesNo);
    EXPECT_EQ(core.db().files().RecordCount(), 25);
    EXPECT_TRUE(bodies(core.log().lines()).contains("Database: Repair completed."));
    EXPECT_FALSE(databaseneedsrepair(home + "tessora.crv"));
    EXPECT_TRUE(view.calls.contains("copy Repairing Database 100"));
    core.FormClose();
}

// No opens the damaged database without repairing it; with unattended set, the same database is
// repaired without any question.
TEST_F(StartupFixture, NoOpensItAsItIsAndUnattendedRunsRepairWithoutAsking) {
    addFiles(home + "tessora.crv", 3);
    markNotClosed(home + "tessora.crv");
    {
        messages.answers = {TMessageResult::No};
        TTessora core(home, qs, messages, view);
        ASSERT_EQ(core.FormShow({}), TTessora::TStartup::Ready);
        EXPECT_EQ(messages.shown.size(), 1u);
        EXPECT_FALSE(bodies(core.log().lines()).contains("Database: Repair completed."));
        core.FormClose();
    }
    markNotClosed(home + "tessora.crv"); // closing may have cleared the mark; set it again
    messages.shown.clear();
    TTessora core(home, qs, messages, view);
    core.unattended = true;
    ASSERT_EQ(core.FormShow({}), TTessora::TStartup::Ready);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(bodies(core.log().lines()).contains("Database: Repair completed."));
    EXPECT_EQ(core.db().files().RecordCount(), 3);
    core.FormClose();
}
