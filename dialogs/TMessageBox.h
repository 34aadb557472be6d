// A TMessage shown as a Qt message box: the title as the window title, the instruction as the text,
// the content as the informative text (rich text whose links open in the browser), the buttons and
// the icon.
#pragma once

#include "base/TMessage.h"

#include <QMessageBox>

// The content as the box shows it: rich text as it is; plain text escaped, its line ends (CR LF or
// LF) kept as line breaks.
QString richContent(const QString& content);

// Fills box from message (for a box the caller shows itself, or inspects in a test).
void fillMessageBox(QMessageBox& box, const TMessage& message);

// Shows message modally over parent and returns the button pressed: QMessageBox::Ok, Yes or No.
QMessageBox::StandardButton showMessage(QWidget* parent, const TMessage& message);
