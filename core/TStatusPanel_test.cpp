/*
 * Checks getinfo against a table of snapshot and verification ages around the 5-day and 365-day
 * bounds. It also checks that labels the rules leave alone pass through from the input panel.
 */
#include "core/TStatusPanel.h"

#include <gtest/gtest.h>

TEST(StatusPanel, CasesOfSnapshotAndVerificationAge) {
    const double now = 46000.5;
    // In the rows, 4.2 days truncates to 4, below 5, so the age stays normal while a 7-day
    // verification takes over the alert. 365.9 truncates to 365, which is not above 365, so that
    // snapshot still gets an age label and turns red. 0.99 and 0.5 both give 0 days.
    const struct {
        double created, verify;
        const char *age, *verifyText, *alert;
        bool ageRed, verifyRed;
        TAlertImage image;
        bool verifyEnabled;
    } cases[] = {
        {0, 0, "Unknown", "Unknown", "Please create a new snapshot.", false, false, TAlertImage::NewSnapshot,
         false},
        {now - 4.2, now - 7, "Database is 4 days old.", "7 days since last verify.",
         "Please verify the system.", false, true, TAlertImage::Verify, true},
        {now - 6, now - 1, "Database is 6 days old.", "1 days since last verify.",
         "Please create a new snapshot.", true, false, TAlertImage::None, true},
        {now - 400, now - 365, "Unknown", "Unknown", "Please create a new snapshot.", false, false,
         TAlertImage::NewSnapshot, false},
        {now - 365.9, 0, "Database is 365 days old.", "Unknown", "Please create a new snapshot.", true, false,
         TAlertImage::None, true},
        {now - 0.99, now - 0.5, "Database is 0 days old.", "0 days since last verify.",
         "Everything appears to be normal", false, false, TAlertImage::Ok, true},
    };
    for (const auto& c : cases) {
        const TStatusPanel p = getinfo(c.created, c.verify, now, TStatusPanel{});
        SCOPED_TRACE(c.age);
        EXPECT_EQ(p.agelabel, c.age);
        EXPECT_EQ(p.verifylabel, c.verifyText);
        EXPECT_EQ(p.alertlabel, c.alert);
        EXPECT_EQ(p.ageRed, c.ageRed);
        EXPECT_EQ(p.verifyRed, c.verifyRed);
        EXPECT_EQ(p.image, c.image);
        EXPECT_EQ(p.verifybtnEnabled, c.verifyEnabled);
    }
}

TEST(StatusPanel, LabelsTheRulesLeaveAloneKeepTheirText) {
    TStatusPanel before;
    before.agelabel = "Database is 2 days old.";
    before.verifylabel = "1 days since last verify.";
    // created 0 sends the snapshot rule to its alert branch, which sets no age label, and verify 0
    // skips the verification rule, so both labels come back as given.
    const TStatusPanel p = getinfo(0, 0, 46000, before);
    EXPECT_EQ(p.agelabel, "Database is 2 days old.");
    EXPECT_EQ(p.verifylabel, "1 days since last verify.");
}
