/*
 * Checks the walk on a temporary tree built in SetUp. It compares entry order with a recursive
 * std::filesystem listing and checks each entry's kind and how the drive is written. It also
 * covers unreadable and foreign folders, a very deep tree under a low descriptor limit, and ending
 * the walk by a stop or by the sink. walk and paths collect what the sink receives.
 */
#include "scan/FileWalk.h"

#include "tests/support/SnapshotTestUtil.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace snapshottest;
namespace fs = std::filesystem;

// The sink always accepts, so only control can end the walk early; walkdrive's return value is
// ignored.
std::vector<TWalkEntry> walk(const std::string& drive, const TStageControl* control = nullptr) {
    std::vector<TWalkEntry> entries;
    walkdrive(
        drive,
        [&](TWalkEntry&& entry) {
            entries.push_back(std::move(entry));
            return true;
        },
        control);
    return entries;
}

std::vector<std::string> paths(const std::vector<TWalkEntry>& entries) {
    std::vector<std::string> out;
    for (const TWalkEntry& e : entries)
        out.push_back(e.path);
    return out;
}

// The order the walk promises, made with std::filesystem (which lists in the file system's order
// too): a folder's entries that are not entered, then each subfolder in turn, depth first.
void expectedorder(const std::string& folder, std::vector<std::string>& out) {
    // Subfolders are gathered and recursed into only after the folder's other entries, as the walk
    // promises; the is_symlink check keeps linkdir among the listed entries.
    std::vector<std::string> subfolders;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory() && !e.is_symlink())
            subfolders.push_back(name);
        else
            out.push_back(folder + name);
    }
    for (const std::string& name : subfolders)
        expectedorder(folder + name + "/", out);
}

// The tree every walk test starts from.
class FileWalkTest : public ::testing::Test {
protected:
    // The tree gives 13 listed entries: 9 at the top (six files, two links, a FIFO) and four in
    // sub, its nested folders and .hidden; the empty folder adds none.
    void SetUp() override {
        const std::string& r = dir_.path();
        for (const char* folder : {"sub", "sub/deeper", "sub/deeper/deepest", ".hidden", "empty folder"})
            ASSERT_EQ(::mkdir((r + folder).c_str(), 0755), 0);
        for (const char* file : {"a.txt", "with blank.txt", "<&>\"q.txt", "k\xC3\xA4se.txt", "bad\xFF.txt",
                                 "sub/b.txt", "sub/deeper/c.txt", "sub/deeper/deepest/d.txt", ".hidden/.dot"})
            writefile(r + file, file);
        writefile(r + "zero", "");
        ASSERT_EQ(::symlink((r + "sub").c_str(), (r + "linkdir").c_str()), 0);
        ASSERT_EQ(::symlink("a.txt", (r + "linkfile").c_str()), 0);
        ASSERT_EQ(::mkfifo((r + "fifo").c_str(), 0644), 0);
    }

    TTempDir dir_;
};

TEST_F(FileWalkTest, ListsEveryEntryFilesFirstThenSubfoldersDepthFirst) {
    const std::string& r = dir_.path();
    const std::vector<TWalkEntry> entries = walk(r);

    std::vector<std::string> expected;
    expectedorder(r, expected);
    EXPECT_EQ(paths(entries), expected);

    const std::map<std::string, TEntryKind> kinds = {
        {"a.txt", TEntryKind::File},
        {"with blank.txt", TEntryKind::File},
        {"<&>\"q.txt", TEntryKind::File},
        {"k\xC3\xA4se.txt", TEntryKind::File},
        {"bad\xFF.txt", TEntryKind::File},
        {"zero", TEntryKind::File},
        {"linkdir", TEntryKind::Link}, // listed, never entered
        {"linkfile", TEntryKind::Link},
        {"fifo", TEntryKind::Special},
        {"sub/b.txt", TEntryKind::File},
        {"sub/deeper/c.txt", TEntryKind::File},
        {"sub/deeper/deepest/d.txt", TEntryKind::File},
        {".hidden/.dot", TEntryKind::File},
    };
    std::map<std::string, TEntryKind> got;
    for (const TWalkEntry& e : entries)
        got.emplace(e.path.substr(r.size()), e.kind);
    EXPECT_EQ(got, kinds);
}

TEST_F(FileWalkTest, TheDriveIsWrittenWithOneTrailingSlash) {
    EXPECT_EQ(normalizedrive("/"), "/");
    EXPECT_EQ(normalizedrive("//"), "/");
    EXPECT_EQ(normalizedrive("/srv/data"), "/srv/data/");
    EXPECT_EQ(normalizedrive("/srv/data///"), "/srv/data/");

    std::string bare = dir_.path();
    // Drops the temporary folder's trailing slash, so normalizedrive must add it back for the two
    // walks to match.
    bare.pop_back();
    EXPECT_EQ(paths(walk(normalizedrive(bare))), paths(walk(dir_.path())));
    // A drive that is no readable folder gives one Unreadable entry with the reason.
    for (const auto& [drive, error] :
         {std::pair{dir_ / "missing/", ENOENT}, std::pair{dir_ / "a.txt/", ENOTDIR}}) {
        const std::vector<TWalkEntry> entries = walk(drive);
        ASSERT_EQ(entries.size(), 1u) << drive;
        EXPECT_EQ(entries[0].kind, TEntryKind::Unreadable);
        // emitunreadable drops the drive's trailing slash, so the entry's path lacks it.
        EXPECT_EQ(entries[0].path, drive.substr(0, drive.size() - 1));
        EXPECT_EQ(entries[0].error, error);
    }
}

TEST_F(FileWalkTest, AnUnreadableFolderIsListedAsUnreadableAndTheWalkGoesOn) {
    const std::string& r = dir_.path();
    ASSERT_EQ(::mkdir((r + "sub/locked").c_str(), 0755), 0);
    writefile(r + "sub/locked/secret.txt", "s");
    ASSERT_EQ(::chmod((r + "sub/locked").c_str(), 0), 0);

    // The walk runs on a thread without the capabilities that let root read every folder.
    std::vector<TWalkEntry> entries;
    // The walk runs on its own thread, so dropping capabilities there leaves the test thread's own
    // unchanged; if dropping fails, entries stay empty and the find below fails.
    std::thread walker([&] {
        if (dropreadcapabilities())
            entries = walk(r);
    });
    walker.join();

    const std::vector<std::string> got = paths(entries);
    EXPECT_EQ(std::count(got.begin(), got.end(), r + "sub/locked/secret.txt"), 0);
    const auto locked = std::find(got.begin(), got.end(), r + "sub/locked");
    ASSERT_NE(locked, got.end());
    EXPECT_EQ(entries[locked - got.begin()].kind, TEntryKind::Unreadable);
    EXPECT_EQ(entries[locked - got.begin()].error, EACCES);
    // Everything after it is still listed.
    EXPECT_EQ(std::count(got.begin(), got.end(), r + "sub/deeper/deepest/d.txt"), 1);
    // The 13 entries of SetUp plus the Unreadable entry for sub/locked.
    EXPECT_EQ(got.size(), 14u);
}

// However deep the tree and however long its paths, the walk lists it whole with a few
// descriptors, and each file entry names its folder, so it can be opened there.
TEST(FileWalkDeep, ADeepTreeIsWalkedWithFewDescriptors) {
    TTempDir dir;
    // 1100 nested folders under a limit of 64 descriptors, far fewer than the depth.
    const std::string bottom = deepfile(dir.path(), "d", 1100, "bottom", "b");
    const TLowFileLimit limit(64);
    std::vector<TWalkEntry> entries = walk(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, bottom);
    EXPECT_EQ(entries[0].kind, TEntryKind::File);
    // Each level adds "d/" (2 bytes) and the file name "bottom" adds 6.
    EXPECT_EQ(entries[0].path.size(), dir.path().size() + 1100 * 2 + 6);
    ASSERT_TRUE(entries[0].folder);
    EXPECT_EQ(entries[0].folder->depth, 1100u);

    // A chain of few descriptors opens the deepest folder, and then its siblings' parents, again.
    TFolderChain chain(4);
    int error = 0;
    const int fd = chain.open(entries[0].folder, error);
    ASSERT_GE(fd, 0) << walkerrortext(error);
    struct stat st;
    ASSERT_EQ(::fstatat(fd, "bottom", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(st.st_ino, entries[0].ino);
    const std::shared_ptr<const TWalkFolder> upper = entries[0].folder->parent->parent;
    ASSERT_GE(chain.open(upper, error), 0) << walkerrortext(error);
    ASSERT_GE(chain.open(entries[0].folder, error), 0) << walkerrortext(error);
}

TEST_F(FileWalkTest, AFolderOfAnotherFileSystemIsListedAndNotEntered) {
    const std::string mountpoint = dir_ / "sub/mounted";
    ASSERT_EQ(::mkdir(mountpoint.c_str(), 0755), 0);
    if (::mount("tessora-test", mountpoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    writefile(mountpoint + "/inside.txt", "i");
    const std::vector<TWalkEntry> entries = walk(dir_.path());
    ::umount2(mountpoint.c_str(), MNT_DETACH);

    std::map<std::string, TEntryKind> got;
    for (const TWalkEntry& e : entries)
        got.emplace(e.path, e.kind);
    ASSERT_EQ(got.count(mountpoint), 1u);
    EXPECT_EQ(got[mountpoint], TEntryKind::ForeignFolder);
    EXPECT_EQ(got.count(mountpoint + "/inside.txt"), 0u);
    // The 13 entries of SetUp plus the ForeignFolder entry for the mount point.
    EXPECT_EQ(got.size(), 14u);
}

TEST_F(FileWalkTest, AStopEndsTheWalkAtOnceAndAPauseHoldsIt) {
    int asked = 0;
    int paused = 0;
    TStageControl control;
    // The first call to stopped is run's own pause point and the next four pass entries, so the
    // sixth call, made for the fifth entry, stops: listed is 4 and waitifpaused is called all 6
    // times.
    control.stopped = [&] { return ++asked > 5; };
    control.waitifpaused = [&] { ++paused; };
    std::size_t listed = 0;
    const bool done = walkdrive(
        dir_.path(),
        [&](TWalkEntry&&) {
            ++listed;
            return true;
        },
        &control);
    EXPECT_FALSE(done);
    EXPECT_EQ(listed, 4u); // asked once before the walk and once before each entry
    EXPECT_EQ(paused, 6);

    // The sink can end it too.
    listed = 0;
    // The sink returns false at its third entry, so three entries arrive and walkdrive returns
    // false.
    EXPECT_FALSE(walkdrive(dir_.path(), [&](TWalkEntry&&) { return ++listed < 3; }));
    EXPECT_EQ(listed, 3u);
}

} // namespace
