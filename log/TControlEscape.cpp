/*
 * Escapes every control character in a single pass into a new string, writing tab as "\t" and
 * keeping LF as a line break when Keep is asked for.
 */
#include "log/TControlEscape.h"

namespace {

bool iscontrol(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString escapeControls(QStringView text, TLineBreaks breaks) {
    QString out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        // Keep spares only LF; CR is still escaped.
        if (!iscontrol(c) || (c == u'\n' && breaks == TLineBreaks::Keep)) {
            out += qc;
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else {
            // No control is above U+009F, so two digits always suffice; U+001B gives "\x1b".
            out += QLatin1String("\\x") + QString::number(c, 16).rightJustified(2, u'0');
        }
    }
    return out;
}
