/*
 * Drives TScheduleDialog as a user would. The default time and a loaded time read back unchanged,
 * the check box greys out the time edit, and Ok and Cancel set the dialog's result.
 */
#include "dialogs/TScheduleDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

TEST(TScheduleDialogTest, ShowsAndReturnsTheTasksTime) {
    TScheduleDialog dialog;
    // A fresh dialog reports the default snapshot time: 04:00 and enabled.
    EXPECT_EQ(dialog.time(), (TSnapshotTime{4, 0, true}));
    dialog.setTime({22, 45, false});
    EXPECT_EQ(dialog.timeEdit()->time(), QTime(22, 45));
    EXPECT_FALSE(dialog.enabledBox()->isChecked());
    EXPECT_FALSE(dialog.timeEdit()->isEnabled());
    EXPECT_EQ(dialog.time(), (TSnapshotTime{22, 45, false}));
}

TEST(TScheduleDialogTest, UserChangesTimeAndStateThenConfirms) {
    TScheduleDialog dialog;
    dialog.show();
    dialog.enabledBox()->click();
    EXPECT_FALSE(dialog.timeEdit()->isEnabled());
    // The second click turns the task back on, so the accepted time comes back enabled.
    dialog.enabledBox()->click();
    EXPECT_TRUE(dialog.timeEdit()->isEnabled());
    dialog.timeEdit()->setTime(QTime(6, 30));
    QTest::mouseClick(dialog.buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.time(), (TSnapshotTime{6, 30, true}));
}

TEST(TScheduleDialogTest, CancelIsRejected) {
    TScheduleDialog dialog;
    dialog.show();
    QTest::mouseClick(dialog.buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}
