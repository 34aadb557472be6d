/*
 * Tests the lock manager and the lock file: the strength table, the byte layout for two sessions,
 * counted and covered locks, conflicts between sessions, record locks, exclusive mode, the
 * commit-time upgrade, a waiting thread and another process. Each fixture test builds a fresh
 * database with two lock files, A and B, for M sessions. It checks the manager's entries through
 * SessionLocks and the locked bytes through the page manager. Most tests end with ReleaseAll,
 * which empties every list and checks that no byte is still locked.
 */
#include "CRVDiskEngine/CRVTableLockManager.h"

#include "CRVDiskEngine/CRVDiskTestUtil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace crvtest;

namespace {

// With two sessions, the table lock of type t by session s is byte 2t + s, the record lock bytes
// are 10 and 11, and the record ids start at byte 12.
constexpr std::int32_t M = 2;
// Byte p of a one-page lock file lies after the page header (40) and the file header (10).
constexpr std::size_t KFirstByteOffset = 50;

// Indexed by the enum value, so the names must stay in the order ltIS = 0 .. ltX = 6.
const char* Name(TCRVLockType t) {
    static const char* const names[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};
    return names[t];
}

// For each type a, the map lists every b for which IsLockStronger(a, b) must hold. IS and U appear
// in each other's sets, so they must accept the same types. The second check keeps LocksCompatible
// symmetric.
TEST(LockTypes, StrengthFollowsTheCompatibilityTable) {
    const std::set<TCRVLockType> all = {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX};
    const std::map<TCRVLockType, std::set<TCRVLockType>> weaker = {
        {ltIS, {ltIS, ltU}},
        {ltU, {ltIS, ltU}},
        {ltS, {ltIS, ltS, ltU}},
        {ltSIRW, {ltIS, ltSIRW, ltU}},
        {ltXIRW, {ltIS, ltS, ltSIRW, ltXIRW, ltU}},
        {ltRW, {ltIS, ltS, ltSIRW, ltRW, ltU}},
        {ltX, all},
    };
    for (TCRVLockType a : all) {
        for (TCRVLockType b : all) {
            EXPECT_EQ(IsLockStronger(a, b), weaker.at(a).count(b) == 1) << Name(a) << " over " << Name(b);
            EXPECT_EQ(LocksCompatible[a][b], LocksCompatible[b][a]) << Name(a) << "/" << Name(b);
        }
    }
}

class TableLocks : public ::testing::Test {
protected:
    // Both lock files are created in session 0's changes and committed before they are opened. The
    // commit-time requests are cut to 2 attempts of 2 ms, so that a refused upgrade answers
    // quickly.
    void SetUp() override {
        Create(Path, Options());
        Db = std::make_unique<TOpenDb>(Path, Options());
        TableA = NewLocksFile();
        TableB = NewLocksFile();
        Db->Data.Commit(0, false);
        A = Open(TableA);
        B = Open(TableB);
        Mgr = std::make_unique<TCRVDatabaseTableLockManager>(M, Pm(), false);
        Mgr->SetTransactionLockRetry(2, 2);
    }

    // The temporary object only creates the file. Its start page is the name the manager's entries
    // use for the table.
    TCRVPageNo NewLocksFile() { return TCRVTableLocksFile(Pm()).CreateFile(0, M); }
    std::unique_ptr<TCRVTableLocksFile> Open(TCRVPageNo table) {
        auto file = std::make_unique<TCRVTableLocksFile>(Pm());
        file->OpenFile(table);
        return file;
    }
    TCRVDiskPageManager& Pm() { return Db->Pm(); }
    // Whether byte p of the lock file starting at `table` is locked by anybody.
    bool Locked(TCRVPageNo table, std::int32_t p) {
        // This offset holds only for bytes on the first page, and all 12 x M = 24 bytes of a
        // two-session file lie there.
        return Pm().IsPageByteLocked(table, KFirstByteOffset + p);
    }
    // The locked ones among the 5 x M table lock bytes and the M record lock bytes.
    std::set<std::int32_t> LockedBytes(TCRVPageNo table) {
        // Covers bytes 0 .. 6M-1 only: the table and record lock bytes. The record id bytes after
        // them carry data, not locks.
        std::set<std::int32_t> bytes;
        for (std::int32_t p = 0; p < 6 * M; ++p)
            if (Locked(table, p))
                bytes.insert(p);
        return bytes;
    }
    const TCRVTableLock* Entry(TCRVSessionID s, TCRVLockType t, TCRVPageNo table) {
        // The pointer goes into the session's list and is valid only until that list changes. It
        // is null when there is no entry.
        const int i = Mgr->SessionLocks(s).Find(t, table);
        return i < 0 ? nullptr : &Mgr->SessionLocks(s).Items()[static_cast<std::size_t>(i)];
    }
    bool Lock(TCRVSessionID s, TCRVLockType t, TCRVTableLocksFile& f, bool allow = true) {
        // Two attempts, 2 ms apart, taking the manager's section itself.
        return Mgr->LockTable(s, t, f, 2, 2, false, allow);
    }
    bool Unlock(TCRVSessionID s, TCRVLockType t, TCRVTableLocksFile& f) {
        return Mgr->UnlockTable(s, t, f, false, false);
    }
    // Gives up every lock still held; afterwards no byte of either file is locked.
    void ReleaseAll() {
        // Always takes the last entry. The entry holds only the first page of its table's file, so
        // a new handle is opened on it. Passing ignoreCount drops a counted entry in one call, and
        // a record lock is released with the record id stored in its entry.
        for (TCRVSessionID s = 0; s < M; ++s) {
            while (!Mgr->SessionLocks(s).Empty()) {
                const TCRVTableLock lock = Mgr->SessionLocks(s).Items().back();
                auto f = Open(lock.LocksFilePageNo);
                if (lock.LockType == ltU)
                    ASSERT_TRUE(Mgr->UnlockRecord(s, *f, lock.RecordID));
                else
                    ASSERT_TRUE(Mgr->UnlockTable(s, lock.LockType, *f, false, true));
            }
        }
        Mgr->CheckNoLocks();
        EXPECT_TRUE(LockedBytes(TableA).empty());
        EXPECT_TRUE(LockedBytes(TableB).empty());
    }

    TTempDir Dir;
    std::string Path = Dir.File("locks.crv");
    std::unique_ptr<TOpenDb> Db;
    TCRVPageNo TableA = KCRVNoPage;
    TCRVPageNo TableB = KCRVNoPage;
    std::unique_ptr<TCRVTableLocksFile> A, B;
    std::unique_ptr<TCRVDatabaseTableLockManager> Mgr;
};

TEST_F(TableLocks, LockFileBytesForTwoSessions) {
    EXPECT_EQ(A->MaxSessionCount(), M);
    EXPECT_EQ(A->GetStartPageNo(), TableA);
    for (TCRVSessionID s = 0; s < M; ++s) {
        for (TCRVLockType t : {ltIS, ltS, ltSIRW, ltXIRW, ltRW}) {
            ASSERT_TRUE(A->LockTable(s, t));
            // For example, SIRW of session 1 is byte 2 x 2 + 1 = 5. The owner sees no other
            // session's lock, while the other session does.
            EXPECT_EQ(LockedBytes(TableA), std::set<std::int32_t>{t * M + s}) << Name(t) << s;
            EXPECT_TRUE(A->IsTableLockedByAnyOtherSession(1 - s, t));
            EXPECT_FALSE(A->IsTableLockedByAnyOtherSession(s, t));
            EXPECT_FALSE(A->LockTable(s, t)); // a byte locked by this process refuses a second lock
            ASSERT_TRUE(A->UnlockTable(s, t));
        }
    }
    // X has no byte in the file, so the direct file refuses both calls.
    EXPECT_FALSE(A->LockTable(0, ltX));
    EXPECT_FALSE(A->UnlockTable(0, ltX));
    // Session id M (here 2) is one past the last slot.
    EXPECT_EQ(CodeOf([&] { A->LockTable(M, ltS); }), 20200);
    EXPECT_EQ(CodeOf([&] { A->LockRecord(-2, TCRVRecordID{1, 1}); }), 20200);

    // Session 1's record lock: byte 11, and its record id in bytes 18 .. 23.
    ASSERT_TRUE(A->LockRecord(1, TCRVRecordID{0x01020304, 0x0506}));
    EXPECT_EQ(LockedBytes(TableA), std::set<std::int32_t>{11});
    std::uint8_t stored[6] = {};
    Pm().ReadPageRegion(stored, TableA, KFirstByteOffset + 18, sizeof stored);
    // Little-endian: page 0x01020304 is stored as 04 03 02 01, and item 0x0506 as 06 05.
    const std::uint8_t expected[6] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05};
    EXPECT_TRUE(std::equal(std::begin(stored), std::end(stored), std::begin(expected)));
    EXPECT_TRUE(A->IsRecordLockedByAnyOtherSession(0, TCRVRecordID{0x01020304, 0x0506}));
    // The test compares the whole record id: the same page with another item number is not locked.
    EXPECT_FALSE(A->IsRecordLockedByAnyOtherSession(0, TCRVRecordID{0x01020304, 0x0507}));
    // A session's own record lock does not count against it.
    EXPECT_FALSE(A->IsRecordLockedByAnyOtherSession(1, TCRVRecordID{0x01020304, 0x0506}));
    EXPECT_TRUE(A->UnlockRecord(1, TCRVRecordID{0x01020304, 0x0506}));
    EXPECT_FALSE(A->IsRecordLockedByAnyOtherSession(0, TCRVRecordID{0x01020304, 0x0506}));

    TCRVTableLocksFile closed(Pm());
    const TCRVRecordID r{1, 1};
    // A closed file raises a different error code for each call.
    const std::pair<int, std::function<void()>> nilCases[] = {
        {10483, [&] { closed.GetStartPageNo(); }},
        {10489, [&] { closed.LockTable(0, ltS); }},
        {10490, [&] { closed.IsTableLockedByAnyOtherSession(0, ltS); }},
        {10491, [&] { closed.LockRecord(0, r); }},
        {10492, [&] { closed.UnlockRecord(0, r); }},
        {10493, [&] { closed.IsRecordLockedByAnyOtherSession(0, r); }},
        {10494, [&] { closed.UnlockTable(0, ltS); }},
    };
    for (const auto& [code, call] : nilCases)
        EXPECT_EQ(CodeOf(call), code);
}

// 400 sessions take 4800 bytes: the last record ids lie on the file's second page.
TEST_F(TableLocks, ALockFileOverTwoPages) {
    // 12 x 400 = 4800 bytes. Session 399's record id lies at 6 x 400 + 6 x 399 = 4794 .. 4799.
    constexpr std::int32_t many = 400;
    const TCRVPageNo start = TCRVTableLocksFile(Pm()).CreateFile(0, many);
    Db->Data.Commit(0, false);
    auto file = Open(start);
    ASSERT_EQ(file->MaxSessionCount(), many);
    TCRVDatabaseTableLockManager manager(many, Pm(), false);
    const TCRVRecordID r{123456, 7};
    // One attempt with no pause, so a conflict answers false at once.
    ASSERT_TRUE(manager.LockRecord(many - 1, *file, r, 1, 0));
    EXPECT_TRUE(manager.IsRecordLocked(0, *file, r));
    EXPECT_FALSE(manager.LockRecord(0, *file, r, 1, 0));
    ASSERT_TRUE(manager.LockTable(many - 1, ltRW, *file, 1, 0, false, true));
    // Session 399's RW refuses both S and X to session 0.
    EXPECT_FALSE(manager.LockTable(0, ltS, *file, 1, 0, false, true));
    EXPECT_FALSE(manager.LockTable(0, ltX, *file, 1, 0, false, true));
    ASSERT_TRUE(manager.UnlockTable(many - 1, ltRW, *file, false, false));
    ASSERT_TRUE(manager.UnlockRecord(many - 1, *file, r));
    EXPECT_FALSE(manager.IsRecordLocked(0, *file, r));
    // Once both locks are gone, nothing stands in X's way.
    EXPECT_TRUE(manager.LockTable(0, ltX, *file, 1, 0, false, true));
    ASSERT_TRUE(manager.UnlockTable(0, ltX, *file, false, false));
    manager.CheckNoLocks();
}

TEST_F(TableLocks, RepeatedLockIsCountedAndKeepsItsByteUntilTheLastRelease) {
    ASSERT_TRUE(Lock(0, ltS, *A));
    ASSERT_TRUE(Lock(0, ltS, *A));
    EXPECT_EQ(Entry(0, ltS, TableA)->LockCount, 2);
    ASSERT_TRUE(Unlock(0, ltS, *A));
    EXPECT_EQ(Entry(0, ltS, TableA)->LockCount, 1);
    // The first release only lowers the count: byte 1 x M + 0 = 2 stays locked.
    EXPECT_TRUE(Locked(TableA, 1 * M + 0));
    ASSERT_TRUE(Unlock(0, ltS, *A));
    EXPECT_EQ(Entry(0, ltS, TableA), nullptr);
    EXPECT_FALSE(Locked(TableA, 1 * M + 0));

    // One session cannot hold two SIRW locks on one table.
    ASSERT_TRUE(Lock(0, ltSIRW, *A));
    // Unlike S, a second SIRW request is refused, and its count stays at 1.
    EXPECT_FALSE(Lock(0, ltSIRW, *A));
    EXPECT_EQ(Entry(0, ltSIRW, TableA)->LockCount, 1);
    ReleaseAll();
}

TEST_F(TableLocks, ACoveredLockGetsItsByteWhenTheStrongerOneIsReleased) {
    ASSERT_TRUE(Lock(0, ltRW, *A));
    ASSERT_TRUE(Lock(0, ltS, *A));
    // RW covers S on the same table, so S gets no byte. Only RW's byte 4 x 2 + 0 = 8 is locked.
    EXPECT_FALSE(Entry(0, ltS, TableA)->HasPhysicalLock);
    EXPECT_EQ(LockedBytes(TableA), std::set<std::int32_t>{4 * M + 0});

    // A lock on another table does not cover B.
    ASSERT_TRUE(Lock(0, ltS, *B));
    EXPECT_TRUE(Entry(0, ltS, TableB)->HasPhysicalLock);
    EXPECT_EQ(LockedBytes(TableB), std::set<std::int32_t>{1 * M + 0});

    // Releasing RW hands S its byte 2 in the same step, and frees byte 8.
    ASSERT_TRUE(Unlock(0, ltRW, *A));
    EXPECT_TRUE(Entry(0, ltS, TableA)->HasPhysicalLock);
    EXPECT_EQ(LockedBytes(TableA), std::set<std::int32_t>{1 * M + 0});
    ReleaseAll();
}

// What session 0 is granted while session 1 holds a lock on the table.
TEST_F(TableLocks, ConflictsWithAnotherSession) {
    const TCRVRecordID record{7, 1};
    struct TCase {
        TCRVLockType Held; // ltU: a record lock
        TCRVLockType Requested;
        bool AllowXIRWAfterSIRW;
        bool Granted;
    } cases[] = {
        {ltRW, ltS, true, false},       {ltS, ltRW, true, false},     {ltRW, ltSIRW, true, true},
        {ltSIRW, ltXIRW, false, false}, {ltSIRW, ltXIRW, true, true}, {ltXIRW, ltSIRW, true, false},
        {ltXIRW, ltXIRW, true, false},  {ltIS, ltX, true, false},     {ltX, ltIS, true, false},
        {ltU, ltX, true, false},        {ltU, ltRW, true, true},      {ltIS, ltRW, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(Name(c.Held)) + " held, " + Name(c.Requested) + " requested");
        if (c.Held == ltU)
            ASSERT_TRUE(Mgr->LockRecord(1, *A, record, 2, 2));
        else
            ASSERT_TRUE(Lock(1, c.Held, *A));
        // A refused request must leave every byte as it was.
        const std::set<std::int32_t> before = LockedBytes(TableA);
        EXPECT_EQ(Lock(0, c.Requested, *A, c.AllowXIRWAfterSIRW), c.Granted);
        EXPECT_EQ(Entry(0, c.Requested, TableA) != nullptr, c.Granted);
        if (!c.Granted) {
            EXPECT_EQ(LockedBytes(TableA), before);
        }
        // Each case starts with no locks, so one case's lock cannot decide the next.
        ReleaseAll();
    }
}

TEST_F(TableLocks, RecordLocks) {
    const TCRVRecordID r1{9, 1}, r2{9, 2};
    ASSERT_TRUE(Mgr->LockRecord(0, *A, r1, 2, 2));
    // A session has one record lock byte per table, so a second record on A is refused.
    EXPECT_FALSE(Mgr->LockRecord(0, *A, r2, 2, 2)); // one record lock per session and table
    ASSERT_TRUE(Mgr->LockRecord(1, *A, r2, 2, 2));
    // Record locks belong to a table: r1 on B does not conflict with session 0's r1 on A.
    EXPECT_TRUE(Mgr->LockRecord(1, *B, r1, 2, 2)); // another table's record
    EXPECT_TRUE(Mgr->IsRecordLocked(1, *A, r1));
    EXPECT_FALSE(Mgr->IsRecordLocked(0, *A, r1));
    ASSERT_TRUE(Mgr->UnlockRecord(1, *A, r2));

    // Three attempts fail. No entry remains, and session 1's byte 5 x 2 + 1 = 11 is not left
    // locked.
    EXPECT_FALSE(Mgr->LockRecord(1, *A, r1, 3, 2)); // the same record
    EXPECT_EQ(Entry(1, ltU, TableA), nullptr);
    EXPECT_FALSE(Locked(TableA, 5 * M + 1));
    ASSERT_TRUE(Mgr->UnlockRecord(0, *A, r1));
    EXPECT_TRUE(Mgr->LockRecord(1, *A, r1, 3, 2));
    // r1 is now session 1's, and session 0 holds no record lock on A.
    EXPECT_FALSE(Mgr->UnlockRecord(0, *A, r1)); // holds none
    ReleaseAll();
}

TEST_F(TableLocks, ReleasingALockNotHeld) {
    // Without ignoreIfNoLock, releasing a missing entry raises 20202. With it, the call answers
    // true.
    EXPECT_EQ(CodeOf([&] { Unlock(0, ltS, *A); }), 20202);
    EXPECT_TRUE(Mgr->UnlockTable(0, ltS, *A, true, false));
    ASSERT_TRUE(Lock(0, ltS, *A));
    EXPECT_EQ(CodeOf([&] { Mgr->CheckNoLocks(); }), 20201);
    EXPECT_EQ(CodeOf([&] { Mgr->LockTable(M, ltS, *A, 1, 0, false, true); }), 20200);
    ReleaseAll();
}

TEST_F(TableLocks, AnExclusiveFileGrantsEverythingAndTouchesNoByte) {
    // Shares the page manager with Mgr, but never consults the file. Session 1's X in Mgr holds
    // the file's own lock, yet every request here is granted.
    TCRVDatabaseTableLockManager exclusive(M, Pm(), true);
    ASSERT_TRUE(Lock(1, ltX, *A)); // another session's X would refuse everything
    const TCRVRecordID r{3, 3};
    EXPECT_TRUE(exclusive.LockTable(0, ltRW, *A, 1, 0, false, true));
    EXPECT_TRUE(exclusive.LockTable(0, ltSIRW, *A, 1, 0, false, true));
    EXPECT_TRUE(exclusive.LockTable(0, ltSIRW, *A, 1, 0, false, true));
    EXPECT_TRUE(exclusive.LockRecord(0, *A, r, 1, 0));
    EXPECT_TRUE(exclusive.UnlockRecord(0, *A, r));
    // Even releasing an S lock that was never taken answers true.
    EXPECT_TRUE(exclusive.UnlockTable(0, ltS, *A, false, false));
    EXPECT_TRUE(exclusive.AddRWLocksBeforeCommit(0));
    EXPECT_TRUE(exclusive.ClearTransactionLocks(0));
    // The exclusive manager keeps no entries, and no byte gets locked.
    EXPECT_TRUE(exclusive.SessionLocks(0).Empty());
    EXPECT_TRUE(LockedBytes(TableA).empty());
    // Releases Mgr's X.
    ReleaseAll();
}

TEST_F(TableLocks, AFailedCommitUpgradeKeepsXIRWAndHoldsNoRW) {
    ASSERT_TRUE(Lock(0, ltXIRW, *B));
    ASSERT_TRUE(Lock(0, ltXIRW, *A));
    ASSERT_TRUE(Lock(1, ltS, *A));
    // Session 1's S on A refuses the RW upgrade on A. The RW already taken on B is given up again,
    // so the failure leaves no RW anywhere.
    EXPECT_FALSE(Mgr->AddRWLocksBeforeCommit(0));
    EXPECT_EQ(Entry(0, ltRW, TableA), nullptr);
    EXPECT_EQ(Entry(0, ltRW, TableB), nullptr); // taken first, given up again
    EXPECT_FALSE(Locked(TableB, 4 * M + 0));
    // The XIRW locks keep their bytes through the failed upgrade.
    EXPECT_TRUE(Entry(0, ltXIRW, TableA)->HasPhysicalLock);
    EXPECT_TRUE(Entry(0, ltXIRW, TableB)->HasPhysicalLock);

    ASSERT_TRUE(Unlock(1, ltS, *A));
    // With S gone, both tables get RW byte 4 x 2 + 0 = 8.
    ASSERT_TRUE(Mgr->AddRWLocksBeforeCommit(0));
    EXPECT_TRUE(Locked(TableA, 4 * M + 0));
    EXPECT_TRUE(Locked(TableB, 4 * M + 0));
    // No record lock is open, so no SIRW is kept and every lock goes.
    ASSERT_TRUE(Mgr->ClearTransactionLocks(0));
    EXPECT_TRUE(Mgr->SessionLocks(0).Empty());
    EXPECT_TRUE(LockedBytes(TableA).empty());
    EXPECT_TRUE(LockedBytes(TableB).empty());
}

TEST_F(TableLocks, AnEditStillOpenAfterTheTransactionKeepsItsTableMarkedAsEdited) {
    const TCRVRecordID r{5, 2};
    ASSERT_TRUE(Lock(0, ltXIRW, *A));
    ASSERT_TRUE(Mgr->LockRecord(0, *A, r, 2, 2));
    // The open record lock makes ClearTransactionLocks keep the table marked with SIRW.
    ASSERT_TRUE(Mgr->ClearTransactionLocks(0));
    EXPECT_EQ(Entry(0, ltXIRW, TableA), nullptr);
    ASSERT_NE(Entry(0, ltSIRW, TableA), nullptr);
    EXPECT_TRUE(Entry(0, ltSIRW, TableA)->HasPhysicalLock);
    // SIRW has byte 2 x 2 + 0 = 4, and the record lock has byte 10.
    EXPECT_EQ(LockedBytes(TableA), (std::set<std::int32_t>{2 * M + 0, 5 * M + 0}));
    EXPECT_TRUE(A->IsRecordLockedByAnyOtherSession(1, r));
    ReleaseAll();
}

// Locks granted without a byte under X get theirs when X goes: the record lock with its own record
// id; and a session holding X releases its other locks without waiting for the file's own lock,
// which is its X lock.
TEST_F(TableLocks, LocksTakenUnderXGetTheirBytesWhenXIsReleased) {
    const TCRVRecordID r{11, 4};
    ASSERT_TRUE(Lock(0, ltRW, *A));
    ASSERT_TRUE(Lock(0, ltX, *A));
    // X refuses even IS to another session.
    EXPECT_FALSE(Lock(1, ltIS, *A));
    // Releasing RW while X is held leaves no byte locked, since X itself has none.
    ASSERT_TRUE(Unlock(0, ltRW, *A));
    EXPECT_TRUE(LockedBytes(TableA).empty());

    ASSERT_TRUE(Lock(0, ltSIRW, *A));
    ASSERT_TRUE(Lock(0, ltXIRW, *A));
    ASSERT_TRUE(Mgr->LockRecord(0, *A, r, 2, 2));
    // Taken under X, the record lock has no byte yet.
    EXPECT_FALSE(Entry(0, ltU, TableA)->HasPhysicalLock);
    ASSERT_TRUE(Mgr->ClearTransactionLocks(0)); // SIRW already held: nothing to add
    // Releasing X hands SIRW byte 4 and the record lock byte 10, with its record id written beside
    // it. It also frees the file's own lock, so session 1's IS is then granted.
    ASSERT_TRUE(Unlock(0, ltX, *A));
    EXPECT_EQ(LockedBytes(TableA), (std::set<std::int32_t>{2 * M + 0, 5 * M + 0}));
    EXPECT_TRUE(A->IsRecordLockedByAnyOtherSession(1, r));
    EXPECT_TRUE(Lock(1, ltIS, *A));
    ReleaseAll();
}

// A request waiting for its lock leaves the manager's section while it sleeps, so another thread
// can release the lock it waits for (else that release would wait for the request to give up).
TEST_F(TableLocks, AWaitingRequestLetsAnotherThreadRelease) {
    ASSERT_TRUE(Lock(1, ltRW, *A));
    auto waiter = Open(TableA);
    std::atomic<bool> started{false};
    bool granted = false;
    std::thread reader([&] {
        started = true;
        // Each pause is TableLockPauseMS(10), about 5 to 10 ms, so the wait is long enough to
        // outlast the release below.
        granted = Mgr->LockTable(0, ltS, *waiter, 400, 10, false, true); // up to about 3 s
    });
    while (!started)
        std::this_thread::yield();
    // Gives the reader time to start waiting, so the release usually comes during its attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Unlock needs the manager's section, which it gets only because the waiter leaves the section
    // while sleeping.
    EXPECT_TRUE(Unlock(1, ltRW, *A));
    reader.join();
    EXPECT_TRUE(granted);
    ReleaseAll();
}

// Another process's locks conflict like another session's, and vanish when it dies.
TEST_F(TableLocks, AKilledProcessLosesItsLocks) {
    // The child reports through this pipe whether it got its lock.
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toParent[0]);
        // Answers whether it got its lock, then keeps it (and its handle) until killed.
        auto report = [&](char answer) {
            (void)!::write(toParent[1], &answer, 1);
            for (;;)
                ::pause();
        };
        // Any exception in the child answers 'x' instead.
        try {
            // A file handle of its own: the parent's is shared with this process after fork.
            TCRVDiskDatabaseData data(Path, Options());
            TCRVDiskSession session;
            bool repairNeeded = false;
            data.OpenDatabase(session, false, repairNeeded);
            TCRVTableLocksFile file(data.PageManager());
            file.OpenFile(TableA);
            TCRVDatabaseTableLockManager manager(M, data.PageManager(), false);
            // The child's session 1 holds S on A.
            report(manager.LockTable(1, ltS, file, 1, 0, false, true) ? 'y' : 'n');
        } catch (...) {
        }
        report('x');
    }
    // The child goes on every way out of the test.
    struct TChild {
        pid_t Pid;
        // Kills and reaps the child on every exit, including a failed ASSERT.
        ~TChild() {
            if (Pid > 0) {
                ::kill(Pid, SIGKILL);
                ::waitpid(Pid, nullptr, 0);
            }
        }
    } running{child};
    ::close(toParent[1]);
    char answer = 0;
    ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
    ::close(toParent[0]);
    EXPECT_EQ(answer, 'y');
    // The child's S refuses RW to the parent, while IS, compatible with S, is granted.
    EXPECT_FALSE(Lock(0, ltRW, *A));
    EXPECT_TRUE(Lock(0, ltIS, *A));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Already reaped, so the destructor must not kill this pid again.
    running.Pid = 0;
    EXPECT_TRUE(WIFSIGNALED(status));
    // The dead process's byte locks are gone, so RW is now granted.
    EXPECT_TRUE(Lock(0, ltRW, *A));
    ReleaseAll();
}

} // namespace
