// The texts the registry stages record and report: names, key paths, value data, and the
// registry-key filter.
#pragma once

#include "platform/winereg/RegModel.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// A name as text: its code units, a lone UTF-16 surrogate replaced by U+FFFD.
QString regnametext(QStringView name);

// The data text of a value, by its type:
//   REG_SZ, REG_EXPAND_SZ   the characters up to the first NUL (not expanded)
//   REG_DWORD               "dword:" and the little-endian 32-bit value in 8 upper-case
//                           hexadecimal digits; data shorter than 4 bytes is zero-padded, of
//                           longer data the first 4 bytes count
//   every other type        "hex:" and each byte as 2 upper-case hexadecimal digits, joined by ","
//   no data                 the empty text
// Lone surrogates in strings become U+FFFD.
QString regdatatext(quint32 type, QByteArrayView data);

// One value of a key as text: its name (empty for the default value) and its data text.
struct TRegValueText {
    QString name;
    QString data;
};

// The values of key in Wine's order, as text; none when key is null.
std::vector<TRegValueText> regvaluetexts(const TRegKey* key);

// True when an entry of filters occurs in text, compared without regard to case: code units
// below U+0100 fold by code page 1252's lower-case mapping (A-Z and U+00C0-U+00DE except
// U+00D7 to the code unit 0x20 higher), all others compare exactly. An empty entry matches
// nothing.
bool regfiltered(QStringView text, const QStringList& filters);
