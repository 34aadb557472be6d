#include "platform/winereg/WineNameOrder.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(WineNameOrder, ComparesFoldedCodeUnitsShorterFirst) {
    struct TCase {
        const char16_t* a;
        const char16_t* b;
        int expected;
    };
    const TCase cases[] = {
        {u"A_B", u"AB", -1},       // '_' (0x5F) before 'b' (0x62): folding happens before comparing
        {u"ab", u"AB", 0},         // one name
        {u"AB", u"ABC", -1},       // shorter first on a common prefix
        {u"", u"a", -1},           // the default value's empty name first
        {u"\u00C4", u"\u00E4", 0}, // Latin-1 letters fold
        {u"\u0100", u"\u0101", 0}, // so do other scripts' simple mappings
        {u"\u0391", u"\u03B1", 0}, // Greek
        {u"\u0130", u"i", 1},      // capital I with dot above stays itself (0x130 > 'i')
        {u"\u0130", u"j", 1},
        {u"\u212A", u"k", 1},       // the kelvin sign stays itself: not the key "k"
        {u"\u2126", u"\u03C9", 1},  // so does the ohm sign (0x2126 > 0x3C9)
        {u"\u1E9E", u"\u00DF", 1},  // and capital sharp s
        {u"\u01C5", u"\u01C6", -1}, // title-case digraphs stay themselves
        {u"Z", u"a", 1},            // 'z' after 'a'
        {u"[", u"a", -1},           // '[' (0x5B) before 'a' (0x61), unlike upper-case letters
    };
    for (const TCase& c : cases)
        EXPECT_EQ(sign(comparewinenames(QStringView(c.a), QStringView(c.b))), c.expected)
            << QString::fromUtf16(c.a).toStdString() << " vs " << QString::fromUtf16(c.b).toStdString();
}

TEST(WineNameOrder, SurrogatesAndUnmappedUnitsStayThemselves) {
    for (char16_t unit :
         {char16_t(0xD800), char16_t(0xDFFF), char16_t(0x0000), char16_t(0xFFFF), char16_t(u'a')})
        EXPECT_EQ(winelowercase(unit), unit);
    EXPECT_EQ(winelowercase(u'A'), u'a');
    EXPECT_EQ(winelowercase(0x0410), 0x0430); // Cyrillic
    EXPECT_EQ(winelowercase(0xFF21), 0xFF41); // full-width A
}

// The table against the lower-case table of the Wine installed here, when there is one.
TEST(WineNameOrder, MatchesInstalledWineTable) {
    QFile nls(QStringLiteral("/usr/share/wine/nls/l_intl.nls"));
    if (!nls.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no Wine installed";
    const QByteArray bytes = nls.readAll();
    const auto word = [&](qsizetype index) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * index]) |
                                     (static_cast<unsigned char>(bytes[2 * index + 1]) << 8));
    };
    unsigned offset = word(0);
    offset += word(offset);
    const unsigned size = word(offset) - 1;
    ++offset;
    ASSERT_LE(qsizetype(2 * (offset + size)), bytes.size());
    const auto table = [&](unsigned index) { return word(offset + index); };
    int mismatches = 0;
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        const unsigned lower =
            (unit + table(table(table(unit >> 8) + ((unit >> 4) & 0x0F)) + (unit & 0x0F))) & 0xFFFF;
        if (winelowercase(static_cast<char16_t>(unit)) != lower && ++mismatches <= 5)
            ADD_FAILURE() << std::hex << "U+" << unit << " folds to " << lower << " in Wine";
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
