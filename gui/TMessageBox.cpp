/*
 * Fills a Qt message box from a TMessage: the title, the icon, the instruction as plain main text,
 * the content as informative text, and either Yes/No or OK buttons. showMessage builds the box on
 * the stack, runs it modally and returns the button that was clicked.
 */
#include "TMessageBox.h"

#include <QLabel>

namespace {

// TMessageIcon::None gives no icon, and so does any value outside the listed cases.
QMessageBox::Icon boxIcon(TMessageIcon icon) {
    switch (icon) {
    case TMessageIcon::Warning:
        return QMessageBox::Warning;
    case TMessageIcon::Question:
        return QMessageBox::Question;
    case TMessageIcon::Error:
        return QMessageBox::Critical;
    case TMessageIcon::Information:
        return QMessageBox::Information;
    case TMessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void fillMessageBox(QMessageBox& box, const TMessage& message) {
    box.setWindowTitle(message.title);
    box.setIcon(boxIcon(message.icon));
    // Only the main text is fixed to plain text; the content label is switched to rich text below.
    box.setTextFormat(Qt::PlainText);
    box.setText(message.instruction);
    box.setInformativeText(message.content);
    if (message.buttons == TMessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    // The content may hold a link (the update page): it opens in the browser when clicked.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        // The content label is found by matching its text. Empty content is skipped, so other
        // empty labels are not changed.
        if (label->text() == message.content && !message.content.isEmpty()) {
            label->setTextFormat(Qt::RichText);
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
            label->setOpenExternalLinks(true);
        }
    }
}

QMessageBox::StandardButton showMessage(QWidget* parent, const TMessage& message) {
    QMessageBox box(parent);
    fillMessageBox(box, message);
    // exec returns the value of the standard button that was clicked.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
