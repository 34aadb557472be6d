// Text from the machine (file names, registry key names) made safe to show on a terminal.
//
// A name may hold any character but "/" and NUL; one holding ESC ] 0 ; ... BEL or ESC [ 2 J
// would retitle or clear the terminal it is printed on, and CR or LF would forge lines. Every
// control character (C0, DEL and C1, U+0000-U+001F, U+007F-U+009F) is written as an escape:
// "\r", "\n", "\t", else "\x" and two lower-case hexadecimal digits ("\x1b"). Everything else
// stays as it is, backslashes included, so registry paths read as they are.
#pragma once

#include <QString>
#include <QStringView>

enum class TLineBreaks {
    Escape, // a line break is shown as "\n" (a name, a one-line display)
    Keep,   // a line break stays one (a message's own text of several lines)
};

QString escapeControls(QStringView text, TLineBreaks breaks = TLineBreaks::Escape);
