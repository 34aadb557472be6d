#include "snapshot/TRegistrySnapshotStage.h"
#include "snapshot/TSnapshotCommand.h"
#include "tests/support/TRegistryTestUtil.h"

#include <QRegularExpression>

namespace {

// The snapshot's registry stage alone (the verification's is not needed here).
struct TSnapshotOnly final : TRegistryStages {
    void newregdbthreadExecute(TTessora& core) override { buildnewregdb(core); }
    void verifyregthreadExecute(TTessora&, TRegistryResult&) override {}
};

const QByteArray kUser = R"([Aardvark] 1700000000
"Nose"="long"

[Software\\Alpha] 1700000000
@="default text"
"Count"=dword:0000001f
"Bytes"=hex:0a,ff

[Software\\Alpha\\Sub] 1700000000
"Name"="value"

[Software\\Beta] 1700000000
"Path"=str(2):"%SystemRoot%\\x"
)";

const QStringList kPaths = {"\\Aardvark", "\\Software", "\\Software\\Alpha", "\\Software\\Alpha\\Sub",
                            "\\Software\\Beta"};

struct RegistrySnapshot : TRegistryFixture {
    TSnapshotOnly stages;

    void startwith(const QStringList& hives) {
        sethives(hives);
        start();
        core->registry = &stages;
    }
    void snapshot() { ASSERT_EQ(buildnewdbbtnClick(*core, true), TSnapshotOutcome::Completed); }
};

} // namespace

// Key ordinals count recorded keys only; value ordinals run across the keys; the values come in
// Wine's order (the default value first) with their data texts.
TEST_F(RegistrySnapshot, OrdinalsWithAndWithoutFilters) {
    writereg("user.reg", kUser);
    startwith({"HKEY_CURRENT_USER"});
    const QString hive = "HKEY_CURRENT_USER";
    struct TCase {
        QStringList filters;
        QStringList keys;
        QStringList values;
    };
    const QString nose = "\\Aardvark|Nose|long";
    const QStringList alpha = {"\\Software\\Alpha||default text", "\\Software\\Alpha|Bytes|hex:0A,FF",
                               "\\Software\\Alpha|Count|dword:0000001F"};
    const QString sub = "\\Software\\Alpha\\Sub|Name|value";
    const QString beta = "\\Software\\Beta|Path|%SystemRoot%\\x";
    const std::vector<TCase> cases = {
        {{}, kPaths, QStringList{nose} + alpha + QStringList{sub, beta}},
        // The first key filtered: the next one gets ordinal 1 and its values are still recorded.
        {{"AARDVARK"}, kPaths.mid(1), alpha + QStringList{sub, beta}},
        // A filter anywhere in the path, without regard to case.
        {{"nothing here", "alpha\\SUB"},
         {"\\Aardvark", "\\Software", "\\Software\\Alpha", "\\Software\\Beta"},
         QStringList{nose} + alpha + QStringList{beta}},
        // A filter on the hive's own name filters the whole hive.
        {{"hkey_current_user"}, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.filters.join(",").toStdString());
        core->options().registryfilter = c.filters;
        snapshot();
        EXPECT_EQ(recordedkeys(hive, kPaths), c.keys);
        EXPECT_EQ(recordedvalues(hive, kPaths), c.values);
        EXPECT_EQ(core->db().regkeys().RecordCount(), c.keys.size());
        EXPECT_EQ(core->db().regvalues().RecordCount(), c.values.size());
    }
}

// An empty hive, an unknown hive name (names are case-sensitive) and a hive without subkeys
// record nothing; the next hive is recorded from ordinal 1; a damaged line is logged and passed
// over.
TEST_F(RegistrySnapshot, HivesThatRecordNothing) {
    writereg("system.reg", "");
    writereg("user.reg", "this line means nothing\n" + kUser);
    startwith({"HKEY_LOCAL_MACHINE", "HKEY_Current_User", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER"});
    snapshot();
    EXPECT_EQ(recordedkeys("HKEY_CURRENT_USER", kPaths), kPaths);
    EXPECT_EQ(core->db().regkeys().RecordCount(), kPaths.size());
    EXPECT_EQ(core->db().regvalues().RecordCount(), 6);
    const QStringList debug = logBodies().filter(QRegularExpression("^CV Debug: "));
    ASSERT_EQ(debug.size(), 1) << logBodies().join("\n").toStdString();
    EXPECT_TRUE(debug[0].contains("user.reg:6")) << debug[0].toStdString();
    // The labels name each hive in turn; the objects count every key and every value.
    for (const char* hive : {"HKEY_LOCAL_MACHINE", "HKEY_Current_User", "HKEY_CLASSES_ROOT"})
        EXPECT_TRUE(view.calls.contains(QString("object ") + hive)) << hive;
    EXPECT_EQ(core->ops().gobjectcount, 5 + 6);
}

// Labels, the estimate and the progress on every 50th key index of each pass, and only when
// that key is not filtered.
TEST_F(RegistrySnapshot, ProgressEveryFiftiethKey) {
    QByteArray body;
    for (int k = 0; k < 120; ++k)
        body +=
            QString("[Many\\\\K%1] 1700000000\n\"v\"=dword:%2\n\n").arg(k, 3, 10, QChar('0')).arg(k).toUtf8();
    writereg("user.reg", body);
    setfilters({"K049"}); // index 50: \Many is index 0, \Many\K000 index 1
    startwith({"HKEY_CURRENT_USER"});
    snapshot();
    const int first = view.calls.indexOf("status Collecting registry data...");
    ASSERT_GE(first, 0);
    const QStringList steps =
        view.calls.mid(first).filter(QRegularExpression("^(object|progress|timeleft) "));
    const QStringList pass = {
        "timeleft (%1/3) Calculating...", "progress 0",  "object HKEY_CURRENT_USER\\Many",
        "timeleft (%1/3) Calculating...", "progress 82", "object HKEY_CURRENT_USER\\Many\\K099"};
    QStringList expected = {"object HKEY_CURRENT_USER", "timeleft "};
    for (const QString& s : pass)
        expected << QString(s).replace("%1", "2");
    for (const QString& s : pass)
        expected << QString(s).replace("%1", "3");
    EXPECT_EQ(steps.mid(0, expected.size()), expected);
    EXPECT_EQ(core->db().regkeys().RecordCount(), 120);
    EXPECT_EQ(core->db().regvalues().RecordCount(), 119);
}

// A stop during the first of three hives ends the stage: the later hives are never reached.
TEST_F(RegistrySnapshot, StopDuringTheFirstOfThreeHives) {
    writereg("user.reg", kUser);
    writereg("system.reg", kUser);
    writereg("userdef.reg", kUser);
    startwith({"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"});
    runstoppedat("object HKEY_CURRENT_USER", [this] { buildnewregdb(*core); });
    EXPECT_TRUE(view.calls.contains("object HKEY_CURRENT_USER"));
    EXPECT_FALSE(view.calls.contains("object HKEY_LOCAL_MACHINE"));
    EXPECT_FALSE(view.calls.contains("object HKEY_USERS"));
    EXPECT_EQ(core->db().regkeys().RecordCount(), 0);
    EXPECT_EQ(core->db().regvalues().RecordCount(), 0);
}

// A selected hive whose file is missing ends the stage before anything is recorded, also when
// the hive before it could be read; the reason is logged with the file's name.
TEST_F(RegistrySnapshot, AMissingHiveRecordsNothing) {
    writereg("system.reg", kUser);
    startwith({"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"});
    EXPECT_FALSE(core->ops().runandwait([this] { buildnewregdb(*core); }));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].instruction,
              "The registry hive HKEY_CURRENT_USER cannot be read: " + prefix + "user.reg is missing.");
    EXPECT_EQ(core->db().regkeys().RecordCount(), 0);
    EXPECT_EQ(core->db().regvalues().RecordCount(), 0);
    EXPECT_TRUE(logBodies().contains("CV Debug: " + prefix + "user.reg:0: is missing"))
        << logBodies().join("\n").toStdString();
}

// Seventeen levels of two links each, each pair leading to the next level: a listing that
// entered every link each time would hold 2^17 copies of the last level; each link key is
// entered once, so the snapshot stays small.
TEST_F(RegistrySnapshot, LinksThatLeadIntoEachOtherStaySmall) {
    constexpr int levels = 17;
    QByteArray body;
    for (int level = 0; level < levels; ++level)
        for (const char* name : {"x", "y"}) {
            QByteArray hex;
            for (char c : "\\Registry\\User\\S-1-5-21-0-0-0-1000\\L" + QByteArray::number(level + 1))
                hex += QByteArray::number(static_cast<unsigned char>(c), 16) + ",00,";
            hex.chop(1);
            body += "[L" + QByteArray::number(level) + "\\\\" + name +
                    "]\n#link\n\"SymbolicLinkValue\"=hex(6):" + hex + "\n";
        }
    body += "[L" + QByteArray::number(levels) + "\\\\Leaf]\n\"v\"=dword:1\n";
    writereg("user.reg", body);
    startwith({"HKEY_CURRENT_USER"});
    snapshot();
    EXPECT_LT(core->db().regkeys().RecordCount(), 200);
    EXPECT_GE(core->db().regkeys().RecordCount(), 3 * levels);
    EXPECT_LT(core->db().regvalues().RecordCount(), 200);
}

// Without any Wine prefix, the default hive (the settings chose none) records nothing and says
// so in the log; a hive the settings chose fails the stage all the same.
TEST_F(RegistrySnapshot, NoPrefixAtAllFailsOnlyAChosenHive) {
    qs->setValue("Options/wineprefix", dir.path() + "/no-prefix");
    start();
    core->registry = &stages;
    EXPECT_TRUE(core->ops().runandwait([this] { buildnewregdb(*core); }));
    EXPECT_TRUE(logBodies().contains("CV Debug: No Wine prefix at " + dir.path() +
                                     "/no-prefix: no registry "
                                     "hive is recorded"))
        << logBodies().join("\n").toStdString();
    sethives({"HKEY_CURRENT_USER"});
    core->reloadoptions();
    EXPECT_FALSE(core->ops().runandwait([this] { buildnewregdb(*core); }));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(messages.shown[0].instruction.endsWith("/no-prefix/user.reg is missing."));
}
