/*
 * Tests of the verify command. pieces renders one file comparison through comparefile and
 * writeFiles, to check the files page text without a full run. The fixture takes a snapshot of the
 * test tree, changes the tree, and then runs verifybtnClick unattended. The cases cover an
 * unchanged system, and changed, new, missing and filtered files. They also cover a stop that must
 * leave the last report and stamp alone, and new files under deep or over-long paths with a low
 * open-file limit. The last case is a folder that cannot be listed once the read capabilities are
 * dropped.
 */
#include "snapshot/TSnapshotCommand.h"
#include "tests/support/TCommandTestUtil.h"
#include "verify/TFileVerifyStage.h"
#include "verify/TVerifyCommand.h"

#include "report/TReportPages.h"
#include "scan/FileFacts.h"

#include <fcntl.h>
#include <sys/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

// A file that cannot be opened reads as "<missing>", so a comparison with expected bytes fails
// visibly instead of matching an empty page.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Sets both the access and the modification time to when, and fails the test if utime fails.
void setMtime(const QString& path, time_t when) {
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(path.toUtf8().constData(), &times), 0);
}

// What the files page shows for one file compared with its record (none: a new file), between the
// page's heading and its tail; empty when nothing differs.
QByteArray pieces(const QString& path, const std::optional<TFileRecord>& stored, const tfinfo& now) {
    // comparefile yields nothing when no field differs, and then the page is not rendered at all.
    const std::optional<TFileChange> change = comparefile(path, stored, now);
    if (!change)
        return {};
    TFilesResult files;
    files.changes.push_back(*change);
    TReportPages pages;
    pages.writeFiles(files);
    const QByteArray head = TReportPages::filesPageHead() + "<h3>Files Report</h3>\r\n";
    const QByteArray tail = "<hr></body></html>";
    EXPECT_TRUE(pages.filesreport.startsWith(head) && pages.filesreport.endsWith(tail));
    // The head is the page head plus the heading, and the tail is the 18 bytes of
    // "<hr></body></html>"; what lies between is the one block.
    return pages.filesreport.mid(head.size(), pages.filesreport.size() - head.size() - tail.size());
}

struct VerifyFixture : TCommandFixture {
    void snapshot() {
        start();
        ASSERT_EQ(buildnewdbbtnClick(*core, true), TSnapshotOutcome::Completed);
    }
    QByteArray filesPage() const { return fileBytes(home + "report/files.html"); }
    QByteArray body() const { // the files page between its heading and its tail
        const QByteArray page = filesPage();
        const QByteArray head = TReportPages::filesPageHead() + "<h3>Files Report</h3>\r\n";
        EXPECT_TRUE(page.startsWith(head));
        EXPECT_TRUE(page.endsWith("<hr></body></html>"));
        // 18 is the length of the tail "<hr></body></html>".
        return page.mid(head.size(), page.size() - head.size() - 18);
    }
};

} // namespace

TEST(VerifyPieces, TimeSizeSignatureAndContents) {
    // The stored time 46000.5 ends in half a day, which the live fileage gives as 43,200,000
    // milliseconds, so the two times match and only the other fields decide.
    TFileRecord stored{"H", 46000.5, 100, false, QString(64, 'A')};
    tfinfo same;
    same.fileage = {46000, 43200000};
    same.filesize = 100;
    same.hash = std::string(64, 'A');
    EXPECT_EQ(pieces("/x/a", stored, same), QByteArray());

    // Size and hash both differ: the size shows Was and Now with the difference, +10 bytes for 100
    // to 110, and the contents item has no Was or Now.
    tfinfo grown = same;
    grown.filesize = 110;
    grown.hash = std::string(64, 'B');
    EXPECT_EQ(
        pieces("/x/a", stored, grown),
        "<b>/x/a</b>\r\n<ul>\r\n<li>File size</li>\r\n<ul><li>Was \"100\"</li></ul><ul><li>Now \"110\" (+10 "
        "bytes)</li></ul><li>File contents</li>\r\n</ul>\r\n");
    tfinfo shrunk = same;
    shrunk.filesize = 90;
    EXPECT_TRUE(pieces("/x/a", stored, shrunk).contains("<ul><li>Now \"90\" (-10 bytes)</li></ul>"));

    // Only the signature differs here, and the path's <, > and & are escaped in the heading.
    tfinfo signedNow = same;
    signedNow.signed_ = true;
    EXPECT_EQ(pieces("/x/<b>&", stored, signedNow),
              "<b>/x/&lt;b&gt;&amp;</b>\r\n<ul>\r\n<li>Digital signature</li>\r\n<ul><li>Was \"not "
              "signed\"</li></ul>"
              "<ul><li>Now \"signed\"</li></ul></ul>\r\n");
    // No stored record means a new file; the script tags in the path come out escaped.
    EXPECT_EQ(pieces("/x/<script>alert(1)</script>", std::nullopt, same),
              "<b>/x/&lt;script&gt;alert(1)&lt;/script&gt;</b>\r\n<ul><li>New file</li></ul>\r\n");
}

TEST_F(VerifyFixture, AnUnchangedSystemReportsNoChanges) {
    put("a", "alpha");
    put("sub/b", "beta");
    snapshot();
    const TVerifyOutcome out = verifybtnClick(*core, true);
    EXPECT_EQ(out.result, TVerifyOutcome::TResult::Completed);
    EXPECT_EQ(out.filechanges, 0u);
    EXPECT_EQ(out.missingfiles, 0);
    EXPECT_EQ(body(), "No changes detected.\r\n");
    const QByteArray index = fileBytes(home + "report/index.html");
    EXPECT_TRUE(index.contains("Files Report</a> (0 changes)"));
    EXPECT_FALSE(index.contains("missing"));
    EXPECT_TRUE(index.endsWith("</body>\r\n</html>"));
    EXPECT_TRUE(fileBytes(home + "report/logo.png").startsWith("\x89PNG"));
    double c = 0, v = 0;
    core->db().getdbinfo(c, v);
    EXPECT_GT(v, 0);
    const QStringList lines = logBodies().filter("Verify Snapshot");
    // The first three log lines of the section come in this order, and the fourth carries the
    // duration.
    EXPECT_EQ(lines.mid(0, 3), QStringList({"Verify Snapshot: Initializing Snapshot.",
                                            "Verify Snapshot: Verifying Files Snapshot.",
                                            "Verify Snapshot: Verifying Registry Snapshot."}));
    EXPECT_TRUE(lines[3].startsWith("Verify Snapshot: Verify completed in "));
}

// Only timeonly's modification time changes, and the page shows it as "Creation date" with both
// stamps.
TEST_F(VerifyFixture, ChangesNewFilesMissingFilesAndFilters) {
    put("same", "same");
    put("timeonly", "t");
    put("grows", "0123456789");
    put("gone", "bye");
    setMtime(tree + "timeonly", 1700000000);
    snapshot();
    setMtime(tree + "timeonly", 1700000100);
    put("grows", "01234567890123456789");
    QFile::remove(tree + "gone");
    put("new<&>\"'.txt", "new");
    // The folder filter is set only after the snapshot. Because loadoptions rebuilds the options
    // from the settings, drives is pointed back at the test tree afterwards.
    qs->setValue("Filters/Folders/count", 1);
    qs->setValue("Filters/Folders/0", "filtered");
    core->options() = core->settings().loadoptions();
    core->options().drives = QStringList{tree};
    // A file below the filtered folder must appear nowhere on the page.
    put("filtered/unseen", "x");

    const TVerifyOutcome out = verifybtnClick(*core, true);
    ASSERT_EQ(out.result, TVerifyOutcome::TResult::Completed);
    // Three changes: timeonly, grows and the new file. The removed "gone" is counted as missing
    // and not in filechanges.
    EXPECT_EQ(out.filechanges, 3u);
    EXPECT_EQ(out.newfiles, 1u);
    EXPECT_EQ(out.missingfiles, 1);
    const QByteArray b = body();
    const QByteArray timePieces =
        "<b>" + (tree + "timeonly").toUtf8() + "</b>\r\n<ul>\r\n<li>Creation date</li>\r\n<ul><li>Was \"" +
        TEventLog::stamp(QDateTime::fromSecsSinceEpoch(1700000000), QLocale::system()).toUtf8() +
        "\"</li></ul><ul><li>Now \"" +
        TEventLog::stamp(QDateTime::fromSecsSinceEpoch(1700000100), QLocale::system()).toUtf8() +
        "\"</li></ul></ul>\r\n";
    EXPECT_TRUE(b.contains(timePieces)) << b.toStdString();
    EXPECT_TRUE(b.contains("<ul><li>Now \"20\" (+10 bytes)</li></ul><li>File contents</li>\r\n"));
    EXPECT_TRUE(b.contains("new&lt;&amp;&gt;&quot;&#39;.txt</b>\r\n<ul><li>New file</li></ul>\r\n"));
    EXPECT_FALSE(b.contains("unseen"));
    EXPECT_FALSE(b.contains("No changes detected."));
    const QByteArray index = fileBytes(home + "report/index.html");
    EXPECT_TRUE(index.contains("Files Report</a> (3 changes)"));
    EXPECT_TRUE(index.contains("<td>Files missing since the snapshot (1)</td></tr>\r\n</table>"));
    EXPECT_TRUE(index.contains("Filters: <b class=\"r\">ON</b>"));
}

TEST_F(VerifyFixture, AStoppedVerificationLeavesTheLastReportAlone) {
    // Two hundred files of 5,000 bytes give the stage enough work for the stop to land while file
    // data is being read.
    for (int i = 0; i < 200; ++i)
        put(QString("f%1").arg(i), QByteArray(5000, 'v'));
    snapshot();
    ASSERT_EQ(verifybtnClick(*core, true).result, TVerifyOutcome::TResult::Completed);
    const QByteArray before = fileBytes(home + "report/index.html");
    put("f0", "changed");
    struct TStopper : TRecordingProgress {
        TOperationControl* ops = nullptr;
        void setStatus(const QString& t) override {
            TRecordingProgress::setStatus(t);
            // The stop is pressed from the progress callback the moment the file-data status is
            // shown.
            if (t == "Verifying file data..." && ops)
                ops->stopbtnClick();
        }
    } stopper;
    // A new core is built with the stopper as its progress, so the ops it stops are those of the
    // run below.
    core->FormClose();
    core.reset();
    TTessora again(home, *qs, messages, stopper);
    ASSERT_EQ(again.FormShow({}), TTessora::TStartup::Ready);
    stopper.ops = &again.ops();
    double c0 = 0, v0 = 0;
    again.db().getdbinfo(c0, v0);
    EXPECT_EQ(verifybtnClick(again, true).result, TVerifyOutcome::TResult::Stopped);
    // The stopped run must leave the index page byte for byte as the first run wrote it, and must
    // leave the verification stamp unchanged.
    EXPECT_EQ(fileBytes(home + "report/index.html"), before);
    double c1 = 0, v1 = 0;
    again.db().getdbinfo(c1, v1);
    EXPECT_EQ(v1, v0);
    EXPECT_TRUE(again.log().lines().filter("Verifying Snapshot Aborted.").size() == 1);
}

namespace {

// Makes depth folders named name, one inside the other, below folder, and the file in the deepest
// one; each folder is made relative to its parent, so the path may pass PATH_MAX. The file's path.
std::string deepFile(const QString& folder, const std::string& name, int depth, const std::string& file) {
    // Each folder is made and opened relative to its parent's descriptor, and the parent is closed
    // once the child is open. At most two descriptors are held, and no full path goes to the
    // kernel. The loop stops at the first failure.
    int fd = ::open(folder.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = folder.toStdString();
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
        path += name + "/";
    }
    // O_EXCL makes the call fail if the file already exists, so a leftover file makes written
    // false.
    const int out = fd < 0 ? -1 : ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = out >= 0 && ::write(out, "new", 3) == 3;
    if (out >= 0)
        ::close(out);
    if (fd >= 0)
        ::close(fd);
    EXPECT_TRUE(written) << "cannot make the deep file below " << folder.toStdString();
    // The returned path is built as a string and may be longer than PATH_MAX.
    return path + file;
}

// Removes a tree whose paths may pass PATH_MAX (rm works relative to each folder).
void removeDeep(const QString& folder) {
    // The folder is quoted for the shell; the test fails if rm returns non-zero.
    EXPECT_EQ(std::system(("rm -rf '" + folder.toStdString() + "'").c_str()), 0);
}

} // namespace

// A new file 1,100 folders down, found under a limit of 256 open files (cron's is 1024), and one
// whose path is 5,000 bytes long: both are reported, nothing is left unread.
TEST_F(VerifyFixture, NewFilesDeepDownAndOnPathsBeyondPathMaxAreReported) {
    put("a", "alpha");
    snapshot();
    // 1,100 levels of "d/" give a path over 2,200 bytes. The second file lies below 25 folders of
    // 199 letters, each 200 bytes with its slash, so its path passes 5,000.
    const std::string deep = deepFile(tree, "d", 1100, "deep-new");
    const std::string longer = deepFile(tree, std::string(199, 'l'), 25, "long-new");
    ASSERT_GE(longer.size(), 5000u);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // The soft limit is 256, or the hard limit when that is lower; it is restored right after the
    // run.
    low.rlim_cur = std::min<rlim_t>(256, old.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const TVerifyOutcome out = verifybtnClick(*core, true);
    ::setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_EQ(out.result, TVerifyOutcome::TResult::Completed);
    EXPECT_EQ(out.newfiles, 2u);
    EXPECT_EQ(out.filechanges, 2u);
    // Both deep files are read as new, and nothing is counted as unreadable.
    EXPECT_EQ(out.unreadable, 0);
    const QByteArray b = body();
    EXPECT_TRUE(
        b.contains("<b>" + QByteArray::fromStdString(deep) + "</b>\r\n<ul><li>New file</li></ul>\r\n"));
    EXPECT_TRUE(
        b.contains("<b>" + QByteArray::fromStdString(longer) + "</b>\r\n<ul><li>New file</li></ul>\r\n"));
    EXPECT_FALSE(fileBytes(home + "report/index.html").contains("could not be read"));
    removeDeep(tree + "d");
    removeDeep(tree + QString(199, 'l'));
}

// What cannot be read is logged with its reason and counted on the index page; the summary and
// the status stay those of the files that were read.
TEST_F(VerifyFixture, EntriesThatCannotBeReadAreCountedOnTheIndexPage) {
    put("a", "alpha");
    put("locked/inside", "i");
    snapshot();
    // Mode 0 leaves the folder unlistable for any process without the read capabilities.
    ASSERT_EQ(::chmod((tree + "locked").toUtf8().constData(), 0), 0);
    TVerifyOutcome out;
    // Without the capabilities that let root read every folder (the stage's threads inherit them).
    std::thread run([&] {
        // Linux capabilities belong to each thread, so they are dropped in a thread of their own;
        // the rest of the test process keeps them.
        cap_t caps = cap_get_proc();
        const cap_value_t dac[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
        // Out of the permitted set too: the stage would raise the read privilege again.
        const bool dropped = caps != nullptr && cap_set_flag(caps, CAP_EFFECTIVE, 2, dac, CAP_CLEAR) == 0 &&
                             cap_set_flag(caps, CAP_PERMITTED, 2, dac, CAP_CLEAR) == 0 &&
                             cap_set_proc(caps) == 0;
        cap_free(caps);
        ASSERT_TRUE(dropped);
        // The command runs inside that thread, so the stage's threads start without the dropped
        // capabilities.
        out = verifybtnClick(*core, true);
    });
    run.join();
    ::chmod((tree + "locked").toUtf8().constData(), 0755);
    EXPECT_EQ(out.result, TVerifyOutcome::TResult::Completed);
    // The locked folder is the one entry that cannot be read, and it is logged with its reason.
    EXPECT_EQ(out.unreadable, 1);
    EXPECT_TRUE(fileBytes(home + "report/index.html")
                    .contains("<td>Entries that could not be read (1)</td></tr>\r\n</table>"));
    EXPECT_TRUE(logBodies().contains("Not Read: " + tree + "locked: could not be listed: Permission denied"));
}
