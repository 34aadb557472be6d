// Text that must stay on one line: a log line, a syslog message, the terminal's progress line.
//
// A name or a message may hold any character a file system or a registry allows, line breaks and
// terminal escapes included; written as it is, a name "x\r\n[stamp] section: text" would make a
// line of its own. escapecontrols() writes every control character as a visible escape instead,
// so what follows it can never start a line or move a terminal's cursor.
#pragma once

#include <QString>
#include <QStringView>

// CR, LF and ESC become "\r", "\n" and "\x1b"; every other control character (U+0000 to U+001F,
// U+007F and U+0080 to U+009F) becomes "\x" and its two lower-case hex digits. Everything else,
// backslashes and ": " included, is kept as it is.
QString escapecontrols(QStringView text);
