/*
 * Exercises TSafeFolder on real files under a fresh temporary root that holds "home", the folder
 * written into, and "outside", which holds a secret file that planted links point to. The
 * fixture's helpers read contents, read modes without following links, and count entries, so a
 * leftover temporary file shows up. Each refusal case checks the errno carried by ESafeWrite, and
 * the test then checks that the secret, the links and the folders are unchanged.
 */
#include "platform/safewrite/TSafeFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace tessora::platform;

namespace {

struct SafeFolder : ::testing::Test {
    fs::path root;
    fs::path home;    // the folder written into
    fs::path outside; // where planted links point

    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the
        // root path.
        std::string pattern = (fs::temp_directory_path() / "safefolder_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        home = root / "home";
        outside = root / "outside";
        fs::create_directories(home);
        fs::create_directories(outside);
        put(outside / "secret", "secret bytes");
    }
    void TearDown() override { fs::remove_all(root); }

    static void put(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string get(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened yields "<missing>", which no test writes, so a missing file
        // never matches an expected content.
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
    }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        // lstat reports a link's own mode, and the 07777 mask keeps the permission, set-id and
        // sticky bits but drops the file type.
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // The names in a folder, hidden ones included (a temporary file left behind shows here).
    static std::size_t entries(const fs::path& p) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
    }
};

// Returns the errno of a thrown ESafeWrite, or 0 when nothing was thrown, which no case expects;
// every message must also be non-empty.
int errorOf(const std::function<void()>& write) {
    try {
        write();
    } catch (const ESafeWrite& e) {
        EXPECT_NE(std::string(e.what()), "");
        return e.error();
    }
    return 0;
}

} // namespace

TEST_F(SafeFolder, ReplacesTheFileWholeWithItsModeWhateverTheUmask) {
    put(home / "page.html", "old");
    ::chmod((home / "page.html").c_str(), 0644);
    // Each umask, from none to 077, must still leave the requested modes: the default 0600 and an
    // explicit 0640.
    for (const mode_t umask : {mode_t(0), mode_t(022), mode_t(077)}) {
        const mode_t before = ::umask(umask);
        TSafeFolder(home.string()).write("page.html", "new page");
        // The doubled trailing slash must still open the same folder.
        TSafeFolder(home.string() + "//").write("other", "x", 0640);
        ::umask(before);
        EXPECT_EQ(get(home / "page.html"), "new page");
        EXPECT_EQ(modeOf(home / "page.html"), 0600u) << umask;
        EXPECT_EQ(modeOf(home / "other"), 0640u) << umask;
    }
    // Only page.html and other remain after three rounds of rewrites.
    EXPECT_EQ(entries(home), 2u); // no temporary file left
}

TEST_F(SafeFolder, TheSubfolderIsCreatedOrMadePrivate) {
    const TSafeFolder folder(home.string());
    // With umask 0 no bits are removed at creation, so the 0700 and 0600 checked below come from
    // the explicit modes.
    const mode_t before = ::umask(0);
    folder.subfolder("report").write("index.html", "page");
    ::umask(before);
    EXPECT_EQ(modeOf(home / "report"), 0700u);
    EXPECT_EQ(modeOf(home / "report" / "index.html"), 0600u);
    fs::create_directories(home / "old");
    ::chmod((home / "old").c_str(), 0755);
    // An existing 0755 folder is reused and tightened to 0700 by the call alone, without any file
    // being written into it.
    folder.subfolder("old");
    EXPECT_EQ(modeOf(home / "old"), 0700u);
}

TEST_F(SafeFolder, PlantedLinksAndOddTargetsAreRefusedAndLeftAsTheyWere) {
    // Six entries are planted: two links to files (one of them dangling), a folder, a FIFO, a link
    // to a folder and a plain file.
    fs::create_symlink(outside / "secret", home / "to-secret");
    fs::create_symlink(outside / "not-yet", home / "dangling");
    fs::create_directories(home / "a-folder");
    ASSERT_EQ(::mkfifo((home / "a-fifo").c_str(), 0600), 0);
    fs::create_directory_symlink(outside, home / "linked-folder");
    put(home / "a-file", "a file");
    const TSafeFolder folder(home.string());
    const struct {
        const char* what;
        std::function<void()> write;
        int error;
    } cases[] = {
        {"a link to a file", [&] { folder.write("to-secret", "planted"); }, ELOOP},
        {"a dangling link", [&] { folder.write("dangling", "planted"); }, ELOOP},
        {"a folder", [&] { folder.write("a-folder", "planted"); }, EEXIST},
        {"a FIFO", [&] { folder.write("a-fifo", "planted"); }, EEXIST},
        {"a linked folder", [&] { TSafeFolder((home / "linked-folder").string()); }, ELOOP},
        {"a linked subfolder", [&] { folder.subfolder("linked-folder"); }, ELOOP},
        {"a file as a folder", [&] { TSafeFolder((home / "a-file").string()); }, ENOTDIR},
        {"a file as a subfolder", [&] { folder.subfolder("a-file"); }, ENOTDIR},
        {"a path as a name", [&] { folder.write("sub/x", "planted"); }, EINVAL},
        {"the parent as a name", [&] { folder.subfolder(".."); }, EINVAL},
    };
    // Each case must throw ESafeWrite with its own errno, and the label tells which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.write), c.error) << c.what;
    // The secret's bytes and the link to it are untouched, and the dangling link's target was
    // never created.
    EXPECT_EQ(get(outside / "secret"), "secret bytes");
    EXPECT_EQ(fs::read_symlink(home / "to-secret"), outside / "secret");
    EXPECT_FALSE(fs::exists(outside / "not-yet"));
    // outside still holds only the secret file.
    EXPECT_EQ(entries(outside), 1u);
    // The six planted entries and nothing else remain, so no refused write left a temporary file.
    EXPECT_EQ(entries(home), 6u); // nothing added, nothing left behind
}

TEST_F(SafeFolder, AFolderOfAnotherUserIsRefused) {
    fs::path foreign = "/"; // root's: another user's unless this is root
    // Only root can give a folder to another user, so the foreign folder is built only when
    // running as root.
    if (::geteuid() == 0) {
        foreign = root / "foreign";
        fs::create_directories(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(errorOf([&] { TSafeFolder(foreign.string()); }), EPERM);
    if (::geteuid() == 0) {
        // home is given to another user and root to root, so opening root passes and the subfolder
        // call must refuse home.
        ASSERT_EQ(::chown((root / "home").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
        EXPECT_EQ(errorOf([&] { TSafeFolder(root.string()).subfolder("home"); }), EPERM);
        // The refusal came before anything was created in home.
        EXPECT_EQ(entries(home), 0u);
    }
}

TEST_F(SafeFolder, AFailedFillLeavesTheTargetAndNoTemporaryFile) {
    put(home / "db", "the database");
    const TSafeFolder folder(home.string());
    EXPECT_THROW(folder.write("db",
                              [](int fd) {
                                  // Part of the bytes reach the temporary file before the filler
                                  // throws, to show that a partial write never replaces db.
                                  writeAll(fd, "half", "db");
                                  throw ESafeWrite(EIO, "the source broke off");
                              }),
                 ESafeWrite);
    EXPECT_EQ(get(home / "db"), "the database");
    // Only db remains, so the temporary file was removed.
    EXPECT_EQ(entries(home), 1u);
}

TEST(SplitPath, FolderAndName) {
    EXPECT_EQ(splitPath("/a/b/c.crv"), std::make_pair(std::string("/a/b"), std::string("c.crv")));
    EXPECT_EQ(splitPath("/c.crv"), std::make_pair(std::string("/"), std::string("c.crv")));
    EXPECT_EQ(splitPath("c.crv"), std::make_pair(std::string("."), std::string("c.crv")));
    // A trailing slash leaves no name, which splitPath refuses.
    EXPECT_THROW(splitPath("/a/b/"), ESafeWrite);
}
