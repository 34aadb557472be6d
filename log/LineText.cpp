/*
 * Escapes control characters for one-line output. A first scan finds the first control and returns
 * the text unchanged when there is none; only from that point is a new string built.
 */
#include "log/LineText.h"

namespace {

bool iscontrol(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString escapecontrols(QStringView text) {
    qsizetype first = 0;
    while (first < text.size() && !iscontrol(text[first].unicode()))
        ++first;
    if (first == text.size())
        return text.toString();
    QString out = text.left(first).toString();
    // Leaves room for a few escapes beyond the original length.
    out.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!iscontrol(c)) {
            out += text[i];
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else {
            // Other controls, ESC and tab among them, become "\x" and two lower-case hex digits;
            // tab gives "\x09".
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(c), 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}
