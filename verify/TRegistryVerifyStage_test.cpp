#include "report/TReportPages.h"
#include "snapshot/TSnapshotCommand.h"
#include "tests/support/TRegistryTestUtil.h"
#include "verify/TRegistryVerifyStage.h"
#include "verify/TVerifyCommand.h"
#include "verify/TWineRegistryStages.h"

#include <sys/stat.h>

namespace {

QByteArray section(const QByteArray& hive, const QByteArray& items, bool changed) {
    return "<b>" + hive + "</b>\r\n<ul>\r\n" + items + "</ul>\r\n" +
           (changed ? QByteArray() : QByteArray("<ul><li>No changes detected.</li></ul>\r\n"));
}

QByteArray note(const QByteArray& text) {
    return "<br>\r\n<ul>\r\n<li>" + text + "</li>\r\n</ul>\r\n<br>\r\n";
}

QByteArray keynote(const QByteArray& path, const QByteArray& text) {
    return "<b>" + path + "</b>\r\n" + note(text);
}

QByteArray removedvalues(const QList<QByteArray>& names) {
    QByteArray items;
    for (const QByteArray& name : names)
        items += "<li><b>" + name + "</b></li>\r\n<ul><li>Value removed</li></ul>\r\n";
    return "<b>Values of removed keys</b>\r\n<ul>\r\n" + items + "</ul>\r\n";
}

const QByteArray kMachine = R"([Software\\Vendor] 1700000000
"Version"="1.0"
)";

struct RegistryVerify : TRegistryFixture {
    TWineRegistryStages stages;
    TVerifyOutcome outcome;

    QByteArray registryPage() const {
        QFile saved(home + "report/registry.html");
        EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
        return saved.readAll();
    }

    void snapshotwith(const QStringList& hives) {
        sethives(hives);
        start();
        core->registry = &stages;
        ASSERT_EQ(buildnewdbbtnClick(*core, true), TSnapshotOutcome::Completed);
    }
    // The registry page between its heading and its tail.
    QByteArray verify() {
        outcome = verifybtnClick(*core, true);
        EXPECT_EQ(outcome.result, TVerifyOutcome::TResult::Completed);
        const QByteArray page = registryPage();
        const QByteArray head = TReportPages::registryPageHead() + "<h3>Registry Report</h3>\r\n";
        EXPECT_TRUE(page.startsWith(head));
        EXPECT_TRUE(page.endsWith("<hr></body></html>"));
        return page.mid(head.size(), page.size() - head.size() - 18);
    }
};

} // namespace

TEST_F(RegistryVerify, AnUnchangedRegistryReportsNothing) {
    writereg("user.reg", R"([Software\\Alpha] 1700000000
@="default"
"Count"=dword:0000001f
[Software\\Alpha\\Sub] 1700000000
"Bytes"=hex:0a,ff
)");
    writereg("system.reg", kMachine);
    writereg("userdef.reg", "");
    snapshotwith({"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"});
    EXPECT_EQ(verify(), section("HKEY_CURRENT_USER", "", false) + section("HKEY_LOCAL_MACHINE", "", false) +
                            section("HKEY_USERS", "", false));
    EXPECT_EQ(outcome.regchanges, 0u);
    EXPECT_EQ(outcome.regchanges, 0u);
}

// Changed, new and removed values, a new key, the default value, escaping, and the grouping: one
// block per key, its values up to the last changed or new one, then its removed values.
TEST_F(RegistryVerify, ValuesAndKeysChangedSinceTheSnapshot) {
    writereg("user.reg", R"([Aardvark] 1700000000
"Nose"="long"
[Software\\A<b>&c] 1700000000
"x<y"="a&b"
[Software\\Alpha] 1700000000
@="default text"
"Count"=dword:0000001f
"Bytes"=hex:0a,ff
[Software\\Alpha\\Sub] 1700000000
"Name"="value"
[Software\\Beta] 1700000000
"Path"=str(2):"%SystemRoot%\\x"
)");
    writereg("system.reg", kMachine);
    snapshotwith({"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"});
    writereg("user.reg", R"([Aardvark] 1700000000
"Nose"="long"
[Software\\A<b>&c] 1700000000
"x<y"="a&b&\"q\""
[Software\\Alpha] 1700000000
@="new <text>"
"Count"=dword:00000020
"Bytes"=hex:0a,ff
[Software\\Alpha\\New] 1700000000
"N"="1"
[Software\\Alpha\\Sub] 1700000000
"Zed"="new"
"Name"="value"
[Software\\Beta] 1700000000
)");
    const QByteArray user =
        "<b>\\Software\\A&lt;b&gt;&amp;c</b>\r\n<ul>\r\n<li><b>x&lt;y</b></li>\r\n"
        "<ul><li>Data has changed</li></ul>\r\n<ul><li>Was \"a&amp;b\"</li></ul>"
        "<ul><li>Now \"a&amp;b&amp;&quot;q&quot;\"</li></ul></ul>\r\n"
        "<b>\\Software\\Alpha</b>\r\n<ul>\r\n<li><b>[Default]</b></li>\r\n"
        "<ul><li>Data has changed</li></ul>\r\n<ul><li>Was \"default text\"</li></ul>"
        "<ul><li>Now \"new &lt;text&gt;\"</li></ul><li><b>Bytes</b></li>\r\n<li><b>Count</b></li>\r\n"
        "<ul><li>Data has changed</li></ul>\r\n<ul><li>Was \"dword:0000001F\"</li></ul>"
        "<ul><li>Now \"dword:00000020\"</li></ul></ul>\r\n" +
        keynote("\\Software\\Alpha\\New", "New Key") +
        "<b>\\Software\\Alpha\\Sub</b>\r\n<ul>\r\n<li><b>Name</b></li>\r\n<li><b>Zed</b></li>\r\n"
        "<ul><li>New value</li></ul>\r\n</ul>\r\n"
        "<b>\\Software\\Beta</b>\r\n<ul>\r\n<li><b>Path</b></li>\r\n<ul><li>Value "
        "removed</li></ul>\r\n</ul>\r\n";
    EXPECT_EQ(verify(), section("HKEY_CURRENT_USER", user, true) + section("HKEY_LOCAL_MACHINE", "", false));
    EXPECT_EQ(outcome.regchanges, 6u);
}

// Removed keys: the later keys are found again a few ordinals ahead (one block with the count),
// their values are placed again by looking ahead, the removed keys' values are reported once the
// walk is over, and other hives are not affected.
TEST_F(RegistryVerify, RemovedKeysAreCountedAndTheLaterKeysFoundAgain) {
    writereg("user.reg", R"([Software\\Alpha] 1700000000
"A"="1"
[Software\\Alpha\\Sub] 1700000000
"Name"="value"
"Other"="x"
[Software\\Alpha\\Sub\\Deeper] 1700000000
"D"="d"
[Software\\Beta] 1700000000
[Software\\Gamma] 1700000000
"G"="1"
[Software\\Omega] 1700000000
"O"="1"
)");
    writereg("system.reg", kMachine);
    snapshotwith({"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"});
    writereg("user.reg", R"([Software\\Alpha] 1700000000
"A"="1"
[Software\\Beta] 1700000000
[Software\\Gamma] 1700000000
"G"="2"
[Software\\Omega] 1700000000
"O"="1"
"P"="new"
)");
    const QByteArray user = keynote("\\Software\\Beta", "2 keys removed before this key") +
                            "<b>\\Software\\Gamma</b>\r\n<ul>\r\n<li><b>G</b></li>\r\n"
                            "<ul><li>Data has changed</li></ul>\r\n<ul><li>Was \"1\"</li></ul>"
                            "<ul><li>Now \"2\"</li></ul></ul>\r\n"
                            "<b>\\Software\\Omega</b>\r\n<ul>\r\n<li><b>O</b></li>\r\n<li><b>P</b></li>\r\n"
                            "<ul><li>New value</li></ul>\r\n</ul>\r\n" +
                            removedvalues({"Name", "Other", "D"});
    EXPECT_EQ(verify(), section("HKEY_CURRENT_USER", user, true) + section("HKEY_LOCAL_MACHINE", "", false));
    EXPECT_EQ(outcome.regchanges, 7u);
}

// More removed keys than the look-ahead reaches: the later keys are new keys, as they cannot be
// told from keys added since.
TEST_F(RegistryVerify, KeysBeyondTheLookAheadAreNew) {
    QByteArray bulk;
    for (int k = 0; k < 70; ++k)
        bulk += QString("[Software\\\\Bulk\\\\K%1] 1700000000\n\"v\"=\"%1\"\n")
                    .arg(k, 2, 10, QChar('0'))
                    .toUtf8();
    const QByteArray zeta = "[Software\\\\Zeta] 1700000000\n\"z\"=\"1\"\n";
    writereg("user.reg", bulk + zeta);
    snapshotwith({"HKEY_CURRENT_USER"});
    writereg("user.reg", zeta);
    // Only \Software is found again: \Software\Bulk, its 70 keys and Zeta's own record are
    // unmatched keys, and the 70 values and Zeta's stored value unmatched values.
    QList<QByteArray> values(70, "v");
    values << "z";
    EXPECT_EQ(verify(), section("HKEY_CURRENT_USER",
                                keynote("\\Software\\Zeta", "New Key") +
                                    note("72 keys removed at the end of this hive") + removedvalues(values),
                                true));
    EXPECT_EQ(outcome.regchanges, 1u + 72u + 71u);
}

// What no listed key matched, once the hive's walk is over: the keys after the last surviving
// key (one block at the end of the hive) and the values of every removed key, wherever it stood;
// a value removed from the last key is reported with that key.
TEST_F(RegistryVerify, KeysAndValuesNoKeyMatchedAreReportedAtTheEnd) {
    writereg("user.reg", R"([Software\\Alpha] 1700000000
"A"="1"
[Software\\Beta] 1700000000
"B"="1"
[Software\\Gamma] 1700000000
"G"="1"
"H"="2"
)");
    snapshotwith({"HKEY_CURRENT_USER"});
    const QByteArray alpha = "[Software\\\\Alpha]\n\"A\"=\"1\"\n";
    const QByteArray beta = "[Software\\\\Beta]\n\"B\"=\"1\"\n";
    struct TCase {
        const char* what;
        QByteArray now;
        QByteArray items;
        quint32 changes;
    };
    const TCase cases[] = {
        {"the last key removed", alpha + beta,
         note("1 keys removed at the end of this hive") + removedvalues({"G", "H"}), 3},
        {"the last value removed", alpha + beta + "[Software\\\\Gamma]\n\"G\"=\"1\"\n",
         "<b>\\Software\\Gamma</b>\r\n<ul>\r\n<li><b>H</b></li>\r\n<ul><li>Value removed</li></ul>\r\n"
         "</ul>\r\n",
         1},
        {"a key removed between two", alpha + "[Software\\\\Gamma]\n\"G\"=\"1\"\n\"H\"=\"2\"\n",
         keynote("\\Software\\Gamma", "1 keys removed before this key") + removedvalues({"B"}), 2},
        {"every key removed", "",
         note("4 keys removed at the end of this hive") + removedvalues({"A", "B", "G", "H"}), 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        writereg("user.reg", c.now);
        EXPECT_EQ(verify(), section("HKEY_CURRENT_USER", c.items, true));
        EXPECT_EQ(outcome.regchanges, c.changes);
    }
}

// A selected hive whose file is missing, is no registry file or is not a regular file at all
// fails the stage at once: no hive is compared, the message names the hive, the file and
// why, and nothing of what the name leads to reaches the log. A damaged line inside a sound file
// stays a "CV Debug" line.
TEST_F(RegistryVerify, AHiveThatCannotBeReadFailsTheStage) {
    writereg("user.reg", kMachine);
    writereg("system.reg", kMachine);
    snapshotwith({"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"});
    const QString user = prefix + "user.reg";
    const QString secret = dir.path() + "/shadow";
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root:$y$j9T$hiddenhash:19000:0:99999:7:::\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    struct TCase {
        const char* what;
        std::function<void()> make;
        QString reason;
    };
    const TCase cases[] = {
        {"missing", [] {}, "is missing"},
        {"garbage",
         [&] {
             QFile f(user);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("this is no registry file\n");
         },
         "is not a registry file"},
        {"a folder", [&] { QDir().mkdir(user); }, "is a folder, not a regular file"},
        {"a FIFO", [&] { ::mkfifo(QFile::encodeName(user).constData(), 0600); },
         "is a FIFO, not a regular file"},
        {"a link to a secret", [&] { QFile::link(secret, user); }, "is a symbolic link, not a regular file"},
        {"a link to /dev/zero", [&] { QFile::link("/dev/zero", user); },
         "is a symbolic link, not a regular file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(user);
        QDir().rmdir(user);
        c.make();
        messages.shown.clear();
        const int logged = core->log().count();
        TRegistryResult result;
        EXPECT_FALSE(core->ops().runandwait([&] { verifyregdb(*core, result); }));
        EXPECT_TRUE(result.hives.empty());
        ASSERT_EQ(messages.shown.size(), 1u);
        const QString shown = messages.shown[0].instruction + messages.shown[0].content;
        EXPECT_TRUE(shown.contains("HKEY_CURRENT_USER")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(user + " " + c.reason)) << shown.toStdString();
        const QStringList lines = core->log().lines().mid(logged);
        EXPECT_EQ(lines.filter(user).size(), 1) << lines.join("\n").toStdString();
        EXPECT_TRUE(lines.filter("hiddenhash").isEmpty()) << lines.join("\n").toStdString();
        EXPECT_TRUE(lines.filter("root:").isEmpty()) << lines.join("\n").toStdString();
    }
    QFile::remove(user);

    // A damaged line inside the file: logged with its file and line, the hive still verified.
    writereg("user.reg", QByteArray(kMachine).replace("\"Version\"", "garbage line\n\"Version\""));
    const int logged = core->log().count();
    verify();
    const QStringList debug = core->log().lines().mid(logged).filter("CV Debug: ");
    ASSERT_EQ(debug.size(), 1);
    EXPECT_TRUE(debug[0].endsWith(user + ":7: Unrecognized input")) << debug[0].toStdString();
}

// A filtered key is neither looked up nor reported, and takes no ordinal: the keys after it are
// still recognised.
TEST_F(RegistryVerify, FilteredKeysAreNeverReported) {
    setfilters({"secret"});
    writereg("user.reg", R"([Software\\Alpha] 1700000000
"A"="1"
[Software\\Secret] 1700000000
"s"="1"
[Software\\Zeta] 1700000000
"z"="1"
)");
    snapshotwith({"HKEY_CURRENT_USER"});
    writereg("user.reg", R"([Software\\Alpha] 1700000000
"A"="1"
[Software\\Secret] 1700000000
"s"="2"
[Software\\Secret\\Added] 1700000000
"t"="1"
[Software\\Zeta] 1700000000
"z"="1"
)");
    EXPECT_EQ(verify(), section("HKEY_CURRENT_USER", "", false));
    EXPECT_EQ(outcome.regchanges, 0u);
}

// A stop ends the stage before the next key; hives not reached have no section.
TEST_F(RegistryVerify, StopLeavesTheLaterHivesOut) {
    writereg("user.reg", kMachine);
    writereg("system.reg", kMachine);
    snapshotwith({"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"});
    TRegistryResult result;
    runstoppedat("object HKEY_CURRENT_USER", [this, &result] { verifyregdb(*core, result); });
    TReportPages pages;
    pages.writeRegistry(result);
    const QByteArray page = pages.registryreport;
    EXPECT_TRUE(page.contains("<b>HKEY_CURRENT_USER</b>"));
    EXPECT_FALSE(page.contains("HKEY_LOCAL_MACHINE"));
    EXPECT_TRUE(page.endsWith("<hr></body></html>"));
}
