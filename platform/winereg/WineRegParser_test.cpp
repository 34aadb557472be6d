/*
 * Checks parsewineregistry on bytes held in memory and loadwineregistryfile on a missing file.
 * parse() puts the header before a body and collects every reported error in order; keyat() walks
 * the hive from its root by path and gives null at the first missing element; utf16z() builds
 * expected REG_SZ data. Each test feeds one aspect of the format (data forms, escapes, UTF-8,
 * continued hex lists, implied keys, ordering and case merging, error reports, name limits, header
 * and arch lines, NUL bytes) and compares the hive and the errors against fixed expectations.
 */
#include "platform/winereg/WineRegParser.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::string_view_literals;

namespace {

struct TParsed {
    TRegHive hive;
    std::vector<TRegParseError> errors;
};

TParsed parse(const QByteArray& body, bool withheader = true) {
    TParsed parsed;
    const QByteArray text = withheader ? "WINE REGISTRY Version 2\n" + body : body;
    parsed.hive = parsewineregistry(text, QStringLiteral("test.reg"),
                                    [&](const TRegParseError& e) { parsed.errors.push_back(e); });
    return parsed;
}

const TRegKey* keyat(const TRegHive& hive, std::initializer_list<const char16_t*> path) {
    const TRegKey* key = hive.root.get();
    for (const char16_t* name : path)
        key = key ? key->subkey(QStringView(name)) : nullptr;
    return key;
}

QByteArray hexbytes(const char* text) {
    return QByteArray::fromHex(text);
}

// Appends the two-byte terminator, so u"" gives 00 00, the data of "v"="".
QByteArray utf16z(std::u16string_view text) {
    QByteArray bytes;
    for (char16_t unit : text) {
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

TEST(WineRegParser, ReadsEveryDataForm) {
    struct TCase {
        const char* line;
        quint32 type;
        QByteArray data;
        bool error;
    };
    // Worked cases: dword:123456789 keeps the low 32 bits 0x23456789, stored 89 67 45 23;
    // str(7):"a\0b\0" gives a, NUL, b, NUL and the string's own terminator; hex(4) with three
    // bytes keeps all three.
    const TCase cases[] = {
        {R"("v"="abc")", REG_SZ, utf16z(u"abc"), false},
        {R"("v"="")", REG_SZ, utf16z(u""), false},
        {R"("v"=str:"a")", REG_SZ, utf16z(u"a"), false},
        {R"("v"=str(2):"%P%")", REG_EXPAND_SZ, utf16z(u"%P%"), false},
        {R"("v"=str(7):"a\0b\0")", REG_MULTI_SZ,
         hexbytes("6100000062000000"
                  "0000"),
         false},
        {R"("v"=dword:0000001f)", REG_DWORD, hexbytes("1f000000"), false},
        {R"("v"=dword:1F)", REG_DWORD, hexbytes("1f000000"), false},
        {R"("v"=dword:zz)", REG_DWORD, hexbytes("00000000"), false},        // Wine reads no number as 0
        {R"("v"=dword:-1)", REG_DWORD, hexbytes("ffffffff"), false},        // strtoul's negation
        {R"("v"=dword:123456789)", REG_DWORD, hexbytes("89674523"), false}, // the low 32 bits
        {R"("v"=hex:0a,ff)", REG_BINARY, hexbytes("0aff"), false},
        {R"("v"=hex:0a , FF ,)", REG_BINARY, hexbytes("0aff"), false},
        {R"("v"=hex:)", REG_BINARY, QByteArray(), false},
        {R"("v"=hex(4):01,02,03)", REG_DWORD, hexbytes("010203"), false}, // keeps its type and size
        {R"("v"=hex(b):01,02,03,04,05,06,07,08)", REG_QWORD, hexbytes("0102030405060708"), false},
        {R"("v"=hex(6):5c,00)", REG_LINK, hexbytes("5c00"), false},
        {R"("v"=hex(ffffffff):00)", 0xFFFFFFFFu, hexbytes("00"), false},
        {R"("v"=hex(0x2):41,00,00,00)", REG_EXPAND_SZ, hexbytes("41000000"), false},
        {R"("v"=hex():01)", REG_NONE, hexbytes("01"), false},
        {R"("v" = "spaced")", REG_SZ, utf16z(u"spaced"), false},
        // Forms Wine's loader keeps as an empty REG_NONE value:
        {R"("v"=str(1):"x")", REG_NONE, QByteArray(), true},
        {R"("v"=str(2):x)", REG_NONE, QByteArray(), true},
        {R"("v"=hex:0g)", REG_NONE, QByteArray(), true},
        {R"("v"=hex: 0a)", REG_NONE, QByteArray(), true}, // no blank before the first byte
        {R"("v"=hex:100)", REG_NONE, QByteArray(), true},
        {R"("v"=hex(2:00)", REG_NONE, QByteArray(), true},
        {R"("v"="unterminated)", REG_NONE, QByteArray(), true},
        {R"("v"=text)", REG_NONE, QByteArray(), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line);
        const TParsed parsed = parse(QByteArray("[K]\n") + c.line + "\n");
        const TRegKey* key = keyat(parsed.hive, {u"K"});
        ASSERT_NE(key, nullptr);
        // The damaged forms still leave exactly one value, the empty REG_NONE one.
        ASSERT_EQ(key->values().size(), 1u);
        const TRegValue& value = key->values()[0];
        EXPECT_EQ(value.name, QStringLiteral("v"));
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.data.toHex(), c.data.toHex());
        EXPECT_EQ(parsed.errors.size(), c.error ? 1u : 0u);
    }
}

TEST(WineRegParser, ReadsEscapesInNamesAndStrings) {
    // The path splits only at the escaped backslash, so \] and \[ stay literal in the element
    // B]C[D. \xz has no digit and reads as xz; \x12345 takes four digits, giving U+1234 then 5;
    // \101 is octal A; \xd83d\xde00 pair into U+1F600.
    const TParsed parsed = parse(R"([A\\B\]C\[D] 1700000000
"q\"\\"="\\ \" \n\r\t\a\b\e\f\v \x41\x263a\xd83d\xde00 \xz \x12345 \101\0 \[\]\q"
@="d"
)");
    const TRegKey* key = keyat(parsed.hive, {u"A", u"B]C[D"});
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values().size(), 2u);
    // The unnamed default value is listed before the named one.
    EXPECT_EQ(key->values()[0].name, QString());
    EXPECT_EQ(key->values()[1].name, QString::fromUtf16(u"q\"\\"));
    const std::u16string_view expected = u"\\ \" \n\r\t\a\b\x1b\f\v A\u263a\U0001F600 xz \u1234"
                                         u"5 A"
                                         u"\0 []q"sv;
    EXPECT_EQ(key->values()[1].data.toHex(), utf16z(expected).toHex());
    EXPECT_TRUE(parsed.errors.empty());
}

TEST(WineRegParser, DecodesUtf8BytesAndDropsInvalidOnes) {
    // é (C3 A9), a lone continuation byte, a truncated sequence before "x", U+1F600 (F0 9F 98 80).
    const TParsed parsed = parse("[K]\n\"v\"=\"\xC3\xA9\x80\xE2\x82x\xF0\x9F\x98\x80\"\n");
    const TRegValue* value = keyat(parsed.hive, {u"K"})->value(u"v");
    ASSERT_NE(value, nullptr);
    // The lone 0x80 and the truncated E2 82 vanish; é, x and U+1F600 remain.
    EXPECT_EQ(value->data.toHex(), utf16z(u"\u00e9x\U0001F600").toHex());
}

TEST(WineRegParser, ContinuesHexListsOverLines) {
    const TParsed parsed =
        parse("[K]\r\n\"v\"=hex(7):41,00,\\\r\n  42,00,\\\r\n  00,00\r\n\"w\"=dword:2\r\n");
    const TRegKey* key = keyat(parsed.hive, {u"K"});
    ASSERT_NE(key, nullptr);
    // Three CRLF lines of hex(7) join into 41 00 42 00 00 00, and the value after them is still
    // read.
    EXPECT_EQ(key->value(u"v")->data.toHex(), QByteArray("410042000000"));
    EXPECT_EQ(key->value(u"w")->data.toHex(), QByteArray("02000000"));
    EXPECT_TRUE(parsed.errors.empty());

    // The file ends right after a continuing backslash: an empty REG_NONE value and one error.
    const TParsed atend = parse("[K]\n\"v\"=hex:01,\\");
    EXPECT_EQ(keyat(atend.hive, {u"K"})->value(u"v")->type, REG_NONE);
    EXPECT_EQ(atend.errors.size(), 1u);
}

TEST(WineRegParser, ImpliesKeysThatOnlyHaveSubkeys) {
    // The second key is [\\X\\\\Y\\] in the file, splitting into "", X, "", Y, ""; only X and Y
    // become keys, so the root holds A and X.
    const TParsed parsed = parse("[A\\\\B\\\\C]\n\"v\"=dword:1\n[\\\\X\\\\\\\\Y\\\\]\n");
    const TRegKey* a = keyat(parsed.hive, {u"A"});
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->values().empty());
    ASSERT_EQ(a->subkeys().size(), 1u);
    EXPECT_NE(keyat(parsed.hive, {u"A", u"B", u"C"}), nullptr);
    // Empty path elements name no key.
    EXPECT_NE(keyat(parsed.hive, {u"X", u"Y"}), nullptr);
    EXPECT_EQ(parsed.hive.root->subkeys().size(), 2u);
}

TEST(WineRegParser, ListsKeysAndValuesInWineOrderAndMergesCaseVariants) {
    const TParsed parsed = parse(R"([AB]
"b"=dword:1
"A_B"=dword:2
"a"=dword:3
"B"=dword:4
[A_B]
[ab\\x]
[\x212a]
[k]
[\x0100]
[\x0101]
)");
    std::vector<QString> keys;
    for (const auto& key : parsed.hive.root->subkeys())
        keys.push_back(key->name());
    // Letters compare as lowercase here: A_B comes before AB, as _ (0x5F) is below b (0x62).
    // [ab\\x] lands in AB under its first spelling, \x0101 merges into \x0100, while U+212A stays
    // a key of its own after k.
    EXPECT_EQ(keys, (std::vector<QString>{u"A_B"_s, u"AB"_s, u"k"_s, QString(QChar(0x100)),
                                          QString(QChar(0x212A))}));
    std::vector<QString> values;
    for (const TRegValue& value : keyat(parsed.hive, {u"ab"})->values())
        values.push_back(value.name);
    // The later "B" line sets the value first named "b".
    EXPECT_EQ(values, (std::vector<QString>{u"a"_s, u"A_B"_s, u"b"_s}));
    EXPECT_EQ(keyat(parsed.hive, {u"AB"})->value(u"B")->data.toHex(), QByteArray("04000000"));
}

TEST(WineRegParser, ReportsUnreadableLinesAndReadsTheRest) {
    const TParsed parsed = parse(R"("early"="no key yet"
[Good]
garbage here
"bad name=1
"v"=dword:1
[Unclosed
"lost"=dword:2
#time=1
[Good\\More]
"w"=dword:3
; comment
)");
    ASSERT_EQ(parsed.errors.size(), 5u);
    EXPECT_EQ(parsed.errors[0].what, u"Value without key"_s);
    EXPECT_EQ(parsed.errors[0].line, 2);
    EXPECT_EQ(parsed.errors[1].what, u"Unrecognized input"_s);
    EXPECT_EQ(parsed.errors[2].what, u"Malformed value name"_s);
    EXPECT_EQ(parsed.errors[3].what, u"Malformed key"_s);
    EXPECT_EQ(parsed.errors[4].what, u"Value without key"_s);
    EXPECT_EQ(parsed.errors[4].message(), u"test.reg:8: Value without key"_s);
    EXPECT_NE(keyat(parsed.hive, {u"Good"})->value(u"v"), nullptr);
    EXPECT_NE(keyat(parsed.hive, {u"Good", u"More"})->value(u"w"), nullptr);
}

TEST(WineRegParser, RefusesOverlongNamesAsWineDoes) {
    const QByteArray longname(257, 'n');
    const TParsed parsed =
        parse("[A\\\\" + longname + "\\\\B]\n\"v\"=dword:1\n[" + QByteArray(256, 'm') + "]\n");
    ASSERT_EQ(parsed.errors.size(), 2u);            // the key, then its value
    EXPECT_NE(keyat(parsed.hive, {u"A"}), nullptr); // created before the refused element
    EXPECT_EQ(keyat(parsed.hive, {u"A"})->subkeys().size(), 0u);
    EXPECT_EQ(parsed.hive.root->subkeys().size(), 2u);

    // A value name of 16384 characters is refused with one error and no value.
    const TParsed value = parse("[K]\n\"" + QByteArray(16384, 'v') + "\"=dword:1\n");
    EXPECT_TRUE(keyat(value.hive, {u"K"})->values().empty());
    EXPECT_EQ(value.errors.size(), 1u);
}

TEST(WineRegParser, ReadsHeaderLinkMarkAndArchitecture) {
    const TParsed parsed = parse(R"(;; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000

#arch=win64
[L]
#link
"SymbolicLinkValue"=hex(6):5c,00
[M]
#linkage
[N]
#class="x"
)");
    // The header comment's escaped backslashes come back as single ones.
    EXPECT_EQ(parsed.hive.relativeto, u"REGISTRY\\User\\S-1-5-21-0-0-0-1000"_s);
    EXPECT_EQ(parsed.hive.arch, TRegArch::win64);
    EXPECT_TRUE(keyat(parsed.hive, {u"L"})->islink());
    EXPECT_TRUE(keyat(parsed.hive, {u"M"})->islink()); // Wine only looks at the first five characters
    EXPECT_FALSE(keyat(parsed.hive, {u"N"})->islink());
    EXPECT_TRUE(parsed.errors.empty());
}

TEST(WineRegParser, StopsWhereWineStops) {
    // Not a registry file: nothing is read.
    const TParsed noheader = parse("WINE REGISTRY Version 1\n[A]\n", false);
    EXPECT_TRUE(noheader.hive.root->subkeys().empty());
    EXPECT_EQ(noheader.errors.size(), 1u);
    EXPECT_EQ(parse("", false).errors.size(), 1u);

    // An unknown or another architecture: read no further.
    const TParsed unknown = parse("#arch=win16\n[A]\n");
    EXPECT_TRUE(unknown.hive.root->subkeys().empty());
    ASSERT_EQ(unknown.errors.size(), 1u);
    TRegArch prefix = TRegArch::win32;
    std::vector<TRegParseError> errors;
    const TRegHive other = parsewineregistry(
        "WINE REGISTRY Version 2\n#arch=win64\n[A]\n", u"user.reg"_s,
        [&](const TRegParseError& e) { errors.push_back(e); }, prefix);
    EXPECT_TRUE(other.root->subkeys().empty());
    EXPECT_EQ(errors.size(), 1u);
}

TEST(WineRegParser, EndsALineAtANulByte) {
    static constexpr char text[] = "[K]\n\"v\"=\"ab\0cd\"\n\"w\"=dword:1\n";
    // sizeof text - 1 drops only the literal's terminator; the NUL inside stays in the bytes.
    const TParsed parsed = parse(QByteArray(text, sizeof text - 1));
    const TRegKey* key = keyat(parsed.hive, {u"K"});
    EXPECT_EQ(key->value(u"v")->type, REG_NONE); // the string lost its closing quote
    EXPECT_NE(key->value(u"w"), nullptr);
}

TEST(WineRegParser, LoadsAMissingFileAsAnEmptyHive) {
    // A fresh temporary folder is empty, so system.reg surely does not exist in it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int errors = 0;
    TRegArch arch = TRegArch::unknown;
    const TRegFileLoad load = loadwineregistryfile(
        folder.filePath(u"system.reg"_s), [&](const TRegParseError&) { ++errors; }, arch);
    EXPECT_EQ(load.state, TRegFileState::missing);
    EXPECT_TRUE(load.hive.root->subkeys().empty());
    EXPECT_TRUE(load.hive.root->values().empty());
    EXPECT_EQ(errors, 0);
}

} // namespace
