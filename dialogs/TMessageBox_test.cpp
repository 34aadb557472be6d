/*
 * Checks fillMessageBox and showMessage with the program's real update and schedule messages, with
 * made-up questions and warnings, and with a real button press. Labels are found by their exact
 * text to prove that the content's links open externally. The box's text, icon, buttons and escape
 * button are compared after each fill.
 */
#include "dialogs/TMessageBox.h"

#include "schedule/TSnapshotSchedule.h"
#include "update/TUpdateCheck.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Returns the first label in the box whose text is exactly this, or null when none is.
QLabel* labelShowing(const QMessageBox& box, const QString& text) {
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

TEST(TMessageBoxTest, UpdateMessageShowsItsLinkLive) {
    QMessageBox box;
    const TMessage message = TUpdateMessages::updateAvailable();
    fillMessageBox(box, message);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Check for Updates"));
    EXPECT_EQ(box.text(), QStringLiteral("There is an update available!"));
    EXPECT_EQ(box.informativeText(), message.content);
    EXPECT_EQ(box.icon(), QMessageBox::Information);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    // The label showing the update content must open links in the browser and accept mouse clicks
    // on them.
    QLabel* content = labelShowing(box, message.content);
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->openExternalLinks());
    EXPECT_TRUE(content->textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

TEST(TMessageBoxTest, IconsButtonsAndNoContent) {
    struct Case {
        TMessage message;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };
    // Every case has empty content, so the informative text must stay empty, and the icon and
    // buttons follow the message's own fields.
    const Case cases[] = {
        {TScheduleMessages::notAdded(), QMessageBox::Critical, QMessageBox::Ok},
        {TScheduleMessages::removed(), QMessageBox::Information, QMessageBox::Ok},
        {TScheduleMessages::plainError(QStringLiteral("crontab: disk full")), QMessageBox::NoIcon,
         QMessageBox::Ok},
        {{QStringLiteral("Q"), QStringLiteral("Sure?"), {}, TMessageButtons::YesNo, TMessageIcon::Question},
         QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No},
        {{QStringLiteral("W"), QStringLiteral("Careful"), {}, TMessageButtons::Ok, TMessageIcon::Warning},
         QMessageBox::Warning,
         QMessageBox::Ok},
    };
    for (const Case& c : cases) {
        QMessageBox box;
        fillMessageBox(box, c.message);
        EXPECT_EQ(box.text(), c.message.instruction);
        EXPECT_TRUE(box.informativeText().isEmpty());
        EXPECT_EQ(box.icon(), c.icon) << c.message.instruction.toStdString();
        EXPECT_EQ(box.standardButtons(), c.buttons) << c.message.instruction.toStdString();
    }
}

TEST(TMessageBoxTest, AQuestionReturnsTheButtonPressed) {
    const TMessage question{
        QStringLiteral("Q"), QStringLiteral("Sure?"), {}, TMessageButtons::YesNo, TMessageIcon::Question};
    for (const QMessageBox::StandardButton pressed : {QMessageBox::Yes, QMessageBox::No}) {
        // The zero-delay timer fires once exec's event loop runs and the box is shown; it clicks
        // the chosen button on the visible box, so showMessage must return that button.
        QTimer::singleShot(0, [pressed] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
                    box->button(pressed)->click();
                }
            }
        });
        EXPECT_EQ(showMessage(nullptr, question), pressed);
    }
}

TEST(TMessageBoxTest, PlainContentKeepsItsLinesAndTheInstructionItsLineBreak) {
    QMessageBox box;
    fillMessageBox(box, {QStringLiteral("Database Version"), QStringLiteral("First.\r\nSecond."),
                         QStringLiteral("It must be updated.\r\n\r\nNOTE: <all> reset."),
                         TMessageButtons::YesNo, TMessageIcon::Warning});
    // Only the instruction's CR LF is folded to LF, while the plain content is escaped and gets
    // one break per line end.
    EXPECT_EQ(box.text(), QStringLiteral("First.\nSecond."));
    EXPECT_EQ(box.informativeText(), QStringLiteral("It must be updated.<br><br>NOTE: &lt;all&gt; reset."));
    // Escape on a Yes/No box answers No.
    EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::No));
}
