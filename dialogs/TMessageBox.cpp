/*
 * Turns a TMessage into a QMessageBox. The instruction is set as plain text, and the content
 * becomes the informative text, escaped unless it already looks like rich text. The label showing
 * that content is then made to open links externally. The buttons are either Yes/No, where closing
 * the box answers No, or a single Ok.
 */
#include "dialogs/TMessageBox.h"

#include <QLabel>
#include <QTextDocument>

namespace {

// TMessageIcon::None, and any value not listed, maps to no icon.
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

QString richContent(const QString& content) {
    // Text that Qt's heuristic takes for rich text is passed on unchanged, links included.
    if (Qt::mightBeRichText(content))
        return content;
    QString html = content.toHtmlEscaped();
    // CR LF is replaced before a lone LF, so "a\r\nb" gives one break, "a<br>b", and not a stray
    // CR before the break.
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

void fillMessageBox(QMessageBox& box, const TMessage& message) {
    box.setWindowTitle(message.title);
    box.setIcon(boxIcon(message.icon));
    // The instruction is shown as plain text, so a "<" in it appears as written; CR LF becomes a
    // single LF.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString(message.instruction).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    const QString content = richContent(message.content);
    box.setInformativeText(content);
    if (message.buttons == TMessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No); // closing the box answers No
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    // The content may hold a link (the update page): it opens in the browser when clicked.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        // The content label is found by its text; empty content is skipped so that no other empty
        // label is turned into a link label.
        if (label->text() == content && !content.isEmpty()) {
            label->setTextFormat(Qt::RichText);
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
            label->setOpenExternalLinks(true);
        }
    }
}

QMessageBox::StandardButton showMessage(QWidget* parent, const TMessage& message) {
    QMessageBox box(parent);
    fillMessageBox(box, message);
    // exec returns the standard button pressed as an int, which is cast back to its enum.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
