/*
 * Tests copyFileReplacing in a temporary folder: a whole copy with progress and a private mode,
 * and failed or refused copies that leave the files as they were.
 */
#include "platform/filecopy/TFileCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tessora::platform;

namespace {

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Yields <missing> for a file that cannot be opened, so a vanished file fails the comparison.
QByteArray get(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns the ESafeWrite errno, or 0 when the copy went through.
int errorOf(const QString& source, const QString& target) {
    try {
        copyFileReplacing(source, target);
    } catch (const ESafeWrite& e) {
        return e.error();
    }
    return 0;
}

} // namespace

TEST(FileCopy, ReplacesTheTargetWholePrivatelyAndReportsProgress) {
    QTemporaryDir dir;
    // More than 3 MiB, so the copy takes several 1 MiB blocks and progress is called more than
    // once.
    const QByteArray big(3 * 1024 * 1024 + 17, 'x');
    put(dir.filePath("a"), big);
    QFile::setPermissions(dir.filePath("a"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    put(dir.filePath("b"), "old target");
    std::int64_t last = 0;
    copyFileReplacing(dir.filePath("a"), dir.filePath("b"), [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, big.size());
        EXPECT_GT(done, last);
        last = done;
    });
    EXPECT_EQ(last, big.size());
    EXPECT_EQ(get(dir.filePath("b")), big);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("b")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);                                        // not the source's 0604
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left
}

TEST(FileCopy, AFailedOrRefusedCopyLeavesTheTargetAsItWas) {
    QTemporaryDir dir;
    put(dir.filePath("target"), "keep me");
    put(dir.filePath("secret"), "secret");
    QFile::link(dir.filePath("secret"), dir.filePath("link"));
    // A missing source, a folder as source, a missing target folder and a link as target each fail
    // with their own errno.
    EXPECT_EQ(errorOf(dir.filePath("no-such-file"), dir.filePath("target")), ENOENT);
    EXPECT_EQ(errorOf(dir.path(), dir.filePath("target")), EINVAL); // a folder is no file
    EXPECT_EQ(errorOf(dir.filePath("target"), dir.filePath("missing-folder/x")), ENOENT);
    EXPECT_EQ(errorOf(dir.filePath("target"), dir.filePath("link")), ELOOP); // a planted link
    EXPECT_EQ(get(dir.filePath("target")), "keep me");
    EXPECT_EQ(get(dir.filePath("secret")), "secret");
    // Only target, secret and link are left: no failure left a temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}
