/*
 * Tests the Basic Settings dialog against a settings store backed by an INI file in a temporary
 * folder, so writes can be read back either raw or through loadoptions. Every test starts with the
 * dialog shown, one included drive, two available drives, one included hive, two available hives
 * and the update box checked. Clicks go through the buttons, which tests the enable rule and the
 * moves together, and the recorded messages show which check refused a save.
 */
#include "dialogs/Tfoptions.h"
#include "tests/support/TRecordingFrontEnd.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct BasicSettings : ::testing::Test {
    QTemporaryDir dir;
    // The INI file lives in the temporary folder, so an empty key list shows that nothing was
    // written.
    QSettings qs{dir.filePath("Tessora.conf"), QSettings::IniFormat};
    TSettingsStore store{qs, dir.path() + "/"};
    TRecordingMessages messages;
    Tfoptions dialog{store, &messages};

    void SetUp() override {
        TSyncedOptions synced;
        synced.includedDrives = {"/"};
        synced.availableDrives = {"/home/", "/data/"};
        synced.includedHives = {"HKEY_CURRENT_USER"};
        synced.availableHives = {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};
        synced.autocheck = true;
        dialog.syncoptions(synced);
        dialog.show();
    }

    // Sets both the current row and the selection, whose change signal is what enables the move
    // button.
    static void select(QListWidget* list, int row) {
        list->setCurrentRow(row);
        list->item(row)->setSelected(true);
    }
    QStringList titles() const {
        QStringList out;
        for (const TMessage& m : messages.shown)
            out << m.title + ": " + m.instruction;
        return out;
    }
};

TEST_F(BasicSettings, MoveButtonsFollowTheSelectionOfTheirSourceList) {
    struct Case {
        QListWidget* source;
        QPushButton* button;
    };
    const Case cases[] = {{dialog.availdrivelb(), dialog.addrive()},
                          {dialog.includedrivelb(), dialog.removedrive()},
                          {dialog.availreglb(), dialog.addreg()},
                          {dialog.includereglb(), dialog.removereg()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source->objectName().toStdString());
        EXPECT_FALSE(c.button->isEnabled()); // all four start disabled
        select(c.source, 0);
        EXPECT_TRUE(c.button->isEnabled());
        c.source->clearSelection();
        EXPECT_FALSE(c.button->isEnabled());
    }
    // A disabled button does nothing, and nothing counts as changed.
    QTest::mouseClick(dialog.addrive(), Qt::LeftButton);
    // The disabled button emitted no click, so the included list and changed() are untouched.
    EXPECT_EQ(Tfoptions::entries(dialog.includedrivelb()), QStringList({"/"}));
    EXPECT_FALSE(dialog.changed());
}

TEST_F(BasicSettings, MoveAppendsToTheOtherListAndDisablesTheButton) {
    // Row 1 of the available drives is "/data/", which is appended after "/".
    select(dialog.availdrivelb(), 1);
    QTest::mouseClick(dialog.addrive(), Qt::LeftButton);
    EXPECT_EQ(Tfoptions::entries(dialog.includedrivelb()), QStringList({"/", "/data/"}));
    EXPECT_EQ(Tfoptions::entries(dialog.availdrivelb()), QStringList({"/home/"}));
    EXPECT_FALSE(dialog.addrive()->isEnabled());
    EXPECT_TRUE(dialog.changed());

    select(dialog.includereglb(), 0);
    // Moving out the only hive empties the included list and appends the hive after the two
    // available ones.
    QTest::mouseClick(dialog.removereg(), Qt::LeftButton);
    EXPECT_EQ(Tfoptions::entries(dialog.availreglb()),
              QStringList({"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER"}));
    EXPECT_TRUE(Tfoptions::entries(dialog.includereglb()).isEmpty());
}

TEST_F(BasicSettings, MovedThereAndBackStillCountsAsChangedUntilShownAgain) {
    // "/home/" goes in as row 1 of the included drives and is moved back out, so the list ends as
    // it began.
    select(dialog.availdrivelb(), 0);
    dialog.addrive()->click();
    select(dialog.includedrivelb(), 1);
    dialog.removedrive()->click();
    EXPECT_EQ(Tfoptions::entries(dialog.includedrivelb()), QStringList({"/"}));
    EXPECT_TRUE(dialog.changed());
    dialog.hide();
    dialog.show();
    EXPECT_FALSE(dialog.changed());
}

TEST_F(BasicSettings, SaveRefusesAnEmptySelectionAndWritesNothing) {
    dialog.autocheckcb()->setChecked(false);
    // With only the hive list emptied, the first save fails the hive check; after the drives are
    // emptied too, the drive check, which runs first, refuses the second save.
    select(dialog.includereglb(), 0);
    dialog.removereg()->click();
    dialog.savebtn()->click();
    select(dialog.includedrivelb(), 0);
    dialog.removedrive()->click();
    dialog.savebtn()->click();
    EXPECT_EQ(titles(), QStringList({"Error: You have not selected any registry hives to scan.",
                                     "Error: You have not selected any drives to scan."}));
    EXPECT_EQ(messages.shown[0].icon, TMessageIcon::Error);
    EXPECT_TRUE(dialog.isVisible());
    // sync rereads the file, so any write the store made would show up in allKeys.
    qs.sync();
    EXPECT_TRUE(qs.allKeys().isEmpty()); // not even the check box
}

TEST_F(BasicSettings, SaveWritesTheCheckBoxAndBothListsInOrder) {
    dialog.autocheckcb()->setChecked(false);
    select(dialog.availdrivelb(), 1);
    dialog.addrive()->click();
    dialog.savebtn()->click();
    EXPECT_EQ(titles(), QStringList({"Success: Your selections have been saved."}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // Reading back through the store gives the included lists in their on-screen order.
    const TOptions read = store.loadoptions();
    EXPECT_FALSE(read.autocheck);
    EXPECT_EQ(read.drives, QStringList({"/", "/data/"}));
    EXPECT_EQ(read.hives, QStringList({"HKEY_CURRENT_USER"}));
    // The unchecked box is stored as 0 under Options/autocheck.
    EXPECT_EQ(qs.value("Options/autocheck").toInt(), 0);
}

TEST_F(BasicSettings, CancelWritesNothingAndKeepsTheMovesForNextTime) {
    select(dialog.availdrivelb(), 0);
    dialog.addrive()->click();
    dialog.cancelbtn()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    qs.sync();
    EXPECT_TRUE(qs.allKeys().isEmpty());
    // Showing again after the cancel still lists the moved "/home/", since only syncoptions
    // refills the lists.
    dialog.show();
    EXPECT_EQ(Tfoptions::entries(dialog.includedrivelb()), QStringList({"/", "/home/"}));
}

} // namespace
