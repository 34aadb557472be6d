// Randomised input for the file reader: mutated registry files and random bytes must read
// without a fault (the sanitizers watch), and every hive read must walk; random values written
// in the file format must read back as they were written.
#include "platform/winereg/RegText.h"
#include "platform/winereg/RegWalk.h"
#include "platform/winereg/WineRegParser.h"

#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// The seed holds one of each form the reader knows (header, arch, a key with a time, a class with
// a \x escape, a default value with escaped quotes and a lone surrogate, str(2), str(7), dword, a
// hex list continued over two lines, hex(b) and a link key), so random edits land next to real
// syntax rather than in plain noise.
const QByteArray seedfile = R"(WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\Machine

#arch=win64

[Software\\A\\B] 1700000000
#time=1da0f0a0b0c0d0e
#class="c\x263a"
@="default \"q\" \\ \xd800"
"s"=str(2):"%x%\n"
"m"=str(7):"a\0b\0"
"d"=dword:0000001f
"h"=hex:0a,ff,\
  01,02
"n"=hex(b):01,02,03,04,05,06,07,08

[Software\\L]
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00
)";

// Parses bytes into a hive, wraps it in a TWineRegistry and walks every key under
// HKEY_LOCAL_MACHINE, turning each value into text; the checks hold whatever the file held.
void readandwalk(const QByteArray& bytes) {
    int errors = 0;
    // A failed ASSERT here returns from the sink alone, so the reading goes on to the next line.
    TRegHive hive = parsewineregistry(bytes, u"fuzz.reg"_s, [&](const TRegParseError& e) {
        ++errors;
        ASSERT_FALSE(e.message().isEmpty());
    });
    // The hive is moved into the registry and must not be used after this line.
    const TWineRegistry registry(std::move(hive), {}, {});
    for (const TRegKeyEntry& entry : enumallkeys(registry, registry.stringtohkey(u"HKEY_LOCAL_MACHINE")))
        for (const TRegValueText& value : regvaluetexts(entry.key)) {
            // Texts stop at a string's NUL and replace lone surrogates, whatever the file held.
            ASSERT_FALSE(value.data.contains(QChar(0))) << value.data.toStdString();
            ASSERT_TRUE(value.data.isValidUtf16()) << value.name.toStdString();
            ASSERT_TRUE(value.name.isValidUtf16()) << value.name.toStdString();
        }
}

// A name or string as the file writes it: quotes and backslashes escaped, control characters and
// surrogates as \x with four hexadecimal digits (so a following digit is never read as a fifth),
// other characters above U+007E as UTF-8 or escaped, as random chooses.
QByteArray quoted(const std::u16string& text, std::mt19937& random) {
    QByteArray out = "\"";
    for (const char16_t c : text) {
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || surrogate || (c > 0x7E && random() % 2 == 0)) {
            // rightJustified pads to four digits, e.g. 0x5 gives \x0005, so a following hex digit
            // is never taken into the escape.
            out += "\\x" + QByteArray::number(c, 16).rightJustified(4, '0');
        } else if (c > 0x7E) {
            out += QString(QChar(c)).toUtf8();
        } else {
            out += char(c);
        }
    }
    return out + '"';
}

// The length is 0 to maxsize; each unit comes from one of four classes: ASCII (NUL and controls
// included), the format's own syntax characters, surrogates, or any nonzero unit.
std::u16string randomtext(std::mt19937& random, std::size_t maxsize) {
    std::u16string text(random() % (maxsize + 1), u' ');
    for (char16_t& c : text) {
        switch (random() % 4) {
        case 0:
            c = char16_t(random() % 0x80);
            break;
        case 1:
            // The literal has eleven characters before its terminator, so the index never reaches
            // the NUL.
            c = u"\\\"[]@=:,\n\r\t"[random() % 11];
            break;
        case 2:
            c = char16_t(0xD800 + random() % 0x800); // a surrogate, paired or not
            break;
        default:
            // 1 + random() % 0xFFFF gives 1 through 0xFFFF, never 0.
            c = char16_t(1 + random() % 0xFFFF);
            break;
        }
    }
    return text;
}

// Little-endian UTF-16 plus a two-byte terminator, the form REG_SZ data takes: u"A" gives 41 00 00
// 00.
QByteArray utf16z(const std::u16string& text) {
    QByteArray bytes;
    for (const char16_t unit : text) {
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    return bytes + QByteArray(2, '\0');
}

TEST(WineRegParserFuzz, SurvivesMutatedFiles) {
    // A fixed seed makes every round repeat exactly, so a failure can be replayed.
    std::mt19937 random(20261212);
    const QByteArray alphabet = "[]\\\"@=#;:,()xX0123456789abcdefhexstrdword\n\r\t \x80\xC3\xA9\xF0\x00";
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = seedfile;
        const int edits = 1 + int(random() % 12);
        for (int e = 0; e < edits; ++e) {
            // at runs from 0 to size inclusive, so an insert can append at the very end; the
            // overwrite below checks at < size for that case.
            const auto at = static_cast<qsizetype>(random() % std::uint32_t(bytes.size() + 1));
            const char c = alphabet[qsizetype(random() % std::uint32_t(alphabet.size()))];
            switch (random() % 4) {
            case 0:
                bytes.insert(at, c);
                break;
            case 1:
                if (at < bytes.size())
                    bytes[at] = c;
                break;
            case 2:
                // Removes zero to seven bytes; QByteArray clamps a count that runs past the end.
                bytes.remove(at, qsizetype(random() % 8));
                break;
            default:
                // Copies up to 16 bytes from elsewhere in the file, fewer near its end,
                // duplicating fragments such as escapes or half a value line.
                bytes.insert(at, bytes.mid(qsizetype(random() % std::uint32_t(bytes.size())), 16));
                break;
            }
        }
        readandwalk(bytes);
    }
}

TEST(WineRegParserFuzz, SurvivesRandomBytesAfterTheHeader) {
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        QByteArray bytes = "WINE REGISTRY Version 2\n";
        const int size = int(random() % 512);
        for (int i = 0; i < size; ++i)
            bytes.append(static_cast<char>(random() % 4 == 0 ? "[]\\\"\n"[random() % 5] : random() & 0xFF));
        readandwalk(bytes);
    }
}

// Builds a file of one to eight values under Fuzz\Probe, each REG_SZ, REG_DWORD or hex(N), keeps
// what each should read as, and demands an exact read-back with no error.
TEST(WineRegParserFuzz, RandomValuesReadBackAsWritten) {
    std::mt19937 random(24);
    for (int round = 0; round < 400; ++round) {
        // In the file this is [Fuzz\\Probe]: the escaped backslash splits the path, so the values
        // land in Probe below Fuzz.
        QByteArray file = "WINE REGISTRY Version 2\n\n[Fuzz\\\\Probe] 1700000000\n";
        std::vector<TRegValue> written;
        const int count = 1 + int(random() % 8);
        for (int i = 0; i < count; ++i) {
            TRegValue value;
            // The index keeps the names apart (names compare without regard to case).
            const std::u16string name = u"v" + std::u16string(1, char16_t(u'a' + i)) + randomtext(random, 12);
            value.name = QString::fromStdU16String(name);
            file += quoted(name, random) + '=';
            switch (random() % 3) {
            case 0: {
                const std::u16string text = randomtext(random, 40);
                value.type = REG_SZ;
                value.data = utf16z(text);
                file += quoted(text, random);
                break;
            }
            case 1: {
                const quint32 number = quint32(random());
                value.type = REG_DWORD;
                for (int b = 0; b < 4; ++b)
                    value.data.append(char(number >> (8 * b)));
                // Eight hex digits for the number, little-endian bytes for the data: 0x1f is
                // written 0000001f and expected as 1f 00 00 00.
                file += "dword:" + QByteArray::number(number, 16).rightJustified(8, '0');
                break;
            }
            default: {
                // Half the types are any 32-bit number, half are 0 to 11; the data must come back
                // as written whatever the type, written unpadded, e.g. 11 as hex(b).
                value.type = random() % 2 ? quint32(random()) : quint32(random() % 12);
                file += "hex(" + QByteArray::number(value.type, 16) + "):";
                // A size of 0 writes hex(N): with nothing after it, and empty data is expected.
                const int size = int(random() % 40);
                for (int b = 0; b < size; ++b) {
                    value.data.append(char(random() & 0xFF));
                    file += value.data.right(1).toHex();
                    if (b + 1 < size)
                        file += random() % 8 ? "," : ",\\\n  "; // continued on the next line
                }
                break;
            }
            }
            file += '\n';
            written.push_back(std::move(value));
        }
        int errors = 0;
        const TRegHive hive =
            parsewineregistry(file, u"fuzz.reg"_s, [&](const TRegParseError&) { ++errors; });
        ASSERT_EQ(errors, 0) << file.toStdString();
        const TRegKey* fuzz = hive.root->subkey(u"Fuzz");
        const TRegKey* key = fuzz ? fuzz->subkey(u"Probe") : nullptr;
        ASSERT_NE(key, nullptr) << file.toStdString();
        // The counts match only if no two names were merged as case variants.
        ASSERT_EQ(key->values().size(), written.size()) << file.toStdString();
        for (const TRegValue& expected : written) {
            const TRegValue* read = key->value(expected.name);
            ASSERT_NE(read, nullptr) << file.toStdString();
            EXPECT_EQ(read->name, expected.name) << file.toStdString();
            EXPECT_EQ(read->type, expected.type) << file.toStdString();
            EXPECT_EQ(read->data.toHex(), expected.data.toHex()) << file.toStdString();
        }
    }
}

} // namespace
