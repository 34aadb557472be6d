/*
 * Turns registry names and value data into display text and tests key paths against filter
 * entries. String data is decoded as little-endian UTF-16 and then passes through regnametext like
 * names do. The filter is a plain substring search comparing units after cp1252fold.
 */
#include "platform/winereg/RegText.h"

#include <algorithm>

namespace {

// Lowers by adding 0x20, e.g. U+00C4 to U+00E4; U+00D7 and anything outside the two ranges come
// back unchanged.
char16_t cp1252fold(char16_t unit) {
    if ((unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7))
        return static_cast<char16_t>(unit + 0x20);
    return unit;
}

// An empty entry, or one longer than the text, never matches; otherwise std::search finds it
// anywhere, comparing folded units.
bool containsfolded(QStringView text, QStringView entry) {
    if (entry.isEmpty() || entry.size() > text.size())
        return false;
    const auto same = [](QChar a, QChar b) { return cp1252fold(a.unicode()) == cp1252fold(b.unicode()); };
    return std::search(text.begin(), text.end(), entry.begin(), entry.end(), same) != text.end();
}

QString hexbyte(unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // High nibble first, so 0x0A gives "0A".
    const QChar pair[2] = {QChar(digits[byte >> 4]), QChar(digits[byte & 0x0F])};
    return QString(pair, 2);
}

} // namespace

QString regnametext(QStringView name) {
    QString text = name.toString();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        // A valid pair is kept by stepping over its low half; any other surrogate, high or low,
        // becomes U+FFFD.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(unit))
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

QString regdatatext(quint32 type, QByteArrayView data) {
    if (data.isEmpty())
        return {};
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(data[i]); };
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        QString text;
        // i + 1 < size drops an odd last byte; units are built low byte first, so 61 00 gives 'a'.
        for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
            const auto unit = static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
            if (unit == 0)
                break;
            text.append(QChar(unit));
        }
        return regnametext(text);
    }
    case REG_DWORD: {
        quint32 dword = 0;
        // Bytes 01 02 give 0x0201, printed as "00000201"; bytes past the fourth are ignored.
        for (qsizetype i = 0; i < std::min<qsizetype>(4, data.size()); ++i)
            dword |= quint32(byte(i)) << (8 * i);
        return QStringLiteral("dword:") + QStringLiteral("%1").arg(dword, 8, 16, QChar(u'0')).toUpper();
    }
    default: {
        QString text = QStringLiteral("hex:");
        // Four for the prefix and at most three per byte.
        text.reserve(4 + data.size() * 3);
        for (qsizetype i = 0; i < data.size(); ++i) {
            if (i > 0)
                text.append(u',');
            text.append(hexbyte(byte(i)));
        }
        return text;
    }
    }
}

std::vector<TRegValueText> regvaluetexts(const TRegKey* key) {
    std::vector<TRegValueText> texts;
    if (!key)
        return texts;
    texts.reserve(key->values().size());
    for (const TRegValue& value : key->values())
        texts.push_back({regnametext(value.name), regdatatext(value.type, value.data)});
    return texts;
}

bool regfiltered(QStringView text, const QStringList& filters) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const QString& entry) { return containsfolded(text, entry); });
}
