// Reading Wine registry files and listing their keys with their value texts, in keys and
// values per second. The input is a generated system.reg shaped like a fresh prefix's (about
// 10,000 keys and 23,000 values: strings, dwords, hex lists over several lines), or a real
// prefix's files when TESSORA_WINEPREFIX names a prefix folder.
//
//   build/default/bench/winereg_bench
//   TESSORA_WINEPREFIX=~/.wine build/default/bench/winereg_bench
#include "platform/winereg/RegText.h"
#include "platform/winereg/RegWalk.h"
#include "platform/winereg/WineRegParser.h"
#include "platform/winereg/WineRegistry.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <random>

namespace {

// The fixed seed makes the text the same on every run. 40 × 25 × 10 gives 10,000 keys, each with a
// default string and ThreadingModel. A dword is added when c is 0, 3, 6 or 9, and a hex list
// continued onto a second line when c is 0 or 5.
QByteArray generatedsystemreg() {
    std::mt19937 random(11);
    // Each doubled backslash in these C literals becomes the escaped backslash that the .reg text
    // format writes.
    QByteArray text = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 25; ++b)
            for (int c = 0; c < 10; ++c) {
                text += "\n[Software\\\\Classes\\\\Vendor" + QByteArray::number(a) + "\\\\Product" +
                        QByteArray::number(b) + "\\\\Item{" + QByteArray::number(random(), 16) +
                        "}] 1700000000\n#time=1da0f0a0b0c0d0e\n";
                text += "@=\"C:\\\\windows\\\\system32\\\\item" + QByteArray::number(c) + ".dll\"\n";
                text += "\"ThreadingModel\"=\"Both\"\n";
                if (c % 3 == 0)
                    text += "\"Flags\"=dword:" +
                            QByteArray::number(random() % 0xFFFF, 16).rightJustified(8, '0') + "\n";
                if (c % 5 == 0)
                    text += "\"Data\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,"
                            "17,\\\n"
                            "  18,19,1a,1b,1c,1d,1e,1f,20\n";
            }
    return text;
}

// An empty array stands for a file that is absent or unreadable.
struct TInput {
    QByteArray system;
    QByteArray userdef;
    QByteArray user;
};

// Without the variable, only system.reg is generated and the two user files stay empty. A file
// that cannot be opened is read as empty too.
TInput input() {
    const QString prefix = qEnvironmentVariable("TESSORA_WINEPREFIX");
    if (prefix.isEmpty())
        return {generatedsystemreg(), {}, {}};
    const auto read = [&](const char* name) {
        QFile file(QDir(prefix).filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    return {read("system.reg"), read("userdef.reg"), read("user.reg")};
}

TWineRegistry parse(const TInput& in) {
    TRegArch arch = TRegArch::unknown;
    TRegHive system = parsewineregistry(in.system, QStringLiteral("system.reg"), {}, arch);
    TRegHive userdef = parsewineregistry(in.userdef, QStringLiteral("userdef.reg"), {}, arch);
    TRegHive user = parsewineregistry(in.user, QStringLiteral("user.reg"), {}, arch);
    return TWineRegistry(std::move(system), std::move(userdef), std::move(user));
}

// Keys and values the listing of the local machine and the current user gives.
std::pair<std::size_t, std::size_t> walk(const TWineRegistry& registry) {
    std::size_t keys = 0;
    std::size_t values = 0;
    // Only these two hives are walked. keys counts each listed key and values counts the texts
    // built for it.
    for (const char16_t* hive : {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER"})
        for (const TRegKeyEntry& entry : enumallkeys(registry, registry.stringtohkey(QStringView(hive)))) {
            ++keys;
            values += regvaluetexts(entry.key).size();
        }
    return {keys, values};
}

void BM_ParseFiles(benchmark::State& state) {
    const TInput in = input();
    // The counts come from one untimed parse and walk before the loop. The loop only parses, and
    // DoNotOptimize on the registry's address keeps that parse from being dropped.
    const auto [keys, values] = walk(parse(in));
    for (auto _ : state) {
        TWineRegistry registry = parse(in);
        benchmark::DoNotOptimize(&registry);
    }
    // The byte rate counts the three inputs' sizes per iteration, so it covers exactly what each
    // parse reads.
    state.SetBytesProcessed(state.iterations() * (in.system.size() + in.userdef.size() + in.user.size()));
    state.counters["keys/s"] =
        benchmark::Counter(double(keys), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["values/s"] =
        benchmark::Counter(double(values), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseFiles)->Unit(benchmark::kMillisecond);

void BM_ListKeysAndValueTexts(benchmark::State& state) {
    const TWineRegistry registry = parse(input());
    // Holds the result of the last walk, which is the same on every iteration, so the rates after
    // the loop can use it.
    std::pair<std::size_t, std::size_t> counts;
    for (auto _ : state)
        benchmark::DoNotOptimize(counts = walk(registry));
    state.counters["keys/s"] =
        benchmark::Counter(double(counts.first), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["values/s"] =
        benchmark::Counter(double(counts.second), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ListKeysAndValueTexts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
