// One message box as data: what a command asks the window to show, without knowing how it is shown.
#pragma once

#include <QString>

// The common buttons a message offers.
enum class TMessageButtons {
    Ok,   // one "OK" button
    YesNo // "Yes" and "No"; the box returns the one pressed
};

// The icon beside the instruction. None is a plain box (an error text and nothing else).
enum class TMessageIcon { None, Warning, Question, Error, Information };

// A message: the window title, the main instruction, an optional content text (rich text that may
// hold a live hyperlink; empty means the box shows no content), the buttons and the icon.
struct TMessage {
    QString title;
    QString instruction;
    QString content;
    TMessageButtons buttons = TMessageButtons::Ok;
    TMessageIcon icon = TMessageIcon::None;

    friend bool operator==(const TMessage&, const TMessage&) = default;
};
