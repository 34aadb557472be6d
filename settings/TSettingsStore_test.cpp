/*
 * Tests TSettingsStore against a real INI file in a temporary folder. The tests cover first-start
 * defaults and layout creation, how count bounds a list, items left behind by a shorter write,
 * values read back, parsing of the hive size limit, and the exact wording of listProblems. One
 * plain test checks how syncoptions splits drives and hives.
 */
#include "settings/TSettingsStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessora::settings;

namespace {

// The members are built in declaration order, so the folder exists before the ini path is taken,
// and qs exists before store binds a reference to it.
struct SettingsFixture : ::testing::Test {
    QTemporaryDir dir;
    QString ini = dir.filePath("Tessora.conf");
    QSettings qs{ini, QSettings::IniFormat};
    TSettingsStore store{qs, "/opt/tessora/"};
};

} // namespace

TEST_F(SettingsFixture, FirstStartGivesTheDefaultsAndCreatesTheLayout) {
    const TOptions o = store.loadoptions();
    EXPECT_TRUE(o.autocheck);
    EXPECT_EQ(o.dbase, "/opt/tessora/tessora.crv");
    EXPECT_TRUE(o.drives.isEmpty() && o.hives.isEmpty() && o.folderfilter.isEmpty() &&
                o.registryfilter.isEmpty());
    // After sync, a second QSettings on the same file shows that the count keys were written. The
    // autocheck and dbpath defaults were only used in memory and never stored.
    qs.sync();
    QSettings reread(ini, QSettings::IniFormat);
    for (const QString& key : {kDrives, kHives, kFolderFilters, kRegistryFilters})
        EXPECT_EQ(reread.value(key + "/count").toInt(), 0) << key.toStdString();
    EXPECT_FALSE(reread.contains(kAutoCheck));
    EXPECT_FALSE(reread.contains(kDbPath));
}

TEST_F(SettingsFixture, ListsStopAtCountAndMissingItemsReadEmpty) {
    qs.setValue("Options/Drives/count", 3);
    qs.setValue("Options/Drives/0", "/");
    qs.setValue("Options/Drives/1", "/home/");
    // Item 7 lies past count and is never read, and the missing item 2 reads as "".
    qs.setValue("Options/Drives/7", "/never/");
    EXPECT_EQ(store.loadoptions().drives, QStringList({"/", "/home/", ""}));
}

TEST_F(SettingsFixture, AShorterListOverALongerOneLeavesTheTailUnread) {
    store.writelist(kFolderFilters, {"a", "b", "c", "d"});
    store.writelist(kFolderFilters, {"x", "y"});
    EXPECT_EQ(qs.value("Filters/Folders/count").toInt(), 2);
    EXPECT_EQ(qs.value("Filters/Folders/2").toString(), "c"); // left behind
    EXPECT_EQ(qs.value("Filters/Folders/3").toString(), "d");
    EXPECT_EQ(store.loadoptions().folderfilter, QStringList({"x", "y"}));
    // A second read gives the same list, because reading only creates count when it is missing.
    EXPECT_EQ(store.loadoptions().folderfilter, QStringList({"x", "y"})); // reading twice: no duplicates
}

TEST_F(SettingsFixture, ValuesReadBack) {
    // Stored directly as 7, which loadoptions must still treat as on.
    qs.setValue(kAutoCheck, 7);
    store.writeDbPath("/data/tessora.crv");
    EXPECT_TRUE(store.loadoptions().autocheck);
    store.writeAutoCheck(false);
    const TOptions o = store.loadoptions();
    EXPECT_FALSE(o.autocheck);
    EXPECT_EQ(o.dbase, "/data/tessora.crv");
}

// The hive size limit: a whole number of bytes above 0, else the default of 1 GiB.
TEST_F(SettingsFixture, HiveSizeLimit) {
    EXPECT_EQ(store.maxHiveSize(), qint64(1) << 30);
    // 8 GiB is beyond a 32-bit int, so this case shows the value is parsed as qint64.
    const std::pair<const char*, qint64> cases[] = {{"4096", 4096},
                                                    {"8589934592", qint64(8) << 30},
                                                    {"0", kDefaultMaxHiveSize},
                                                    {"-5", kDefaultMaxHiveSize},
                                                    {"lots", kDefaultMaxHiveSize},
                                                    {"", kDefaultMaxHiveSize}};
    for (const auto& [text, size] : cases) {
        qs.setValue(kMaxHiveSize, QString::fromLatin1(text));
        EXPECT_EQ(store.maxHiveSize(), size) << text;
    }
}

TEST(SyncOptions, FixedDrivesSplitInPathOrderAndCompareExactly) {
    TOptions o;
    o.drives = {"/home/", "/mnt/gone/", "/", "/BOOT/"};
    o.hives = {"HKEY_LOCAL_MACHINE", "HKEY_USERS"};
    o.autocheck = false;
    o.folderfilter = {"/tmp"};
    // "/mnt/gone/" is not on the machine and "/BOOT/" differs in case, so neither is included.
    const TSyncedOptions s = syncoptions(o, {"/", "/boot/", "/home/"});
    EXPECT_EQ(s.includedDrives, QStringList({"/", "/home/"}));
    EXPECT_EQ(s.availableDrives, QStringList({"/boot/"}));
    EXPECT_EQ(s.includedHives, QStringList({"HKEY_LOCAL_MACHINE"}));
    EXPECT_EQ(s.availableHives, QStringList({"HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"}));
    EXPECT_FALSE(s.autocheck);
    EXPECT_EQ(s.folderfilter, QStringList({"/tmp"}));
}

TEST_F(SettingsFixture, ListProblemsNameTheSetting) {
    // The temporary folder exists, so a drive set to it passes the isDir check.
    const QString existing = dir.path();
    struct Case {
        const char* name;
        QList<QPair<QString, QVariant>> values;
        QStringList problems;
    };
    const QList<Case> cases = {
        {"sound lists",
         {{"Options/Drives/count", 1},
          {"Options/Drives/0", existing},
          {"Filters/Folders/count", 1},
          {"Filters/Folders/0", "/tmp"}},
         {}},
        {"count past the items",
         {{"Options/Drives/count", 2}, {"Options/Drives/0", existing}},
         {"Options/Drives/1 is missing: Options/Drives/count is 2."}},
        {"no item at all",
         {{"Options/Drives/count", 1}},
         {"Options/Drives/0 is missing: Options/Drives/count is 1."}},
        {"an empty filter",
         {{"Filters/Registry/count", 1}, {"Filters/Registry/0", ""}},
         {"Filters/Registry/0 is empty."}},
        {"an empty hive",
         {{"Options/Registry/count", 1}, {"Options/Registry/0", ""}},
         {"Options/Registry/0 is empty."}},
        {"a drive that is not there",
         {{"Options/Drives/count", 1}, {"Options/Drives/0", "/no/such/folder/"}},
         {"Options/Drives/0: the folder \"/no/such/folder/\" does not exist."}},
        {"a drive that is a file",
         {{"Options/Drives/count", 1}, {"Options/Drives/0", ini}},
         {"Options/Drives/0: the folder \"" + ini + "\" does not exist."}},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that keys from an earlier case cannot add problems.
        qs.clear();
        for (const auto& [key, value] : c.values)
            qs.setValue(key, value);
        EXPECT_EQ(store.listProblems(), c.problems) << c.name;
    }
}
