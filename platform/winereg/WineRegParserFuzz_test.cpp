// Randomised input for the file reader: mutated registry files and random bytes must read
// without a fault (the sanitizers watch), and every hive read must walk.
#include "platform/winereg/RegText.h"
#include "platform/winereg/RegWalk.h"
#include "platform/winereg/WineRegParser.h"

#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;

namespace {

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

void readandwalk(const QByteArray& bytes) {
    int errors = 0;
    TRegHive hive = parsewineregistry(bytes, u"fuzz.reg"_s, [&](const TRegParseError& e) {
        ++errors;
        ASSERT_FALSE(e.message().isEmpty());
    });
    const TWineRegistry registry(std::move(hive), {}, {});
    for (const TRegKeyEntry& entry : enumallkeys(registry, registry.stringtohkey(u"HKEY_LOCAL_MACHINE")))
        for (const TRegValueText& value : regvaluetexts(entry.key))
            ASSERT_GE(value.data.size(), 0);
}

TEST(WineRegParserFuzz, SurvivesMutatedFiles) {
    std::mt19937 random(20261212);
    const QByteArray alphabet = "[]\\\"@=#;:,()xX0123456789abcdefhexstrdword\n\r\t \x80\xC3\xA9\xF0\x00";
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = seedfile;
        const int edits = 1 + int(random() % 12);
        for (int e = 0; e < edits; ++e) {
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
                bytes.remove(at, qsizetype(random() % 8));
                break;
            default:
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

} // namespace
