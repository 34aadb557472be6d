// The registry stages of a snapshot and a verification over a Wine prefix's HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, in keys and values per second, beside the parts they are made of: reading
// the files, listing the keys with their value texts, hashing the record keys. The prefix is
// TESSORA_WINEPREFIX, else a fresh one made with wineboot (nothing is measured without Wine).
// The database is a copy of the template in a temporary program folder.
//
//   build/default/bench/registry_stages_bench
//   TESSORA_WINEPREFIX=~/.wine build/default/bench/registry_stages_bench
#include "core/TTessora.h"
#include "snapshot/TRegistrySnapshotStage.h"
#include "stages/TRegistryStageSupport.h"
#include "tests/support/TRecordingFrontEnd.h"
#include "verify/TRegistryVerifyStage.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

// These are the hives that main writes into the settings as the registry options, so the stages
// work over the same hives the counters count.
const QStringList kHives = {QStringLiteral("HKEY_CURRENT_USER"), QStringLiteral("HKEY_LOCAL_MACHINE")};

// The program, its database and the counts of the prefix's keys and values.
struct TBench {
    // Holds the generated prefix when none is given, the settings file and the program home with
    // its database copies. QTemporaryDir removes all of it when the TBench is destroyed.
    QTemporaryDir dir;
    QString prefix;
    std::unique_ptr<QSettings> settings;
    TRecordingMessages messages;
    TRecordingProgress view;
    std::unique_ptr<TTessora> core;
    // Counted once in main before any benchmark runs, and used as each benchmark's work per
    // iteration for the rates.
    std::int64_t keys = 0;
    std::int64_t values = 0;
};
// Points at main's TBench for the benchmark functions, and is set before any of them run.
TBench* bench = nullptr;

// Runs a Wine program on the prefix with both display variables removed, debug output off and the
// two named DLLs disabled. It succeeds only if the program finishes within five minutes with exit
// code 0.
bool wine(const QString& prefix, const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(300000) && process.exitCode() == 0;
}

// Without the clear, the view's recording of progress calls would keep growing across iterations.
void flush() {
    QCoreApplication::processEvents(); // the progress calls queued by the stages
    bench->view.calls.clear();
}

// kIsIterationInvariantRate multiplies the count by the iterations and divides by the elapsed
// time. For example, 10,000 keys over 3 iterations in 1.5 s reports 20,000 keys/s.
void setcounters(benchmark::State& state) {
    state.counters["keys/s"] =
        benchmark::Counter(static_cast<double>(bench->keys), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["values/s"] =
        benchmark::Counter(static_cast<double>(bench->values), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadFiles(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(loadstageregistry(*bench->core));
    setcounters(state);
}

// The files are read once outside the loop, so only the listing and the building of value texts
// are timed.
void BM_ListKeysAndValueTexts(benchmark::State& state) {
    const TWineRegistry registry = loadstageregistry(*bench->core);
    for (auto _ : state) {
        for (const QString& hive : kHives) {
            const THiveListing listing = listhive(*bench->core, registry, hive);
            for (const TRegKeyEntry& entry : listing.keys)
                benchmark::DoNotOptimize(regvaluetexts(entry.key));
        }
    }
    setcounters(state);
}

// Every hash the snapshot computes: one per key, three per value.
void BM_RecordHashes(benchmark::State& state) {
    const TWineRegistry registry = loadstageregistry(*bench->core);
    for (auto _ : state) {
        for (const QString& hive : kHives) {
            const THiveListing listing = listhive(*bench->core, registry, hive);
            // The ordinal restarts at 1 for each hive.
            std::int64_t ordinal = 1;
            for (const TRegKeyEntry& entry : listing.keys) {
                benchmark::DoNotOptimize(regkeyhash(ordinal++, hive, entry.path));
                for (const TRegValueText& v : regvaluetexts(entry.key)) {
                    benchmark::DoNotOptimize(regkeyhash(ordinal, hive, entry.path));
                    benchmark::DoNotOptimize(namehash(v.name));
                    benchmark::DoNotOptimize(namehash(v.data));
                }
            }
        }
    }
    setcounters(state);
}

// The compaction and the draining of its progress calls stay out of the timing, so only
// buildnewregdb is measured. The iteration count is fixed at three because each run writes the
// database.
void BM_SnapshotStage(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        bench->core->db().compactExecute(bench->view);
        flush();
        state.ResumeTiming();
        buildnewregdb(*bench->core);
    }
    setcounters(state);
}

// The snapshot is built once before the loop, so every timed verification compares the unchanged
// prefix against it. Changes summed over all iterations flag the run as an error.
void BM_VerifyStage(benchmark::State& state) {
    bench->core->db().compactExecute(bench->view);
    buildnewregdb(*bench->core);
    flush();
    quint32 changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TRegistryResult result;
        flush();
        state.ResumeTiming();
        verifyregdb(*bench->core, result);
        changes += result.changes;
    }
    if (changes != 0)
        state.SkipWithError("the unchanged prefix reported changes");
    setcounters(state);
}

BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListKeysAndValueTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotStage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyStage)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The Qt application must exist before TTessora and the stages, since flush drains their queued
// progress calls through its event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TBench b;
    bench = &b;
    b.prefix = qEnvironmentVariable("TESSORA_WINEPREFIX");
    // With no prefix given, one is made inside the temporary folder. wineserver -w waits for the
    // server to exit, so the registry files are written before they are read.
    if (b.prefix.isEmpty()) {
        if (QStandardPaths::findExecutable(QStringLiteral("wineboot")).isEmpty()) {
            std::puts("registry_stages_bench: no Wine installed and no TESSORA_WINEPREFIX; nothing measured");
            // Returning 0 keeps a machine without Wine from counting as a failure.
            return 0;
        }
        b.prefix = b.dir.filePath(QStringLiteral("prefix"));
        QDir().mkpath(b.prefix);
        if (!wine(b.prefix, QStringLiteral("wineboot"), {QStringLiteral("-i")}) ||
            !wine(b.prefix, QStringLiteral("wineserver"), {QStringLiteral("-w")})) {
            std::puts("registry_stages_bench: wineboot failed");
            return 1;
        }
    }
    const QString home = b.dir.filePath(QStringLiteral("home")) + QLatin1Char('/');
    QDir().mkpath(home);
    QFile::copy(QStringLiteral(TESSORA_TEMPLATE), home + QStringLiteral("tessora.crv"));
    QFile::copy(QStringLiteral(TESSORA_TEMPLATE), home + QStringLiteral("tessora1.crv"));
    // Both database copies are made owner read-write so that the program can write to them.
    for (const char* f : {"tessora.crv", "tessora1.crv"})
        QFile::setPermissions(home + QString::fromLatin1(f), QFile::ReadOwner | QFile::WriteOwner);
    b.settings =
        std::make_unique<QSettings>(b.dir.filePath(QStringLiteral("Tessora.conf")), QSettings::IniFormat);
    // autocheck 0 keeps FormShow from starting the update check.
    b.settings->setValue(QStringLiteral("Options/autocheck"), 0);
    b.settings->setValue(QStringLiteral("Options/wineprefix"), b.prefix);
    b.settings->setValue(QStringLiteral("Options/Registry/count"), kHives.size());
    for (int i = 0; i < kHives.size(); ++i)
        b.settings->setValue(QStringLiteral("Options/Registry/%1").arg(i), kHives[i]);
    b.core = std::make_unique<TTessora>(home, *b.settings, b.messages, b.view);
    if (b.core->FormShow({}) != TTessora::TStartup::Ready) {
        std::puts("registry_stages_bench: the database could not be opened");
        return 1;
    }
    {
        // The counts come from the same loading and listing that the benchmarks time, done once
        // here, so the rates are in the prefix's own keys and values.
        const TWineRegistry registry = loadstageregistry(*b.core);
        for (const QString& hive : kHives) {
            const THiveListing listing = listhive(*b.core, registry, hive);
            b.keys += listing.count();
            for (const TRegKeyEntry& entry : listing.keys)
                b.values += static_cast<std::int64_t>(regvaluetexts(entry.key).size());
        }
    }
    std::printf("prefix %s: %lld keys, %lld values in %s\n", qPrintable(b.prefix),
                static_cast<long long>(b.keys), static_cast<long long>(b.values),
                qPrintable(kHives.join(QStringLiteral(", "))));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closes the database only after every benchmark has finished with it.
    b.core->FormClose();
    return 0;
}
