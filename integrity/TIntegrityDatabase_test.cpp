/*
 * Tests the integrity database and its lifecycle functions against a private copy of the template
 * database in a temporary folder. The areas covered are the schema check and its reset to the
 * template, the stored time stamps, file and registry records, the four-stage emptying, relocation
 * into another folder, and the locking that lets a second process open the file only for reading.
 * Each test gets a fresh IntegrityFixture, whose SetUp copies the template, makes the copy
 * writable by its owner and opens it. Most tests then call openTables, or addFiles, which calls
 * it, before touching records. The recording message and progress fakes capture every dialog and
 * progress call, and their queued answers decide each question the code asks.
 */
#include "integrity/TDatabaseLifecycle.h"
#include "integrity/TIntegrityDatabase.h"
#include "log/TEventLog.h"
#include "operation/TOperationControl.h"
#include "settings/TSettingsStore.h"
#include "tests/support/TRecordingFrontEnd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fields are built in declaration order, so the temporary folder exists before the database path
// and the log file name are taken from it.
struct IntegrityFixture : ::testing::Test {
    QTemporaryDir dir;
    QString dbase = dir.filePath("tessora.crv");
    // The C locale gives the log a fixed numeric stamp; schemaLines strips it in any case.
    TEventLog log{dir.filePath("tessora.log"), QLocale::c()};
    TRecordingMessages messages;
    TRecordingProgress view;
    TIntegrityDatabase db;

    void SetUp() override {
        // The template is copied rather than opened so each test may change or delete tables
        // freely; a fatal failure here keeps the test body from running against a missing file.
        ASSERT_TRUE(QFile::copy(TESSORA_TEMPLATE, dbase));
        // The copy is made readable and writable by its owner only, whatever modes the template
        // had, so writes into it succeed.
        QFile::setPermissions(dbase, QFile::ReadOwner | QFile::WriteOwner);
        db.setFileName(dbase);
        db.open();
    }

    QStringList schemaLines() const {
        QStringList out;
        // section("] ", 1) drops everything up to the first "] ", which is the "[stamp] " prefix,
        // so lines compare without depending on the clock; any later "] " in a message is kept.
        for (const QString& l : log.lines())
            out << l.section("] ", 1);
        return out;
    }

    void setSchema(int major, int minor) {
        // Opens the schema table, edits the row it is positioned on and posts it, in that order.
        TCRVTable schema(db.database(), "schema");
        schema.Open();
        schema.Edit();
        schema.FieldByName("major").SetAsInteger(major);
        schema.FieldByName("minor").SetAsInteger(minor);
        schema.Post();
    }

    void addFiles(int n) {
        // addFiles opens the tables itself. Each file hash is i in decimal padded with zeros to 32
        // characters (i = 3 gives thirty-one zeros and "3"), so the n hashes all differ.
        db.openTables();
        for (int i = 0; i < n; ++i)
            db.recordFile({QString("%1").arg(i, 32, 10, QChar('0')), 1.5, i, false, QString(64, 'A')});
    }
};

} // namespace

TEST_F(IntegrityFixture, MatchingSchemaAsksNothing) {
    // The template carries the expected version, so no question is asked and the check passes.
    EXPECT_TRUE(checkschema(db, log, messages, view, TESSORA_TEMPLATE));
    EXPECT_EQ(schemaLines(),
              QStringList({"Schema Check: Expecting v3.2 found v3.2.", "Schema Check: Version match."}));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(IntegrityFixture, OldSchemaWithYesIsReplacedByTheEmptyTemplate) {
    // An older version together with records and a creation stamp, so the reset can be seen to
    // drop them all.
    setSchema(2, 0);
    addFiles(3);
    db.setdbinfo_created(45000.25);
    db.closeTables();
    // One queued Yes answers the single update question.
    messages.answers = {TMessageResult::Yes};
    ASSERT_TRUE(checkschema(db, log, messages, view, TESSORA_TEMPLATE));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Database Version");
    EXPECT_EQ(messages.shown[0].instruction, "The database version at " + dbase + " is out of date.");
    EXPECT_EQ(messages.shown[0].content,
              "It must be updated with the new database format.\r\n\r\nNOTE: All stored "
              "information will be reset.\r\n\r\nContinue with update?");
    EXPECT_EQ(messages.shown[0].buttons, TMessageButtons::YesNo);
    EXPECT_EQ(messages.shown[0].icon, TMessageIcon::Warning);
    EXPECT_EQ(
        schemaLines(),
        QStringList({"Schema Check: Expecting v3.2 found v2.0.", "Schema Check: Version mis-match.",
                     "Schema Check: Updating database to new schema.", "Schema Check: Update successful."}));
    // The copy progress names the database file's size as it is after the update.
    EXPECT_TRUE(view.calls.contains("copy Updating Database " + QString::number(QFileInfo(dbase).size())));
    db.openTables();
    // After the reset the file is the template again: no files, no info row and the expected
    // version.
    EXPECT_EQ(db.files().RecordCount(), 0);
    EXPECT_EQ(db.info().RecordCount(), 0);
    EXPECT_EQ(db.readSchemaVersion(), std::make_pair(3, 2));
}

TEST_F(IntegrityFixture, MissingSchemaTableReadsAsZeroAndNoKeepsTheFile) {
    {
        TCRVTable schema(db.database(), "schema");
        // Deleting the schema table makes the version read as v0.0, which counts as a mis-match.
        schema.DeleteTable();
    }
    addFiles(2);
    db.closeTables();
    // defaultAnswer answers every question with No, so the update is declined and the check
    // returns false.
    messages.defaultAnswer = TMessageResult::No;
    EXPECT_FALSE(checkschema(db, log, messages, view, TESSORA_TEMPLATE));
    EXPECT_EQ(schemaLines(),
              QStringList({"Schema Check: Expecting v3.2 found v0.0.", "Schema Check: Version mis-match."}));
    db.openTables();
    EXPECT_EQ(db.files().RecordCount(), 2); // nothing was reset
}

TEST_F(IntegrityFixture, AFailedTemplateCopyGivesFalseAndKeepsTheFile) {
    setSchema(1, 9);
    messages.answers = {TMessageResult::Yes};
    // Yes is given, but the template path does not exist, so the copy fails and the check returns
    // false.
    EXPECT_FALSE(checkschema(db, log, messages, view, dir.filePath("no-template.crv")));
    // The database is reopened from its path, so the version is read from the file as it now
    // stands; it still holds the version set above.
    db.setFileName(dbase);
    db.open();
    EXPECT_EQ(db.readSchemaVersion(), std::make_pair(1, 9));
}

TEST_F(IntegrityFixture, TimeStampsMarkOneRow) {
    db.openTables();
    double c = -1, v = -1;
    // With no info row yet, both stamps read back as 0.
    db.getdbinfo(c, v);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(v, 0);
    // The first set adds the info row; later sets change that same row, so the count stays 1.
    db.setdbinfo_created(0);
    EXPECT_EQ(db.info().RecordCount(), 1);
    const double moment = toDbTime(QDateTime(QDate(2026, 12, 12), QTime(22, 57, 7, 123)));
    db.setdbinfo_created(moment);
    db.setdbinfo_verify(moment + 1);
    EXPECT_EQ(db.info().RecordCount(), 1);
    db.getdbinfo(c, v);
    EXPECT_EQ(c, moment);
    EXPECT_EQ(v, moment + 1);
    // The stored double converts back to the same moment, milliseconds included.
    EXPECT_EQ(fromDbTime(c), QDateTime(QDate(2026, 12, 12), QTime(22, 57, 7, 123)));
}

TEST_F(IntegrityFixture, RecordsReadBackByTheirHashes) {
    db.openTables();
    const double when = toDbTime(QDateTime(QDate(2025, 6, 1), QTime(8, 30, 0, 999)));
    // 5'000'000'000 does not fit in 32 bits, so this checks that the size round-trips as a 64-bit
    // value.
    db.recordFile({"0123456789ABCDEF0123456789ABCDEF", when, 5'000'000'000LL, true, QString(64, 'F')});
    const auto found = db.findFile("0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filedt, when);
    EXPECT_EQ(found->filesize, 5'000'000'000LL);
    EXPECT_TRUE(found->filesigned);
    EXPECT_EQ(found->hash, QString(64, 'F'));
    // Look-up compares hashes exactly, so the lower-case form of a stored hash is not found.
    EXPECT_FALSE(db.findFile("0123456789abcdef0123456789abcdef")); // hashes are upper-case

    db.recordKey("HKEY_CURRENT_USER", "AAAABBBBCCCCDDDDAAAABBBBCCCCDDDD");
    EXPECT_EQ(db.findKey("AAAABBBBCCCCDDDDAAAABBBBCCCCDDDD"), QString("HKEY_CURRENT_USER"));
    EXPECT_FALSE(db.findKey("00000000000000000000000000000000"));

    // The data is 60004 characters long (4 + 20000 × 3), which checks that long data is stored and
    // read back whole.
    const QString big = QString("hex:") + QString("0A,").repeated(20000);
    db.recordValue("HKEY_CURRENT_USER", "11112222333344441111222233334444", "",
                   "D41D8CD98F00B204E9800998ECF8427E", big, "99998888777766669999888877776666");
    const auto value = db.findValue("11112222333344441111222233334444");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, big);
    EXPECT_EQ(value->datahash, "99998888777766669999888877776666");
    EXPECT_EQ(value->value, QString()); // the default value's empty name reads back empty
    EXPECT_EQ(value->valuehash, "D41D8CD98F00B204E9800998ECF8427E");
}

// The scans of one hive's keys and values see only that hive, values in the order recorded, and
// leave the keyed look-ups working.
TEST_F(IntegrityFixture, ScansOneHivesKeysAndValues) {
    db.openTables();
    // Each hash is one character repeated 32 times, so keyhash.left(1) tells which value the scan
    // reported.
    const auto hash = [](char c) { return QString(32, QChar(c)); };
    db.recordKey("HKEY_CURRENT_USER", hash('A'));
    db.recordKey("HKEY_LOCAL_MACHINE", hash('B'));
    db.recordKey("HKEY_CURRENT_USER", hash('C'));
    db.recordValue("HKEY_CURRENT_USER", hash('9'), "second", hash('0'), "x", hash('0'));
    db.recordValue("HKEY_LOCAL_MACHINE", hash('5'), "other", hash('0'), "y", hash('0'));
    db.recordValue("HKEY_CURRENT_USER", hash('1'), "first", hash('0'), "z", hash('0'));
    EXPECT_EQ(db.countKeys("HKEY_CURRENT_USER"), 2);
    EXPECT_EQ(db.countKeys("HKEY_USERS"), 0);
    QStringList seen;
    db.forEachValueName("HKEY_CURRENT_USER",
                        [&](const QString& keyhash, const QString& name) { seen << keyhash.left(1) + name; });
    // Values arrive in recorded order, '9' before '1', not sorted by hash, and the
    // HKEY_LOCAL_MACHINE value is left out.
    EXPECT_EQ(seen, QStringList({"9second", "1first"}));
    EXPECT_EQ(db.findKey(hash('C')), QString("HKEY_CURRENT_USER"));
    ASSERT_TRUE(db.findValue(hash('5')));
    EXPECT_EQ(db.findValue(hash('5'))->value, "other");
}

TEST_F(IntegrityFixture, EmptyingClearsTheFourTablesInFourStages) {
    addFiles(5);
    db.recordKey("HKEY_CURRENT_USER", "AAAABBBBCCCCDDDDAAAABBBBCCCCDDDD");
    db.setdbinfo_created(3);
    db.compactExecute(view);
    // The range is 0 to 4; each stage first names itself through the time-left text and then
    // reports its number as progress.
    EXPECT_EQ(view.calls, QStringList({"range 0 4", "timeleft Stage (1/4)", "progress 1",
                                       "timeleft Stage (2/4)", "progress 2", "timeleft Stage (3/4)",
                                       "progress 3", "timeleft Stage (4/4)", "progress 4"}));
    // Each of the four tables is open again and empty afterwards.
    for (TCRVTable* t : {&db.files(), &db.regkeys(), &db.regvalues(), &db.info()}) {
        EXPECT_TRUE(t->Active());
        EXPECT_EQ(t->RecordCount(), 0);
    }
    EXPECT_EQ(db.readSchemaVersion(), std::make_pair(3, 2)); // the schema row is no integrity table
}

// An error while emptying is passed on with the four tables open again, so the snapshot's stamp
// can still be cleared and the stage after it does not write into closed tables.
TEST_F(IntegrityFixture, AnEmptyingErrorLeavesTheTablesOpen) {
    addFiles(3);
    db.setdbinfo_created(3);
    // The panel throws at progress 2, which is when stage 2 reports its end, so the error arises
    // in the middle of the emptying.
    struct TFailingPanel : TRecordingProgress {
        void setProgress(int p) override {
            if (p == 2)
                throw std::runtime_error("disk gone");
            TRecordingProgress::setProgress(p);
        }
    } panel;
    EXPECT_THROW(db.compactExecute(panel), std::runtime_error);
    for (TCRVTable* t : {&db.files(), &db.regkeys(), &db.regvalues(), &db.info()})
        EXPECT_TRUE(t->Active());
    // Writing a stamp after the error shows that the info table is open and writable.
    db.setdbinfo_created(0);
    double created = -1;
    double verified = -1;
    db.getdbinfo(created, verified);
    EXPECT_EQ(created, 0);
}

// The folder is given without a trailing "/"; the resulting path still has exactly one "/" before
// the file name.
TEST_F(IntegrityFixture, RelocationIntoAFolderTypedWithoutTrailingSlash) {
    addFiles(4);
    QTemporaryDir other;
    QSettings qs(dir.filePath("Tessora.conf"), QSettings::IniFormat);
    // The settings live in an INI file in the test folder, so the "dbpath" key written by
    // relocation can be read back.
    TSettingsStore settings(qs, dir.path() + "/");
    TOperationControl ops(view, messages);
    QString path = dbase;
    // path is passed by reference and is updated to the new location on success.
    EXPECT_EQ(relocateDatabase(db, ops, log, messages, settings, path, other.path()),
              TRelocationResult::Relocated);
    const QString target = other.path() + "/tessora.crv";
    EXPECT_EQ(path, target);
    EXPECT_EQ(db.fileName(), target);
    EXPECT_EQ(qs.value("dbpath").toString(), target);
    EXPECT_TRUE(QFile::exists(dbase)); // a copy: the old file stays
    EXPECT_EQ(db.files().RecordCount(), 4);
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_EQ(messages.shown.back().instruction, "The database relocation was successful!");
    // The log holds exactly three lines: the old path, the new path and the result.
    EXPECT_EQ(schemaLines(), QStringList({"Database: Old path: " + dbase, "Database: New path: " + target,
                                          "Database: Relocated to " + target}));
}

TEST_F(IntegrityFixture, RelocationOverAnExistingFileAsksAndNoFails) {
    db.openTables();
    QTemporaryDir other;
    // A foreign file already sits at the target name.
    QFile existing(other.filePath("tessora.crv"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("someone else's");
    existing.close();
    QSettings qs(dir.filePath("Tessora.conf"), QSettings::IniFormat);
    TSettingsStore settings(qs, dir.path() + "/");
    TOperationControl ops(view, messages);
    QString path = dbase;
    // The one queued No declines replacing it.
    messages.answers = {TMessageResult::No};
    EXPECT_EQ(relocateDatabase(db, ops, log, messages, settings, path, other.path() + "/"),
              TRelocationResult::Failed);
    EXPECT_EQ(path, dbase);
    EXPECT_FALSE(qs.contains("dbpath"));
    EXPECT_TRUE(db.info().Active()); // reopened at the old place
    // Two messages are shown: the replace question and the failure notice.
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[1].instruction, "The database relocation was not successful.");
    EXPECT_TRUE(log.lines().last().endsWith(
        QString("Relocation to %1/tessora.crv failed: The existing file was kept.").arg(other.path())));
    existing.open(QIODevice::ReadOnly);
    // The existing file's contents are untouched.
    EXPECT_EQ(existing.readAll(), "someone else's");
}

TEST_F(IntegrityFixture, RelocationRefusesPlantedLinksAndWritesThePrivateCopy) {
    addFiles(2);
    QTemporaryDir other;
    QFile secret(other.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    QDir(other.path()).mkdir("linked");
    // One target is a link at the file name that points at another file; the other is a whole
    // folder reached through a link.
    QFile::link(other.filePath("secret"), other.filePath("linked/tessora.crv"));
    QFile::link(other.path(), other.filePath("dir-link"));
    QSettings qs(dir.filePath("Tessora.conf"), QSettings::IniFormat);
    TSettingsStore settings(qs, dir.path() + "/");
    TOperationControl ops(view, messages);
    // Each refused folder is paired with the end of the reason that is both shown and logged.
    const struct {
        QString folder;
        QString why;
    } refused[] = {{other.filePath("linked"), "is a symbolic link; it was left as it is."},
                   {other.filePath("dir-link"), "is a symbolic link; nothing was written into it."}};
    for (const auto& c : refused) {
        messages.shown.clear();
        messages.answers = {TMessageResult::Yes}; // replace the existing file: still refused
        QString path = dbase;
        EXPECT_EQ(relocateDatabase(db, ops, log, messages, settings, path, c.folder),
                  TRelocationResult::Failed)
            << c.folder.toStdString();
        // A refusal leaves the caller's path unchanged.
        EXPECT_EQ(path, dbase);
        ASSERT_FALSE(messages.shown.empty());
        EXPECT_TRUE(messages.shown.back().content.endsWith(c.why))
            << messages.shown.back().content.toStdString();
        EXPECT_TRUE(log.lines().last().endsWith(c.why));
    }
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), "secret");
    EXPECT_TRUE(QFileInfo(other.filePath("linked/tessora.crv")).isSymLink());
    EXPECT_FALSE(qs.contains("dbpath"));

    // The real folder behind the links is accepted, and the copy gets owner-only read and write
    // modes.
    QString path = dbase;
    ASSERT_EQ(relocateDatabase(db, ops, log, messages, settings, path, other.path()),
              TRelocationResult::Relocated);
    // Qt also reports the current user's bits (ReadUser, WriteUser) beside the owner's, because
    // the test's user owns the file.
    EXPECT_EQ(QFile::permissions(path),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(db.files().RecordCount(), 2);
}

TEST_F(IntegrityFixture, RelocationIsRefusedWhileAStageRuns) {
    db.openTables();
    QSettings qs(dir.filePath("Tessora.conf"), QSettings::IniFormat);
    TSettingsStore settings(qs, dir.path() + "/");
    TOperationControl ops(view, messages);
    QTemporaryDir other;
    TRelocationResult result{};
    // done is atomic because it is written by the timer callback and read inside the stage.
    std::atomic<bool> done{false};
    // The relocation is queued on the event loop with a zero timer, and runandwait then runs a
    // stage that spins until it ends. The test relies on the event loop turning while runandwait
    // waits, so the timer fires while the stage is still running.
    QTimer::singleShot(0, [&] {
        QString path = dbase;
        result = relocateDatabase(db, ops, log, messages, settings, path, other.path());
        done = true;
    });
    ops.runandwait([&] {
        while (!done)
            QThread::msleep(1);
    });
    EXPECT_EQ(result, TRelocationResult::Refused);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Error");
    EXPECT_EQ(messages.shown[0].instruction, "You cannot change options while an operation is progress.");
    // Nothing was copied into the target folder.
    EXPECT_FALSE(QFile::exists(other.filePath("tessora.crv")));
}

TEST_F(IntegrityFixture, ASecondProcessGetsTheDatabaseReadOnlyAndKnowsIt) {
    db.openTables();
    EXPECT_FALSE(db.inUseElsewhere());
    db.close(); // the child must not inherit an open database
    // toParent carries the child's 'y' once it holds the database, or 'n' if opening threw;
    // toChild releases the child.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    // The child leaves through _exit, so it runs no atexit handlers or static destructors of the
    // parent's test process.
    if (child == 0) {
        char ready = 'n';
        try {
            TIntegrityDatabase holder;
            holder.setFileName(dbase);
            holder.open();
            holder.openTables();
            ready = 'y';
            (void)!::write(toParent[1], &ready, 1);
            (void)!::read(toChild[0], &ready, 1); // hold it until the parent has looked
        } catch (const std::exception&) {
            (void)!::write(toParent[1], &ready, 1);
        }
        ::_exit(0);
    }
    char ready = 0;
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
    // 'y' means the child opened the tables; anything else means it failed.
    ASSERT_EQ(ready, 'y');
    db.setFileName(dbase);
    db.open();
    db.openTables();
    // While the child holds the file, this process is admitted only for reading. inUseElsewhere is
    // set, readOnlyFile stays false because the file's modes allow writing, and each write throws.
    EXPECT_TRUE(db.inUseElsewhere());
    EXPECT_FALSE(db.readOnlyFile()) << "the file itself can be written";
    EXPECT_ANY_THROW(db.setdbinfo_created(1));
    EXPECT_ANY_THROW(db.recordFile({"0123456789ABCDEF0123456789ABCDEF", 1, 1, false, QString(64, 'A')}));
    // The database is closed first, then the child is released and awaited, so the reopen below
    // finds no other holder.
    db.close();
    (void)!::write(toChild[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    db.open(); // the holder has gone: this process is admitted again
    EXPECT_FALSE(db.inUseElsewhere());
}

TEST_F(IntegrityFixture, AFileThatCannotBeWrittenIsReadOnlyNotInUse) {
    db.close();
    // Mode 0444: nobody may write the file, but no process holds it.
    QFile::setPermissions(dbase, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    db.open();
    db.openTables();
    EXPECT_TRUE(db.readOnlyFile());
    EXPECT_FALSE(db.inUseElsewhere()) << "no other process holds it, whatever its modes";
    double created = -1, verified = -1;
    db.getdbinfo(created, verified); // still read
    // The template's creation stamp is 0.
    EXPECT_EQ(created, 0);
    EXPECT_ANY_THROW(db.setdbinfo_verify(1));
}
