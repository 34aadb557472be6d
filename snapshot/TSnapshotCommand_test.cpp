/*
 * Runs the snapshot command end to end through TCommandFixture. The tests cover what gets recorded
 * for a small tree with a folder filter and a symlink, how progress is reported over 120 files,
 * and what a stop during the file stage leaves behind. Each test builds its files with put and
 * then starts the core. It checks the database rows, the messages shown, the log lines and the
 * progress view's recorded calls.
 */
#include "snapshot/TSnapshotCommand.h"
#include "tests/support/TCommandTestUtil.h"

#include "scan/FileFacts.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimer>

namespace {

// This is the key findFile looks files up by: the MD5 of the full path as upper-case hex, for
// example md5(tree + "a.txt").
QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

} // namespace

TEST_F(TCommandFixture, ASnapshotRecordsEveryReadableUnfilteredFile) {
    put("a.txt", "alpha");
    put("empty", "");
    put("sub/deeper/b.bin", QByteArray(100000, 'b'));
    put("temp/skipped.log", "filtered");
    qs->setValue("Filters/Folders/count", 1);
    qs->setValue("Filters/Folders/0", tree + "temp/"); // that folder and what is below it
    ASSERT_EQ(::symlink("sub", (tree + "link").toUtf8().constData()), 0);
    start();
    // No answer is queued yet, so the confirmation does not come back Yes and the command returns
    // before it logs anything.
    ASSERT_EQ(buildnewdbbtnClick(*core, false /*asks*/), TSnapshotOutcome::Declined);
    EXPECT_TRUE(logBodies().filter("New Snapshot").isEmpty()); // No changes nothing, logs nothing

    messages.answers = {TMessageResult::Yes};
    ASSERT_EQ(buildnewdbbtnClick(*core, false), TSnapshotOutcome::Completed);
    TIntegrityDatabase& db = core->db();
    // Three rows: the empty file counts because it can still be read, the file under temp/ is
    // filtered, and the symlink gets no row of its own.
    EXPECT_EQ(db.files().RecordCount(), 3);
    for (const auto& [name, bytes] : {std::pair<QString, QByteArray>{"a.txt", "alpha"},
                                      {"empty", ""},
                                      {"sub/deeper/b.bin", QByteArray(100000, 'b')}}) {
        const auto found = db.findFile(md5((tree + name).toUtf8()));
        ASSERT_TRUE(found) << name.toStdString();
        EXPECT_EQ(found->filesize, bytes.size());
        EXPECT_EQ(found->hash,
                  QString::fromLatin1(
                      QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toUpper()));
        EXPECT_FALSE(found->filesigned);
        const QDateTime modified = QFileInfo(tree + name).lastModified();
        // The stored time must round-trip through fromDbTime to the file's own modification time.
        EXPECT_EQ(fromDbTime(found->filedt), modified) << name.toStdString();
    }
    EXPECT_FALSE(db.findFile(md5((tree + "temp/skipped.log").toUtf8())));
    EXPECT_FALSE(db.findFile(md5((tree + "link").toUtf8())));

    double created = 0, verify = 0;
    db.getdbinfo(created, verify);
    EXPECT_GT(created, 0);
    EXPECT_EQ(verify, 0);
    EXPECT_TRUE(core->statusPanel().verifybtnEnabled);
    EXPECT_EQ(core->status().agelabel, "Database is 0 days old.");
    // There are three messages: the first, declined confirmation, the confirmation answered Yes,
    // and the completion message.
    ASSERT_EQ(messages.shown.size(), 3u);
    EXPECT_EQ(messages.shown[2].title, "Work Complete");
    // The count is gobjectcount, which here is larger than the three recorded rows because walked
    // objects that were not recorded also count.
    EXPECT_TRUE(messages.shown[2].instruction.startsWith(
        "The snapshot has been created.\r\n\r\n5 objects completed in\r\n"))
        << messages.shown[2].instruction.toStdString();
    const QStringList lines = logBodies().filter("New Snapshot");
    // The registry line appears even though no registry stage is set, because the command logs it
    // in that case.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 3),
              QStringList({"New Snapshot: Initializing Snapshot.", "New Snapshot: Creating files database.",
                           "New Snapshot: Creating registry database."}));
    EXPECT_TRUE(lines[3].startsWith("New Snapshot: Create completed in 00 hours, 00 minutes and "));
    EXPECT_TRUE(view.calls.contains("status Collecting file data..."));
    EXPECT_TRUE(view.calls.contains("alert cleared"));
    EXPECT_TRUE(view.calls.contains("object " + tree));
    EXPECT_EQ(view.calls.last(), "operation Welcome to Tessora!");
    EXPECT_TRUE(QFile::exists(home + "tessora.log"));
}

TEST_F(TCommandFixture, ProgressStepsEveryFiftyObjects) {
    for (int i = 0; i < 120; ++i)
        put(QString("f%1").arg(i, 3, 10, QChar('0')), QByteArray::number(i));
    start();
    ASSERT_EQ(buildnewdbbtnClick(*core, true), TSnapshotOutcome::Completed);
    EXPECT_TRUE(messages.shown.empty()); // unattended: no question, no completion message
    const QStringList progress = view.calls.filter(QRegularExpression("^progress "));
    // This exact sequence pins down when progress is reported over 120 objects; any change to
    // progressstep's stepping shows up here first.
    EXPECT_EQ(progress, QStringList({"progress 1", "progress 2", "progress 3", "progress 4", "progress 0",
                                     "progress 16", "progress 58"}));
    EXPECT_EQ(core->db().files().RecordCount(), 120);
    // There is no registry stage, so the object total is exactly the 120 files.
    EXPECT_EQ(core->ops().gobjectcount, 120);
}

TEST_F(TCommandFixture, StoppingDuringTheFileStageLeavesCreatedAtZero) {
    for (int i = 0; i < 300; ++i)
        put(QString("f%1").arg(i), QByteArray(20000, 'x'));
    start();
    struct TRegistry : TRegistryStages {
        int runs = 0;
        void newregdbthreadExecute(TTessora&) override { ++runs; }
        void verifyregthreadExecute(TTessora&, TRegistryResult&) override {}
    } registry;
    core->registry = &registry;
    // Stop as soon as the stage shows its first object
    struct TStopper : TRecordingProgress {
        TOperationControl* ops = nullptr;
        void setStatus(const QString& t) override {
            TRecordingProgress::setStatus(t);
            if (t == "Collecting file data..." && ops)
                ops->stopbtnClick();
        }
    };
    TStopper stopper;
    TTessora stopping(home, *qs, messages, stopper);
    // The fixture's core is released before the second core, whose view is the stopper, runs the
    // command.
    core.reset();
    ASSERT_EQ(stopping.FormShow({}), TTessora::TStartup::Ready);
    stopping.registry = &registry;
    stopper.ops = &stopping.ops();
    ASSERT_EQ(buildnewdbbtnClick(stopping, true), TSnapshotOutcome::Stopped);
    double created = -1, verify = -1;
    stopping.db().getdbinfo(created, verify);
    // created stays at the zero written before the stages, so the stopped run leaves no baseline.
    EXPECT_EQ(created, 0);
    EXPECT_LT(stopping.db().files().RecordCount(), 300);
    // After a stop in the file stage, the registry stage never runs.
    EXPECT_EQ(registry.runs, 0);
    EXPECT_FALSE(stopping.statusPanel().verifybtnEnabled);
    const QStringList lines = stopping.log().lines();
    EXPECT_TRUE(lines.last().endsWith("New Snapshot: Snapshot creation aborted."));
    EXPECT_TRUE(stopper.calls.contains("status Create New Snapshot Aborted."));
}
