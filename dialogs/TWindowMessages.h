// The message seam as the window shows it: each message a modal QMessageBox over its owner
// (gui/TMessageBox.h fills the box), the button pressed as the seam's result.
#pragma once

#include "base/TUserMessages.h"

class QWidget;

class TWindowMessages : public TUserMessages {
public:
    explicit TWindowMessages(QWidget* owner) : FOwner(owner) {}
    TMessageResult show(const TMessage& message) override;

private:
    QWidget* FOwner;
};
