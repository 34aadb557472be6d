// The message seam as the window shows it: one QMessageBox per message, owned by the window or
// dialog that asks. Title = window title, instruction = the box's text, content = its
// informative text as rich text with live links (plain content keeps its line breaks), the
// buttons and the icon.
#pragma once

#include "TUserMessages.h"

#include <QMessageBox>

class QWidget;

class TMessageBox : public TUserMessages {
public:
    explicit TMessageBox(QWidget* owner) : FOwner(owner) {}
    TMessageResult show(const TMessage& message) override;

    // The box for a message, set up but not shown (tests inspect it).
    static void prepare(QMessageBox& box, const TMessage& message);
    // Content as the box's rich text: rich text as it is, plain text escaped with its line breaks.
    static QString contentHtml(const QString& content);

private:
    QWidget* FOwner;
};
