// The seam through which the core shows messages to the user: one message box with a title, a
// main instruction, an optional content text (rich text; it may hold links), one set of buttons
// and an icon. Each front end implements it (the window with a message box, the terminal on
// stderr, tests with a recorder); the core never knows which one it talks to.
//
// show() is called on the main thread only; it returns the button pressed.
#pragma once

#include "base/TMessage.h"

enum class TMessageResult { Ok, Yes, No };

class TUserMessages {
public:
    virtual ~TUserMessages() = default;
    virtual TMessageResult show(const TMessage& message) = 0;
};

// The application's title, which also heads the box that shows an unexpected error.
inline const QString kApplicationTitle = QStringLiteral("Quillons' Tessora");
