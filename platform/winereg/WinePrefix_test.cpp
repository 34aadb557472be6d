// The reader against a real Wine prefix made by the Wine installed here (skipped without one):
// a fresh prefix reads without an unreadable line, and what Wine's own "reg add" writes is
// read back as the data texts say.
#include "RegText.h"
#include "RegWalk.h"
#include "WineRegistry.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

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
