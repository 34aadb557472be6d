#include "platform/filecopy/TFileCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessora::platform;

namespace {

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray get(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(FileCopy, ReplacesTheTargetWholeAndReportsProgress) {
    QTemporaryDir dir;
    const QByteArray big(3 * 1024 * 1024 + 17, 'x');
    put(dir.filePath("a"), big);
    put(dir.filePath("b"), "old target");
    std::int64_t last = 0;
    EXPECT_EQ(copyFileReplacing(dir.filePath("a"), dir.filePath("b"),
                                [&](std::int64_t done, std::int64_t total) {
                                    EXPECT_EQ(total, big.size());
                                    EXPECT_GT(done, last);
                                    last = done;
                                }),
              0);
    EXPECT_EQ(last, big.size());
    EXPECT_EQ(get(dir.filePath("b")), big);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left
}

TEST(FileCopy, AFailedCopyLeavesTheTargetAsItWas) {
    QTemporaryDir dir;
    put(dir.filePath("target"), "keep me");
    EXPECT_EQ(copyFileReplacing(dir.filePath("no-such-file"), dir.filePath("target")), ENOENT);
    EXPECT_EQ(copyFileReplacing(dir.path(), dir.filePath("target")), EINVAL); // a folder is no file
    EXPECT_NE(copyFileReplacing(dir.filePath("target"), dir.filePath("missing-folder/x")), 0);
    EXPECT_EQ(get(dir.filePath("target")), "keep me");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
