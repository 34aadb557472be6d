/*
 * Tests the Advanced Settings dialog and the folder presets by calling the handlers directly, with
 * a recording message sink, a fake registry and a scripted folder chooser. Each fixture test
 * starts from one folder filter and one key filter, with the dialog already shown so the preset
 * combos are filled. Expected lists check both order and exact text, and the recorded messages
 * show which duplicate wording each add path uses.
 */
#include "dialogs/TFolderPresets.h"
#include "dialogs/TRegistryTreeModel.h"
#include "dialogs/Tfilters.h"
#include "tests/support/TRecordingFrontEnd.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// A registry of a few keys that records which keys were listed.
struct FakeRegistry : TRegistrySource {
    // Every path passed to subkeys, in call order, so a test can check that keys are listed only
    // when a node is expanded.
    QStringList listed;
    QStringList subkeys(const QString& path) override {
        listed << path;
        if (path == "HKEY_CURRENT_USER")
            return {"Console", "Software", "Volatile Environment"};
        if (path == "HKEY_CURRENT_USER\\Software")
            return {"Wine"};
        // Any other path, such as a hive other than HKEY_CURRENT_USER, has no subkeys.
        return {};
    }
};

struct AdvancedSettings : ::testing::Test {
    TRecordingMessages messages;
    // Passing the recorder captures the duplicate messages instead of showing a message box.
    Tfilters dialog{&messages};
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    QString chosen;

    // The source and the chooser are installed before show, and show runs fillPresets through
    // showEvent.
    void SetUp() override {
        dialog.setRegistrySource(registry);
        // The chooser returns whatever the test last put in chosen; empty text stands for a
        // cancelled chooser.
        dialog.setChooseFolder([this](QWidget*, const QString& caption) {
            EXPECT_EQ(caption, "Select Folder");
            return chosen;
        });
        TSyncedOptions synced;
        synced.folderfilter = {"/proc/"};
        synced.registryfilter = {"HKEY_LOCAL_MACHINE\\System"};
        dialog.syncoptions(synced);
        dialog.show();
    }
    QStringList shown() const {
        QStringList out;
        for (const TMessage& m : messages.shown)
            out << m.title + ": " + m.instruction;
        return out;
    }
    // Fails the test when the model has no node at path; find takes the full tree path including
    // the root name.
    void selectKey(const QString& path) {
        const QModelIndex at = dialog.regmodel()->find(path);
        ASSERT_TRUE(at.isValid()) << path.toStdString();
        dialog.reglist()->setCurrentIndex(at);
    }
};

TEST(FolderPresets, FollowTheXdgFoldersWithoutATrailingSlash) {
    QTemporaryDir dir;
    // The trailing slash on the cache variable must not reach the presets, so the expected cache
    // paths are built without it.
    qputenv("XDG_CACHE_HOME", (dir.path() + "/cache/").toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    const QString cache = dir.path() + "/cache";
    const QStringList expected = {QDir::tempPath(),         cache,
                                  cache + "/thumbnails",    dir.path() + "/data/Trash",
                                  cache + "/google-chrome", cache + "/mozilla/firefox",
                                  cache + "/opera",         "/var/log"};
    ASSERT_EQ(tessora::dialogs::folderPresetNames().size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(tessora::dialogs::folderPreset(i), expected[i]) << i;
    // One past the last preset yields empty text, which presetscomboSelect treats as no entry.
    EXPECT_TRUE(tessora::dialogs::folderPreset(8).isEmpty());
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(AdvancedSettings, PresetListsAreRebuiltAtEveryShowing) {
    EXPECT_EQ(dialog.presetscombo()->count(), 8);
    EXPECT_EQ(dialog.presetscombo()->currentIndex(), -1);
    EXPECT_EQ(dialog.presetscombo()->placeholderText(), "Folder Presets");
    EXPECT_EQ(dialog.presetscombo()->itemText(7), "System Log Folder");
    EXPECT_EQ(dialog.regpresetscombo()->placeholderText(), "Registry Presets");
    EXPECT_EQ(dialog.regpresetscombo()->itemText(0), "Volatile Data");
    // Picking item 3 and then showing again checks that showEvent puts the combo back on its
    // placeholder.
    dialog.presetscombo()->setCurrentIndex(3);
    dialog.hide();
    dialog.show();
    EXPECT_EQ(dialog.presetscombo()->currentIndex(), -1);
    EXPECT_EQ(dialog.presetscombo()->count(), 8);
}

TEST_F(AdvancedSettings, FolderPresetTwiceIsRefusedAndDiffersFromTheChosenFolder) {
    // Preset 7 adds "/var/log" once and the repeat is refused; the chooser's "/var/log" becomes
    // "/var/log/", a separate entry, and its repeat is refused; the empty choice adds and shows
    // nothing, so two messages in all.
    dialog.presetscomboSelect(7);
    dialog.presetscomboSelect(7);
    chosen = "/var/log";
    dialog.addfolderClick();
    chosen = "/var/log";
    dialog.addfolderClick();
    chosen.clear(); // the chooser cancelled
    dialog.addfolderClick();
    EXPECT_EQ(dialog.folderEntries(), QStringList({"/proc/", "/var/log", "/var/log/"}));
    EXPECT_EQ(shown(), QStringList({"Add Folder Filter: That folder is already filtered.",
                                    "Add Folder Filter: That folder is already filtered."}));
    EXPECT_EQ(messages.shown[0].icon, TMessageIcon::Error);
}

TEST_F(AdvancedSettings, TreeListsKeysOnlyWhenANodeIsExpanded) {
    // The fixture's show expanded only the root, and the three hives under it appear without any
    // call to the source.
    EXPECT_TRUE(registry->listed.isEmpty());
    const QModelIndex root = dialog.regmodel()->index(0, 0);
    ASSERT_EQ(dialog.regmodel()->rowCount(root), 3);
    EXPECT_EQ(dialog.regmodel()->data(root).toString(), "My Computer");
    QStringList hives;
    for (int i = 0; i < 3; ++i)
        hives << dialog.regmodel()->index(i, 0, root).data().toString();
    EXPECT_EQ(hives, QStringList({"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}));
    // Expanding HKEY_CURRENT_USER, row 1 under the root, asks for that hive alone and yields its
    // three keys.
    dialog.reglist()->expand(dialog.regmodel()->index(1, 0, root));
    EXPECT_EQ(registry->listed, QStringList({"HKEY_CURRENT_USER"}));
    EXPECT_EQ(dialog.regmodel()->rowCount(dialog.regmodel()->index(1, 0, root)), 3);
}

TEST_F(AdvancedSettings, AddKeyTakesTheNodePathBelowMyComputer) {
    selectKey("My Computer\\HKEY_CURRENT_USER\\Software");
    dialog.addkeyClick();
    selectKey("My Computer\\HKEY_CURRENT_USER\\Software\\Wine");
    dialog.addkeyClick();
    selectKey("My Computer\\HKEY_CURRENT_USER\\Software");
    dialog.addkeyClick();
    // The root is skipped without a message, so only the repeated Software key produces one.
    selectKey("My Computer"); // names no key
    dialog.addkeyClick();
    EXPECT_EQ(dialog.registryEntries(),
              QStringList({"HKEY_LOCAL_MACHINE\\System", "HKEY_CURRENT_USER\\Software",
                           "HKEY_CURRENT_USER\\Software\\Wine"}));
    EXPECT_EQ(shown(), QStringList({"Add Registry Filter: That key already filtered."}));
}

TEST_F(AdvancedSettings, RegistryPresetNamesTheVolatileEnvironmentKeyWithItsOwnDuplicateMessage) {
    // The preset adds the key first; the tree's add is then refused with the tree's wording, and
    // the second preset pick with the preset's wording.
    dialog.regpresetscomboSelect(0);
    selectKey("My Computer\\HKEY_CURRENT_USER\\Volatile Environment");
    dialog.addkeyClick();
    dialog.regpresetscomboSelect(0);
    EXPECT_EQ(dialog.registryEntries(),
              QStringList({"HKEY_LOCAL_MACHINE\\System", "HKEY_CURRENT_USER\\Volatile Environment"}));
    EXPECT_EQ(shown(), QStringList({"Add Registry Filter: That key already filtered.",
                                    "Add Registry Key Filter: That key is already filtered."}));
}

TEST_F(AdvancedSettings, RemoveDeletesOnlyTheSelectedRow) {
    // The last case goes through the button's clicked signal rather than calling the handler.
    dialog.removefolderClick(); // nothing selected
    EXPECT_EQ(dialog.folderEntries(), QStringList({"/proc/"}));
    dialog.folderfilters()->item(0)->setSelected(true);
    dialog.removefolderClick();
    EXPECT_TRUE(dialog.folderEntries().isEmpty());
    dialog.regfilters()->item(0)->setSelected(true);
    dialog.removekeybtn()->click();
    EXPECT_TRUE(dialog.registryEntries().isEmpty());
}

} // namespace
