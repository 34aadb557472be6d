#include "scan/FileWalk.h"

#include "tests/support/SnapshotTestUtil.h"

#include <gtest/gtest.h>

#include <sys/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

namespace {

using namespace snapshottest;
namespace fs = std::filesystem;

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
    bare.pop_back();
    EXPECT_EQ(paths(walk(normalizedrive(bare))), paths(walk(dir_.path())));
    EXPECT_TRUE(walk(dir_ / "missing/").empty());
    EXPECT_TRUE(walk(dir_ / "a.txt/").empty());
}

TEST_F(FileWalkTest, UnreadableFoldersArePassedOverSilently) {
    const std::string& r = dir_.path();
    ASSERT_EQ(::mkdir((r + "sub/locked").c_str(), 0755), 0);
    writefile(r + "sub/locked/secret.txt", "s");
    ASSERT_EQ(::chmod((r + "sub/locked").c_str(), 0), 0);

    // The walk runs on a thread without the capabilities that let root read every folder
    // (capabilities belong to a thread on Linux, so the rest of the process keeps them).
    std::vector<TWalkEntry> entries;
    std::string failure;
    std::thread walker([&] {
        cap_t caps = cap_get_proc();
        const cap_value_t dac[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
        if (caps == nullptr || cap_set_flag(caps, CAP_EFFECTIVE, 2, dac, CAP_CLEAR) != 0 ||
            cap_set_proc(caps) != 0)
            failure = "cannot drop the capabilities";
        cap_free(caps);
        entries = walk(r);
    });
    walker.join();
    ASSERT_TRUE(failure.empty()) << failure;

    const std::vector<std::string> got = paths(entries);
    EXPECT_EQ(std::count(got.begin(), got.end(), r + "sub/locked/secret.txt"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), r + "sub/locked"), 0);
    // Everything after it is still listed.
    EXPECT_EQ(std::count(got.begin(), got.end(), r + "sub/deeper/deepest/d.txt"), 1);
    EXPECT_EQ(got.size(), 13u);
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
    EXPECT_EQ(got.size(), 14u);
}

TEST_F(FileWalkTest, AStopEndsTheWalkAtOnceAndAPauseHoldsIt) {
    int asked = 0;
    int paused = 0;
    TStageControl control;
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
    EXPECT_FALSE(walkdrive(dir_.path(), [&](TWalkEntry&&) { return ++listed < 3; }));
    EXPECT_EQ(listed, 3u);
}

} // namespace
