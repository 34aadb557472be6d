// The registry stages against a real Wine prefix made by the Wine installed here (skipped
// without one): a fresh prefix verified against its own snapshot reports nothing; what Wine's
// own "reg add" and "reg delete" change is reported, each change where it happened, without
// burying it under keys that only look new.
#include "snapshot/TSnapshotCommand.h"
#include "tests/support/TRegistryTestUtil.h"
#include "verify/TVerifyCommand.h"
#include "verify/TWineRegistryStages.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kUser = "HKEY_CURRENT_USER";
const QString kMachine = "HKEY_LOCAL_MACHINE";

QByteArray keynote(const QString& path, const QByteArray& note) {
    return "<b>" + path.toUtf8() + "</b>\r\n<br>\r\n<ul>\r\n<li>" + note + "</li>\r\n</ul>\r\n<br>\r\n";
}

struct WineRegistry : TRegistryFixture {
    TWineRegistryStages stages;

    // Runs a Wine program headless in the prefix; true when it ended with exit code 0.
    bool run(const QString& program, const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("WINEPREFIX", prefix);
        environment.insert("WINEDEBUG", "-all");
        environment.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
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
    bool settle() { return run("wineserver", {"-w"}); }
    bool reg(const QStringList& arguments) { return run("wine", QStringList{"reg"} + arguments); }

    void TearDown() override {
        if (QFile::exists(prefix + "system.reg"))
            run("wineserver", {"-k"});
        TRegistryFixture::TearDown();
    }

    TVerifyOutcome outcome;

    void snapshot() { ASSERT_EQ(buildnewdbbtnClick(*core, true), TSnapshotOutcome::Completed); }
    // The registry page's sections of the two hives.
    std::pair<QByteArray, QByteArray> verify() {
        outcome = verifybtnClick(*core, true);
        EXPECT_EQ(outcome.result, TVerifyOutcome::TResult::Completed);
        QFile saved(home + "report/registry.html");
        EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray page = saved.readAll();
        const qsizetype user = page.indexOf("<b>" + kUser.toUtf8() + "</b>\r\n<ul>\r\n");
        const qsizetype machine = page.indexOf("<b>" + kMachine.toUtf8() + "</b>\r\n<ul>\r\n");
        EXPECT_TRUE(user >= 0 && machine > user);
        return {page.mid(user, machine - user), page.mid(machine, page.size() - 18 - machine)};
    }
};

QByteArray unchanged(const QString& hive) {
    return "<b>" + hive.toUtf8() + "</b>\r\n<ul>\r\n</ul>\r\n<ul><li>No changes detected.</li></ul>\r\n";
}

TEST_F(WineRegistry, WhatRegChangesIsReportedAndNothingElse) {
    if (QStandardPaths::findExecutable("wineboot").isEmpty() ||
        QStandardPaths::findExecutable("wineserver").isEmpty())
        GTEST_SKIP() << "Wine is not installed (wineboot, wineserver)";
    ASSERT_TRUE(run("wineboot", {"-i"}));
    ASSERT_TRUE(settle());

    // The key that will be deleted has no subkeys; the key after it in the listing is where its
    // removal shows.
    const QString deleted = "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    QString follower;
    {
        const TWineRegistry registry = TWineRegistry::load(prefix, [](const TRegParseError&) {});
        const std::vector<TRegKeyEntry> keys = enumallkeys(registry, registry.stringtohkey(kMachine));
        const auto at =
            std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.path == deleted; });
        ASSERT_TRUE(at != keys.end() && at + 1 != keys.end());
        follower = (at + 1)->path;
        ASSERT_FALSE(follower.startsWith(deleted + "\\"));
    }

    sethives({kUser, kMachine});
    start();
    core->registry = &stages;
    snapshot();
    EXPECT_GT(core->db().regkeys().RecordCount(), 1000);
    {
        SCOPED_TRACE("a fresh prefix against its own snapshot");
        const auto [user, machine] = verify();
        EXPECT_EQ(user, unchanged(kUser));
        EXPECT_EQ(machine, unchanged(kMachine));
        EXPECT_EQ(outcome.regchanges, 0u);
    }

    const QString runkey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    ASSERT_TRUE(reg({"add", runkey, "/v", "Agent", "/d", "C:\\agent.exe <quiet>", "/f"}));
    ASSERT_TRUE(reg({"add", "HKCU\\Control Panel\\Desktop", "/v", "DragWidth", "/d", "9", "/f"}));
    ASSERT_TRUE(reg({"delete", "HKCU\\Control Panel\\Desktop", "/v", "DragHeight", "/f"}));
    ASSERT_TRUE(reg({"add", "HKCU\\Software\\Tessora", "/v", "X", "/t", "REG_DWORD", "/d", "31", "/f"}));
    ASSERT_TRUE(reg({"delete", "HKLM" + deleted, "/f"}));
    ASSERT_TRUE(settle());
    {
        SCOPED_TRACE("after reg add and reg delete");
        const auto [user, machine] = verify();
        EXPECT_TRUE(user.contains("<b>\\Software\\Microsoft\\Windows\\CurrentVersion\\Run</b>\r\n<ul>\r\n"
                                  "<li><b>Agent</b></li>\r\n<ul><li>New value</li></ul>\r\n</ul>\r\n"))
            << user.toStdString();
        EXPECT_TRUE(user.contains("<li><b>DragWidth</b></li>\r\n<ul><li>Data has changed</li></ul>\r\n"
                                  "<ul><li>Was \"4\"</li></ul><ul><li>Now \"9\"</li></ul>"));
        EXPECT_TRUE(
            user.contains("<li><b>DragHeight</b></li>\r\n<ul><li>Value removed</li></ul>\r\n</ul>\r\n"));
        EXPECT_TRUE(user.contains(keynote("\\Software\\Tessora", "New Key")));
        EXPECT_EQ(user.count("New Key"), 1);
        EXPECT_FALSE(user.contains("keys removed"));
        // The deleted key shows at the key after it (and its 32-bit view, a link to it, shows no
        // values any more). Wine itself changes a few keys and values of the local machine when it
        // starts again (one key it no longer writes, a few values): those are reported too, but no
        // later key turns into a new one.
        EXPECT_TRUE(machine.contains(keynote(follower, "1 keys removed before this key")))
            << machine.toStdString();
        EXPECT_LE(machine.count("New Key"), 2) << machine.toStdString();
        EXPECT_GE(outcome.regchanges, 6u);
    }

    snapshot();
    {
        SCOPED_TRACE("a changed prefix against its new snapshot");
        const auto [user, machine] = verify();
        EXPECT_EQ(user, unchanged(kUser));
        EXPECT_EQ(machine, unchanged(kMachine));
        EXPECT_EQ(outcome.regchanges, 0u);
    }
}

} // namespace
