/*
 * Table-driven checks of the text helpers. Each case does one of three things and compares the
 * result with the expected text: feeds regdatatext bytes written as hex, lists a key's values
 * through regvaluetexts, or runs regfiltered over a path and a filter list.
 */
#include "platform/winereg/RegText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(RegText, GivesTheDataTextOfEachType) {
    struct TCase {
        quint32 type;
        const char* hex;
        QString text;
    };
    // Cases cover each formatting branch, e.g. bytes 1f 00 00 00 read little-endian as
    // "dword:0000001F".
    const TCase cases[] = {
        {REG_DWORD, "1f000000", u"dword:0000001F"_s},
        {REG_DWORD, "efbeadde", u"dword:DEADBEEF"_s},
        {REG_DWORD, "0102", u"dword:00000201"_s},       // short data zero-padded
        {REG_DWORD, "0102030405", u"dword:04030201"_s}, // of longer data the first 4 bytes
        {REG_BINARY, "0aff", u"hex:0A,FF"_s},
        {REG_BINARY, "00", u"hex:00"_s},
        {REG_MULTI_SZ, "6100000000", u"hex:61,00,00,00,00"_s}, // every other type as bytes
        {REG_NONE, "01", u"hex:01"_s},
        {0x12345678, "ab", u"hex:AB"_s},
        {REG_SZ, "610062000000", u"ab"_s},
        {REG_SZ, "6100000062000000", u"a"_s},      // up to the first NUL
        {REG_SZ, "6100620063", u"ab"_s},           // an odd last byte is no character
        {REG_EXPAND_SZ, "250050002500", u"%P%"_s}, // not expanded
        {REG_SZ, "00d8410000", u"\uFFFDA"_s},      // a lone surrogate
        {REG_SZ, "3dd800de", u"\U0001F600"_s},     // a pair stays
        {REG_SZ, "", QString()},
        {REG_DWORD, "", QString()},
        {REG_BINARY, "", QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.hex);
        // QByteArray::fromHex turns each pair of hex digits into one byte, so "0102" is two bytes.
        EXPECT_EQ(regdatatext(c.type, QByteArray::fromHex(c.hex)), c.text);
    }
}

TEST(RegText, ListsAKeysValuesAsText) {
    TRegKey key;
    // Each reference is used before the next addvalue, since inserting into the value vector can
    // move earlier values.
    TRegValue& number = key.addvalue(u"n");
    number.type = REG_DWORD;
    number.data = QByteArray::fromHex("1f000000");
    TRegValue& byname = key.addvalue(u"");
    byname.type = REG_SZ;
    byname.data = QByteArray::fromHex("78000000");
    // Added last but listed third: the expected order puts the empty name before "n" and the lone
    // low surrogate after it. A value with no data gives an empty data text.
    key.addvalue(QString(QChar(0xDC00)));
    const std::vector<TRegValueText> texts = regvaluetexts(&key);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].name, QString());
    EXPECT_EQ(texts[0].data, u"x"_s);
    EXPECT_EQ(texts[1].name, u"n"_s);
    EXPECT_EQ(texts[1].data, u"dword:0000001F"_s);
    EXPECT_EQ(texts[2].name, u"\uFFFD"_s);
    EXPECT_EQ(texts[2].data, QString());
    // A null key yields no texts.
    EXPECT_TRUE(regvaluetexts(nullptr).empty());
}

TEST(RegText, FiltersBySubstringFoldingCodePage1252) {
    struct TCase {
        const char16_t* text;
        QStringList filters;
        bool filtered;
    };
    // Entries match anywhere in the path, the hive name included, and a list matches when any one
    // entry does. U+00D7 and units from U+0100 up compare unfolded.
    const TCase cases[] = {
        {u"HKEY_CURRENT_USER\\Software\\Wine", {u"software\\wine"_s}, true},
        {u"HKEY_USERS\\.Default", {u"hkey_users"_s}, true},             // the hive part matches too
        {u"HKEY_LOCAL_MACHINE\\Software\\Classes", {u"CLASS"_s}, true}, // inside a longer name
        {u"HKEY_LOCAL_MACHINE\\Software", {u"Classes"_s}, false},
        {u"HKEY_CURRENT_USER\\\u00C4pfel", {u"\u00E4PFEL"_s}, true}, // Latin-1 letters fold
        {u"HKEY_CURRENT_USER\\\u00D7", {u"\u00F7"_s}, false},        // but not the multiplication sign
        {u"HKEY_CURRENT_USER\\\u0100", {u"\u0101"_s}, false},        // above U+00FF exactly
        {u"HKEY_CURRENT_USER\\x", {}, false},
        {u"HKEY_CURRENT_USER\\x", {QString()}, false}, // an empty entry matches nothing
        {u"HKEY_CURRENT_USER\\x", {u"nomatch"_s, u"USER\\X"_s}, true},
    };
    for (const TCase& c : cases) {
        // The trace names the path under test when a case fails.
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(regfiltered(QStringView(c.text), c.filters), c.filtered);
    }
}

} // namespace
