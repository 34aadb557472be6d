#include "TMessageBox.h"

#include <QLabel>
#include <QTextDocument>

namespace {

QMessageBox::Icon boxIcon(TMessageIcon icon) {
    switch (icon) {
    case TMessageIcon::Warning:
        return QMessageBox::Warning;
    case TMessageIcon::Question:
        return QMessageBox::Question;
    case TMessageIcon::Error:
        return QMessageBox::Critical;
    case TMessageIcon::Information:
        break;
    }
    return QMessageBox::Information;
}

} // namespace

QString TMessageBox::contentHtml(const QString& content) {
    if (Qt::mightBeRichText(content))
        return content;
    QString html = content.toHtmlEscaped();
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

void TMessageBox::prepare(QMessageBox& box, const TMessage& message) {
    box.setWindowTitle(message.title);
    box.setIcon(boxIcon(message.icon));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString(message.instruction).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    if (!message.content.isEmpty()) {
        box.setInformativeText(contentHtml(message.content));
        // The informative label is the box's own; make its links live and its text rich.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setTextFormat(Qt::RichText);
            label->setOpenExternalLinks(true);
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        }
    }
    if (message.buttons == TMessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
}

TMessageResult TMessageBox::show(const TMessage& message) {
    QMessageBox box(FOwner);
    prepare(box, message);
    const int pressed = box.exec();
    if (message.buttons == TMessageButtons::Ok)
        return TMessageResult::Ok;
    return pressed == QMessageBox::Yes ? TMessageResult::Yes : TMessageResult::No;
}
