// Table and record locks: the cost of an uncontended table lock and its release (the lock file's
// own lock, the region tests of the incompatible types, the session's byte), of a repeated
// request that is only counted, of a record lock and its release, and of a refused attempt; for
// a lock file of 2 and of 64 sessions.
#include "CRVDiskEngine/CRVDiskDatabaseData.h"
#include "CRVDiskEngine/CRVTableLockManager.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// A database with one lock file of `sessions` sessions, and its lock manager.
class TBenchLocks {
public:
    explicit TBenchLocks(std::int32_t sessions) {
        FDir = std::filesystem::temp_directory_path() / ("crv-lock-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDir);
        const std::string path = (FDir / "locks.crv").string();
        TCRVDatabaseOptions options;
        options.MaxSessionCount = sessions;
        TCRVDiskDatabaseData(path, options).CreateDatabase();
        FData = std::make_unique<TCRVDiskDatabaseData>(path, options);
        bool repair = false;
        FData->ConnectSession(FSession, repair);
        const TCRVPageNo start = TCRVTableLocksFile(Pm()).CreateFile(0, sessions);
        FData->Commit(0, false);
        FFile = std::make_unique<TCRVTableLocksFile>(Pm());
        FFile->OpenFile(start);
        FManager = std::make_unique<TCRVDatabaseTableLockManager>(sessions, Pm(), false);
    }
    ~TBenchLocks() {
        FManager.reset();
        FFile.reset();
        FData->DisconnectSession(FSession);
        FData.reset();
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    TCRVDiskPageManager& Pm() { return FData->PageManager(); }
    TCRVDatabaseTableLockManager& Manager() { return *FManager; }
    TCRVTableLocksFile& File() { return *FFile; }

private:
    std::filesystem::path FDir;
    std::unique_ptr<TCRVDiskDatabaseData> FData;
    TCRVDiskSession FSession;
    std::unique_ptr<TCRVTableLocksFile> FFile;
    std::unique_ptr<TCRVDatabaseTableLockManager> FManager;
};

void BM_TableLockAndRelease(benchmark::State& state) {
    TBenchLocks locks(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        if (!locks.Manager().LockTable(0, ltS, locks.File(), 1, 0, false, true) ||
            !locks.Manager().UnlockTable(0, ltS, locks.File(), false, false))
            state.SkipWithError("lock refused");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CountedTableLock(benchmark::State& state) {
    TBenchLocks locks(static_cast<std::int32_t>(state.range(0)));
    locks.Manager().LockTable(0, ltS, locks.File(), 1, 0, false, true);
    for (auto _ : state) {
        locks.Manager().LockTable(0, ltS, locks.File(), 1, 0, false, true);
        locks.Manager().UnlockTable(0, ltS, locks.File(), false, false);
    }
    locks.Manager().UnlockTable(0, ltS, locks.File(), false, false);
    state.SetItemsProcessed(state.iterations());
}

void BM_RecordLockAndRelease(benchmark::State& state) {
    TBenchLocks locks(static_cast<std::int32_t>(state.range(0)));
    // Another session's record lock on another record makes the requester read its record id.
    locks.Manager().LockRecord(1, locks.File(), TCRVRecordID{5, 1}, 1, 0);
    for (auto _ : state) {
        if (!locks.Manager().LockRecord(0, locks.File(), TCRVRecordID{5, 2}, 1, 0) ||
            !locks.Manager().UnlockRecord(0, locks.File(), TCRVRecordID{5, 2}))
            state.SkipWithError("record lock refused");
    }
    locks.Manager().UnlockRecord(1, locks.File(), TCRVRecordID{5, 1});
    state.SetItemsProcessed(state.iterations());
}

void BM_RefusedAttempt(benchmark::State& state) {
    TBenchLocks locks(static_cast<std::int32_t>(state.range(0)));
    locks.Manager().LockTable(1, ltRW, locks.File(), 1, 0, false, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(locks.Manager().LockTable(0, ltS, locks.File(), 1, 0, false, true));
    locks.Manager().UnlockTable(1, ltRW, locks.File(), false, false);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TableLockAndRelease)->ArgName("sessions")->Arg(2)->Arg(64);
BENCHMARK(BM_CountedTableLock)->ArgName("sessions")->Arg(2)->Arg(64);
BENCHMARK(BM_RecordLockAndRelease)->ArgName("sessions")->Arg(2)->Arg(64);
BENCHMARK(BM_RefusedAttempt)->ArgName("sessions")->Arg(2)->Arg(64);

} // namespace

BENCHMARK_MAIN();
