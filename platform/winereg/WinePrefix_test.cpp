// The reader against a real Wine prefix made by the Wine installed here (skipped without one):
// a fresh prefix reads without an unreadable line, and what Wine's own "reg add" writes is
// read back as the data texts say.
#include "platform/winereg/RegText.h"
#include "platform/winereg/RegWalk.h"
#include "platform/winereg/WineRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// One key of a "reg export" file: its full path and its values as name and data text.
struct TExportedKey {
    QString path;
    std::vector<TRegValueText> values;
};

// Undoes the escapes "reg export" writes in names and strings.
QString unescapeexport(QStringView text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out.append(text[i]);
            continue;
        }
        const QChar next = text[++i];
        out.append(next == u'n'   ? QChar(u'\n')
                   : next == u'r' ? QChar(u'\r')
                   : next == u'0' ? QChar(0)
                                  : next);
    }
    return out;
}

// The data text of one exported value's data, as the reader gives it for the same bytes.
QString exporteddatatext(QStringView data) {
    if (data.startsWith(u'"'))
        return unescapeexport(data.mid(1, data.size() - 2)).section(QChar(0), 0, 0);
    if (data.startsWith(u"dword:"))
        return u"dword:"_s + data.mid(6).toString().toUpper();
    const qsizetype colon = data.indexOf(u':');
    quint32 type = REG_BINARY;
    if (data.startsWith(u"hex("))
        type = data.mid(4, colon - 5).toUInt(nullptr, 16);
    const QByteArray bytes = QByteArray::fromHex(data.mid(colon + 1).toLatin1());
    return regdatatext(type, bytes);
}

std::vector<TExportedKey> readexport(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    const QStringList lines = text.split(u"\r\n"_s);
    std::vector<TExportedKey> keys;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            keys.push_back({line.mid(1, line.size() - 2), {}});
            continue;
        }
        if (keys.empty() || !(line.startsWith(u'"') || line.startsWith(u"@=")))
            continue;
        while (line.endsWith(u'\\') && i + 1 < lines.size())
            line = line.chopped(1) + lines[++i].trimmed();
        qsizetype equals = 1;
        if (line.startsWith(u'"')) {
            for (equals = 1; equals < line.size() && line[equals] != u'"'; ++equals)
                if (line[equals] == u'\\')
                    ++equals;
            ++equals;
        }
        const QString name =
            line.startsWith(u'@') ? QString() : unescapeexport(QStringView(line).mid(1, equals - 2));
        keys.back().values.push_back({name, exporteddatatext(QStringView(line).mid(equals + 1))});
    }
    return keys;
}

class TWinePrefix : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(u"wineboot"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"wineserver"_s).isEmpty())
            GTEST_SKIP() << "no Wine installed";
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(run(u"wineboot"_s, {u"-i"_s}));
        ASSERT_TRUE(settle());
    }
    void TearDown() override {
        if (folder_.isValid())
            run(u"wineserver"_s, {u"-k"_s});
    }

    // Runs a Wine program headless in the prefix; true when it ended with exit code 0.
    bool run(const QString& program, const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.insert(u"WINEPREFIX"_s, folder_.path());
        environment.insert(u"WINEDEBUG"_s, u"-all"_s);
        environment.insert(u"WINEDLLOVERRIDES"_s, u"mscoree,mshtml="_s);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    // Waits until the server has ended, which writes the registry files.
    bool settle() { return run(u"wineserver"_s, {u"-w"_s}); }

    TWineRegistry load(std::vector<TRegParseError>& errors) {
        return TWineRegistry::load(folder_.path(), [&](const TRegParseError& e) { errors.push_back(e); });
    }

    QTemporaryDir folder_;
};

TEST_F(TWinePrefix, ReadsAFreshPrefixAndWhatRegAddWrites) {
    std::vector<TRegParseError> errors;
    {
        const TWineRegistry registry = load(errors);
        EXPECT_TRUE(errors.empty()) << errors.front().message().toStdString();
        const std::vector<TRegKeyEntry> machine =
            enumallkeys(registry, registry.stringtohkey(u"HKEY_LOCAL_MACHINE"));
        EXPECT_GT(machine.size(), 1000u);
        // The 32-bit view of the classes is a link in every 64-bit prefix.
        const TRegKey* hklm = registry.stringtohkey(u"HKEY_LOCAL_MACHINE");
        const TRegKey* wowclasses = registry.openkey(hklm, u"Software\\Wow6432Node\\Classes");
        ASSERT_NE(wowclasses, nullptr);
        EXPECT_EQ(wowclasses, registry.openkey(hklm, u"Software\\Classes\\Wow6432Node"));
        EXPECT_EQ(registry.stringtohkey(u"HKEY_USERS")->subkey(registry.userkeyname()),
                  registry.stringtohkey(u"HKEY_CURRENT_USER"));
    }

    // Every key the files hold, in Wine's order, with the value names and data texts Wine's own
    // "reg export" gives (which also lists the volatile keys Wine makes at run time and never
    // writes to the files).
    const QString exported = QDir(folder_.path()).filePath(u"machine.reg"_s);
    ASSERT_TRUE(run(u"wine"_s, {u"reg"_s, u"export"_s, u"HKLM"_s, exported, u"/y"_s}));
    ASSERT_TRUE(settle());
    {
        const TWineRegistry registry = load(errors);
        std::vector<TExportedKey> wine = readexport(exported);
        std::vector<TExportedKey> mine;
        std::vector<QString> repeated; // link keys met again: Wine lists their targets each time
        for (const TRegKeyEntry& entry :
             enumallkeys(registry, registry.stringtohkey(u"HKEY_LOCAL_MACHINE"))) {
            mine.push_back({u"HKEY_LOCAL_MACHINE"_s + entry.path, regvaluetexts(entry.key)});
            if (entry.repeated)
                repeated.push_back(mine.back().path + u'\\');
        }
        ASSERT_GT(mine.size(), 1000u);
        std::size_t w = 0;
        std::size_t belowrepeated = 0;
        for (const TExportedKey& key : wine)
            belowrepeated += std::any_of(repeated.begin(), repeated.end(),
                                         [&](const QString& link) { return key.path.startsWith(link); });
        for (const TExportedKey& key : mine) {
            while (w < wine.size() && wine[w].path != key.path)
                ++w;
            ASSERT_LT(w, wine.size()) << key.path.toStdString() << " is not where Wine lists it";
            if (std::find(repeated.begin(), repeated.end(), key.path + u'\\') != repeated.end()) {
                ++w; // listed without its target's values
                continue;
            }
            ASSERT_EQ(key.values.size(), wine[w].values.size()) << key.path.toStdString();
            for (std::size_t v = 0; v < key.values.size(); ++v) {
                EXPECT_EQ(key.values[v].name, wine[w].values[v].name) << key.path.toStdString();
                EXPECT_EQ(key.values[v].data, wine[w].values[v].data)
                    << key.path.toStdString() << " " << key.values[v].name.toStdString();
            }
            ++w;
        }
        EXPECT_LT(wine.size() - belowrepeated - mine.size(), 200u); // the volatile keys only
    }

    ASSERT_TRUE(run(u"wine"_s, {u"reg"_s, u"add"_s, u"HKCU\\Software\\Tessora\\A_B"_s, u"/v"_s, u"Count"_s,
                                u"/t"_s, u"REG_DWORD"_s, u"/d"_s, u"31"_s, u"/f"_s}));
    ASSERT_TRUE(run(u"wine"_s, {u"reg"_s, u"add"_s, u"HKCU\\Software\\Tessora\\AB"_s, u"/v"_s, u"Bytes"_s,
                                u"/t"_s, u"REG_BINARY"_s, u"/d"_s, u"0AFF"_s, u"/f"_s}));
    ASSERT_TRUE(run(u"wine"_s, {u"reg"_s, u"add"_s, u"HKCU\\Software\\Tessora"_s, u"/ve"_s, u"/d"_s,
                                u"quote \" and \u00e9"_s, u"/f"_s}));
    ASSERT_TRUE(settle());

    const TWineRegistry registry = load(errors);
    EXPECT_TRUE(errors.empty());
    const std::vector<TRegKeyEntry> entries =
        enumallkeys(registry, registry.stringtohkey(u"HKEY_CURRENT_USER"), u"\\Software\\Tessora");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, u"\\Software\\Tessora\\A_B"_s);
    EXPECT_EQ(entries[1].path, u"\\Software\\Tessora\\AB"_s);
    const std::vector<TRegValueText> count = regvaluetexts(entries[0].key);
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0].name, u"Count"_s);
    EXPECT_EQ(count[0].data, u"dword:0000001F"_s);
    EXPECT_EQ(regvaluetexts(entries[1].key).at(0).data, u"hex:0A,FF"_s);
    const std::vector<TRegValueText> top =
        regvaluetexts(registry.openkey(registry.stringtohkey(u"HKEY_CURRENT_USER"), u"Software\\Tessora"));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].name, QString());
    EXPECT_EQ(top[0].data, u"quote \" and \u00e9"_s);
}

} // namespace
