#include "platform/winereg/WineRegParser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A first line no registry file has, which must never be shown anywhere.
const QByteArray kSecret = "root:$y$j9T$secretsecret:19000:0:99999:7:::\n";

struct RegFileRead : ::testing::Test {
    QTemporaryDir folder;
    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    void write(const char* name, const QByteArray& bytes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Loads the file, keeping every message the sink got.
    TRegFileLoad load(const QString& file, QStringList& messages, const TRegReadLimits& limits = {}) {
        TRegArch arch = TRegArch::unknown;
        return loadwineregistryfile(
            file, [&](const TRegParseError& e) { messages << e.message(); }, arch, limits);
    }
};

// Whatever a hive's name leads to, only a regular registry file within the limit is read; the
// others are refused at once, and nothing of what they hold reaches a message. (A FIFO with no
// writer would hold a plain read for ever; /dev/zero would fill memory.)
TEST_F(RegFileRead, RefusesAnythingButARegularRegistryFile) {
    write("secret", kSecret);
    ASSERT_EQ(::chmod(QFile::encodeName(path("secret")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("secret"), path("link-a")));
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, path("link-b")));
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    write("garbage", kSecret + "WINE REGISTRY Version 2\n[A]\n");
    write("empty", "");
    write("large", "WINE REGISTRY Version 2\n[A]\n" + QByteArray(4096, ';') + "\n");
    struct TCase {
        QString file;
        QString reason;
        qint64 maxsize = kDefaultMaxRegistryFileSize;
    };
    const TCase cases[] = {
        {path("fifo"), u"is a FIFO, not a regular file"_s},
        {u"/dev/zero"_s, u"is a character device, not a regular file"_s},
        {path("link-b"), u"is a symbolic link, not a regular file"_s},
        {path("link-a"), u"is a symbolic link, not a regular file"_s},
        {path("folder"), u"is a folder, not a regular file"_s},
        {path("garbage"), u"is not a registry file"_s},
        {path("empty"), u"is not a registry file"_s},
        {path("large"), u"is larger than the limit of 1024 bytes"_s, 1024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QStringList messages;
        TRegReadLimits limits;
        limits.maxsize = c.maxsize;
        const TRegFileLoad loaded = load(c.file, messages, limits);
        EXPECT_EQ(loaded.state, TRegFileState::refused);
        EXPECT_EQ(loaded.reason, c.reason);
        EXPECT_TRUE(loaded.hive.root->subkeys().empty());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith(c.file + u":"_s)) << messages[0].toStdString();
        EXPECT_FALSE(messages[0].contains(u"$y$j9T"_s)) << messages[0].toStdString();
        EXPECT_FALSE(messages[0].contains(u"root:"_s)) << messages[0].toStdString();
    }

    QStringList messages;
    const TRegFileLoad missing = load(path("nothing.reg"), messages);
    EXPECT_EQ(missing.state, TRegFileState::missing);
    EXPECT_TRUE(messages.isEmpty());
    // The limit is the file's size: a file of exactly that size is read.
    TRegReadLimits exact;
    exact.maxsize = QFileInfo(path("large")).size();
    EXPECT_EQ(load(path("large"), messages, exact).state, TRegFileState::read);
}

// A damaged line names the file, the line and what is wrong, never the line's text.
TEST_F(RegFileRead, DamagedLinesAreReportedWithoutTheirText) {
    write("user.reg", "WINE REGISTRY Version 2\n[A]\n" + kSecret + "\"v\"=dword:1\n");
    QStringList messages;
    const TRegFileLoad loaded = load(path("user.reg"), messages);
    EXPECT_EQ(loaded.state, TRegFileState::read);
    EXPECT_NE(loaded.hive.root->subkey(u"A")->value(u"v"), nullptr);
    EXPECT_EQ(messages, QStringList{path("user.reg") + u":3: Unrecognized input"_s});
}

// A stop is seen while the file is read and while it is parsed: the load ends as stopped with an
// empty hive, whatever it had read.
TEST_F(RegFileRead, AStopEndsTheRead) {
    QByteArray body = "WINE REGISTRY Version 2\n";
    for (int k = 0; k < 20000; ++k)
        body += "[K" + QByteArray::number(k) + "]\n\"v\"=dword:1\n";
    write("system.reg", body);
    for (const int askedbeforestop : {0, 1, 3}) {
        SCOPED_TRACE(askedbeforestop);
        int asked = 0;
        TRegReadLimits limits;
        limits.stopped = [&] { return asked++ >= askedbeforestop; };
        QStringList messages;
        const TRegFileLoad loaded = load(path("system.reg"), messages, limits);
        EXPECT_EQ(loaded.state, TRegFileState::stopped);
        EXPECT_TRUE(loaded.hive.root->subkeys().empty());
        EXPECT_TRUE(messages.isEmpty());
    }
}

} // namespace
