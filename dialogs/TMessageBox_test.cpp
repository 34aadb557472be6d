#include "TMessageBox.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

QLabel* informative(QMessageBox& box) {
    return box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
}

TEST(MessageBox, ContentLinksAreLiveAndPlainContentKeepsItsLines) {
    QMessageBox box;
    TMessageBox::prepare(box, {"Check for Updates", "There is an update available!",
                               "<a href=\"http://example.invalid/\">Click here to visit the home page</a>",
                               TMessageButtons::Ok, TMessageIcon::Information});
    EXPECT_EQ(box.windowTitle(), "Check for Updates");
    EXPECT_EQ(box.text(), "There is an update available!");
    EXPECT_EQ(box.icon(), QMessageBox::Information);
    ASSERT_NE(informative(box), nullptr);
    EXPECT_EQ(informative(box)->textFormat(), Qt::RichText);
    EXPECT_TRUE(informative(box)->openExternalLinks());
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);

    EXPECT_EQ(TMessageBox::contentHtml("It must be updated.\r\n\r\nNOTE: <all> reset."),
              "It must be updated.<br><br>NOTE: &lt;all&gt; reset.");
}

TEST(MessageBox, QuestionsHaveYesAndNoAndNoContentShowsNone) {
    QMessageBox box;
    TMessageBox::prepare(
        box, {"Database Version", "Out of date.", {}, TMessageButtons::YesNo, TMessageIcon::Warning});
    EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::No));
    EXPECT_EQ(box.icon(), QMessageBox::Warning);
    EXPECT_TRUE(box.informativeText().isEmpty());

    QMessageBox error;
    TMessageBox::prepare(
        error, {"Check for Updates",
                "I am unable to connect to the update server at this time.\r\nPlease try again later.",
                {},
                TMessageButtons::Ok,
                TMessageIcon::Error});
    EXPECT_EQ(error.icon(), QMessageBox::Critical);
    EXPECT_EQ(error.text(),
              "I am unable to connect to the update server at this time.\nPlease try again later.");
}

} // namespace
