// A session's lock list and the per-database lock manager.
#include "CRVDiskEngine/CRVTableLockManager.h"

#include "CRVExcept/CRVExcept.h"

#include <utility>

namespace {

// Keeps a lock file's own lock until released or kept (an X lock keeps it beyond the scope).
class TFileLockScope {
public:
    explicit TFileLockScope(TCRVTableLocksFile& file) : FFile(file) {}
    // Releasing only when FHeld is set means an exception between taking the lock and returning
    // still unlocks the file, while a lock another path owns is left alone.
    ~TFileLockScope() {
        if (FHeld)
            FFile.UnlockFile();
    }
    // Not copyable, so a held lock is released at most once.
    TFileLockScope(const TFileLockScope&) = delete;
    TFileLockScope& operator=(const TFileLockScope&) = delete;

    // One attempt.
    bool TryLock() { return FHeld = FFile.LockFile(); }
    // The lock was taken by the caller; release it with the scope.
    void Hold() { FHeld = true; }
    // Leaves the lock taken after the scope.
    void Keep() { FHeld = false; }

private:
    // The lock file is referenced, not owned; it must outlive the scope.
    TCRVTableLocksFile& FFile;
    // Stays false until TryLock succeeds or Hold is called.
    bool FHeld = false;
};

} // namespace

// --- TCRVTableLockList ---

void TCRVTableLockList::CheckEmpty() const {
    // Raises 20201 when any lock is still listed for this session.
    if (!FLockList.empty())
        CRVRaise(20201);
}

// Returns the index of the entry for this type and table, or -1. AddLock increments an existing
// entry instead of adding a second, so each pair appears at most once.
int TCRVTableLockList::Find(TCRVLockType lockType, TCRVPageNo locksFilePageNo) const {
    for (std::size_t i = 0; i < FLockList.size(); ++i)
        if (FLockList[i].LockType == lockType && FLockList[i].LocksFilePageNo == locksFilePageNo)
            return static_cast<int>(i);
    return -1;
}

// Returns a copy, so callers can unlock the listed tables while the list itself changes.
std::vector<TCRVPageNo> TCRVTableLockList::TablesLockedAs(TCRVLockType lockType) const {
    std::vector<TCRVPageNo> tables;
    for (const TCRVTableLock& lock : FLockList)
        if (lock.LockType == lockType)
            tables.push_back(lock.LocksFilePageNo);
    return tables;
}

// A repeated pair only raises LockCount; the physical flag, IsXIRWAfterSIRWAllowed and record ID
// of the first entry stay as they were.
void TCRVTableLockList::AddLock(TCRVLockType lockType, TCRVPageNo locksFilePageNo, bool hasPhysicalLock,
                                bool isXIRWAfterSIRWAllowed, const TCRVRecordID& recordID) {
    const int found = Find(lockType, locksFilePageNo);
    if (found >= 0) {
        ++FLockList[static_cast<std::size_t>(found)].LockCount;
        return;
    }
    FLockList.push_back(
        TCRVTableLock{lockType, locksFilePageNo, 1, hasPhysicalLock, isXIRWAfterSIRWAllowed, recordID});
}

// Raises 20202 for a lock not listed. The entry goes only when its count reaches zero or
// ignoreCount is set; only then is hasPhysicalLock reported, so a count going from 2 to 1 reports
// false and changes nothing in the file.
void TCRVTableLockList::RemoveLock(TCRVLockType lockType, TCRVPageNo locksFilePageNo, bool ignoreCount,
                                   bool& hasPhysicalLock) {
    const int found = Find(lockType, locksFilePageNo);
    if (found < 0)
        CRVRaise(20202);
    auto it = FLockList.begin() + found;
    hasPhysicalLock = false;
    if (--it->LockCount > 0 && !ignoreCount)
        return;
    hasPhysicalLock = it->HasPhysicalLock;
    FLockList.erase(it);
}

bool TCRVTableLockList::LockExists(TCRVLockType lockType, TCRVPageNo locksFilePageNo) const {
    return Find(lockType, locksFilePageNo) >= 0;
}

// Also requires the entry's IsXIRWAfterSIRWAllowed flag to match.
bool TCRVTableLockList::LockExists(TCRVLockType lockType, TCRVPageNo locksFilePageNo,
                                   bool isXIRWAfterSIRWAllowed) const {
    const int found = Find(lockType, locksFilePageNo);
    return found >= 0 &&
           FLockList[static_cast<std::size_t>(found)].IsXIRWAfterSIRWAllowed == isXIRWAfterSIRWAllowed;
}

// True when another entry on the same table has a type that IsLockStronger ranks above lockType.
bool TCRVTableLockList::StrongerLockExists(TCRVLockType lockType, TCRVPageNo locksFilePageNo) const {
    for (const TCRVTableLock& lock : FLockList)
        if (lock.LocksFilePageNo == locksFilePageNo && lock.LockType != lockType &&
            IsLockStronger(lock.LockType, lockType))
            return true;
    return false;
}

// Picks entries that exist only in this list and would lose their cover once a lock of lockType is
// given up.
bool TCRVTableLockList::IsWeakerNonPhysicalLock(std::size_t itemNo, TCRVLockType lockType) const {
    const TCRVTableLock& lock = FLockList[itemNo];
    return !lock.HasPhysicalLock && IsLockStronger(lockType, lock.LockType);
}

// --- TCRVDatabaseTableLockManager ---

TCRVDatabaseTableLockManager::TCRVDatabaseTableLockManager(std::int32_t maxSessionCount,
                                                           TCRVDiskPageManager& pageManager, bool exclusive)
    : FSessionLockList(static_cast<std::size_t>(std::max(maxSessionCount, 0))),
      FMaxSessionCount(std::max(maxSessionCount, 0)), LPageManager(pageManager), FExclusive(exclusive),
      FRandom(std::random_device{}()) {}

// Locks still listed here die with the file handle; the owner checks with CheckNoLocks first.
TCRVDatabaseTableLockManager::~TCRVDatabaseTableLockManager() = default;

// Raises on the first session that still has locks.
void TCRVDatabaseTableLockManager::CheckNoLocks() const {
    for (const TCRVTableLockList& list : FSessionLockList)
        list.CheckEmpty();
}

// Session IDs must lie in 0 to FMaxSessionCount minus 1, else 20200; a negative maxSessionCount
// was clamped to 0, so then every ID is refused.
TCRVTableLockList& TCRVDatabaseTableLockManager::List(TCRVSessionID sessionID) {
    if (sessionID < 0 || sessionID >= FMaxSessionCount)
        CRVRaise(20200);
    return FSessionLockList[static_cast<std::size_t>(sessionID)];
}

const TCRVTableLockList& TCRVDatabaseTableLockManager::SessionLocks(TCRVSessionID sessionID) const {
    if (sessionID < 0 || sessionID >= FMaxSessionCount)
        CRVRaise(20200);
    return FSessionLockList[static_cast<std::size_t>(sessionID)];
}

// An X lock in the list means the session holds the lock file's own lock, which TryLockTableOnce
// keeps as the X lock.
bool TCRVDatabaseTableLockManager::HoldsFileLock(TCRVSessionID sessionID, TCRVPageNo locksFilePageNo) const {
    return SessionLocks(sessionID).LockExists(ltX, locksFilePageNo);
}

// Sleeps through the database environment, so a fake clock can take the wait without real time
// passing.
void TCRVDatabaseTableLockManager::Sleep(int delayMS) {
    LPageManager.Env().SleepMS(delayMS);
}

std::int64_t TCRVDatabaseTableLockManager::NowMS() {
    return LPageManager.Env().NowMS();
}

// The caller must hold FCSect when leaveSection is set; it is released for the sleep so other
// threads can use the manager, and taken again before returning. A delay of 0 still gives way
// once.
void TCRVDatabaseTableLockManager::Pause(int delayMS, bool leaveSection) {
    if (leaveSection)
        FCSect.unlock();
    if (delayMS > 0)
        Sleep(delayMS);
    if (leaveSection)
        FCSect.lock();
}

// Returns a value between half and twice half minus one: a delay of 20 gives 10 to 19, a delay of
// 1 gives 0.
int TCRVDatabaseTableLockManager::TableLockPauseMS(int delayMS) {
    const int half = delayMS / 2;
    return half + (half > 0 ? static_cast<int>(FRandom() % static_cast<unsigned>(half)) : 0);
}

// Up to LockTryCount attempts with LockDelayMS between them and none before the first; with 4500
// tries of 20 ms a refused lock waits 90 seconds on the environment's clock. A try count of 0
// returns false without trying.
bool TCRVDatabaseTableLockManager::TakeFileLock(TCRVTableLocksFile& tableLocksFile) {
    const int tryCount = LPageManager.LockTryCount();
    for (int attempt = 0; attempt < tryCount; ++attempt) {
        if (attempt > 0)
            Pause(LPageManager.LockDelayMS(), true);
        if (tableLocksFile.LockFile())
            return true;
    }
    return false;
}

// One attempt: the file's own lock guards the check and the change. For X that lock is kept as the
// table lock; for other types the lock is written into the file and the file lock is released at
// scope end. A write refused right after IsTableLockAllowed agreed raises 20203.
bool TCRVDatabaseTableLockManager::TryLockTableOnce(TCRVSessionID sessionID, TCRVLockType lockType,
                                                    TCRVTableLocksFile& tableLocksFile,
                                                    bool allowXIRWAfterSIRW) {
    TFileLockScope fileLock(tableLocksFile);
    if (!fileLock.TryLock() || !tableLocksFile.IsTableLockAllowed(sessionID, lockType, allowXIRWAfterSIRW))
        return false;
    if (lockType == ltX) {
        fileLock.Keep(); // the file's own lock is the X lock
        return true;
    }
    if (!tableLocksFile.LockTable(sessionID, lockType))
        CRVRaise(20203);
    return true;
}

// In exclusive mode nothing is recorded. noThreadLock means the caller already holds FCSect, so
// pauses then keep the section.
bool TCRVDatabaseTableLockManager::LockTable(TCRVSessionID sessionID, TCRVLockType lockType,
                                             TCRVTableLocksFile& tableLocksFile, int tryCount, int delayMS,
                                             bool noThreadLock, bool allowXIRWAfterSIRW) {
    if (FExclusive)
        return true;
    std::unique_lock section(FCSect, std::defer_lock);
    if (!noThreadLock)
        section.lock();
    TCRVTableLockList& list = List(sessionID);
    const TCRVPageNo table = tableLocksFile.GetStartPageNo();
    // A repeat of a lock the session holds only raises its count; the flags passed to AddLock
    // apply only to new entries.
    if (list.LockExists(lockType, table)) {
        // One session cannot hold two SIRW locks on one table: that is two edits at once.
        if (lockType == ltSIRW)
            return false;
        list.AddLock(lockType, table, false, true);
        return true;
    }
    // Under a stronger lock the weaker one is listed without a physical lock;
    // SetPhysicalLockForWeakerLocks writes it into the file if the stronger one is released first.
    if (list.StrongerLockExists(lockType, table)) {
        list.AddLock(lockType, table, false, true);
        return true;
    }
    // Pauses are randomized by TableLockPauseMS; a try count of 0 returns false.
    for (int attempt = 0; attempt < tryCount; ++attempt) {
        if (attempt > 0)
            Pause(TableLockPauseMS(delayMS), !noThreadLock);
        if (TryLockTableOnce(sessionID, lockType, tableLocksFile, allowXIRWAfterSIRW)) {
            list.AddLock(lockType, table, true, allowXIRWAfterSIRW);
            return true;
        }
    }
    return false;
}

// For each weaker, list-only entry on the table it writes that lock into the file: a record lock
// for U, a table lock otherwise. Entries that fail stay list-only and make the result false;
// failing to get the file lock returns false before any change.
bool TCRVDatabaseTableLockManager::SetPhysicalLockForWeakerLocks(TCRVSessionID sessionID,
                                                                 TCRVLockType lockType,
                                                                 TCRVTableLocksFile& tableLocksFile) {
    TCRVTableLockList& list = List(sessionID);
    const TCRVPageNo table = tableLocksFile.GetStartPageNo();
    TFileLockScope fileLock(tableLocksFile);
    // An X lock being released, or one the session still holds, is the file's own lock already.
    if (lockType != ltX && !HoldsFileLock(sessionID, table)) {
        if (!TakeFileLock(tableLocksFile))
            return false;
        fileLock.Hold();
    }
    bool allLocked = true;
    for (std::size_t i = 0; i < list.Items().size(); ++i) {
        const TCRVTableLock& lock = list.Items()[i];
        if (lock.LocksFilePageNo != table || !list.IsWeakerNonPhysicalLock(i, lockType))
            continue;
        const bool locked = lock.LockType == ltU ? tableLocksFile.LockRecord(sessionID, lock.RecordID)
                                                 : tableLocksFile.LockTable(sessionID, lock.LockType);
        if (locked)
            list.SetPhysicalLock(i);
        else
            allLocked = false;
    }
    return allLocked;
}

// An X lock is given up by unlocking the file's own lock, retried like TakeFileLock. Other types
// are removed from the file under the file lock, taken here unless the session holds X; a refused
// removal raises 20204.
bool TCRVDatabaseTableLockManager::GiveUpPhysicalLock(TCRVSessionID sessionID, TCRVLockType lockType,
                                                      TCRVTableLocksFile& tableLocksFile) {
    const int tryCount = LPageManager.LockTryCount();
    if (lockType == ltX) {
        for (int attempt = 0; attempt < tryCount; ++attempt) {
            if (attempt > 0)
                Pause(LPageManager.LockDelayMS(), true);
            if (tableLocksFile.UnlockFile())
                return true;
        }
        return false;
    }
    TFileLockScope fileLock(tableLocksFile);
    if (!HoldsFileLock(sessionID, tableLocksFile.GetStartPageNo())) {
        if (!TakeFileLock(tableLocksFile))
            return false;
        fileLock.Hold();
    }
    if (!tableLocksFile.UnlockTable(sessionID, lockType))
        CRVRaise(20204);
    return true;
}

// With ignoreIfNoLock a lock not listed counts as released. A lock still counted, or one held only
// through a stronger lock, changes only the list.
bool TCRVDatabaseTableLockManager::UnlockTable(TCRVSessionID sessionID, TCRVLockType lockType,
                                               TCRVTableLocksFile& tableLocksFile, bool ignoreIfNoLock,
                                               bool ignoreCount) {
    if (FExclusive)
        return true;
    std::lock_guard section(FCSect);
    TCRVTableLockList& list = List(sessionID);
    const TCRVPageNo table = tableLocksFile.GetStartPageNo();
    if (ignoreIfNoLock && !list.LockExists(lockType, table))
        return true;
    bool hasPhysicalLock = false;
    list.RemoveLock(lockType, table, ignoreCount, hasPhysicalLock);
    if (!hasPhysicalLock)
        return true;
    // A release that fails leaves the lock recorded as held: its byte is still locked.
    bool released = false;
    try {
        // The weaker locks get their physical locks while the stronger one still holds; if that
        // fails the stronger lock is not given up at all.
        released = SetPhysicalLockForWeakerLocks(sessionID, lockType, tableLocksFile) &&
                   GiveUpPhysicalLock(sessionID, lockType, tableLocksFile);
    } catch (...) {
        // Re-adds the entry with a count of 1 and a physical lock, whatever its count was before.
        list.AddLock(lockType, table, true, true);
        throw;
    }
    if (!released)
        list.AddLock(lockType, table, true, true);
    return released;
}

// One attempt under the file's own lock; a record that no other session holds but cannot be
// written raises 20205, and the file lock is released at scope end.
bool TCRVDatabaseTableLockManager::TryLockRecordOnce(TCRVSessionID sessionID,
                                                     TCRVTableLocksFile& tableLocksFile,
                                                     const TCRVRecordID& recordID) {
    TFileLockScope fileLock(tableLocksFile);
    if (!fileLock.TryLock() || tableLocksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID))
        return false;
    if (!tableLocksFile.LockRecord(sessionID, recordID))
        CRVRaise(20205);
    return true;
}

// A session holds at most one U lock per table, so a second record on a table returns false. Under
// X, or XIRW listed without IsXIRWAfterSIRWAllowed, the U lock is only listed.
bool TCRVDatabaseTableLockManager::LockRecord(TCRVSessionID sessionID, TCRVTableLocksFile& tableLocksFile,
                                              const TCRVRecordID& recordID, int tryCount, int delayMS) {
    if (FExclusive)
        return true;
    std::lock_guard section(FCSect);
    TCRVTableLockList& list = List(sessionID);
    const TCRVPageNo table = tableLocksFile.GetStartPageNo();
    if (list.LockExists(ltU, table))
        return false;
    // Under X, or XIRW taken without AllowXIRWAfterSIRW, no other session can hold a record lock
    // on the table.
    if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
        list.AddLock(ltU, table, false, true, recordID);
        return true;
    }
    const std::int64_t start = NowMS();
    // Besides the try count, retries stop once the environment's clock has passed delayMS times
    // tryCount: with 3 tries of 20 ms the limit is 60 ms. The pause here is the fixed delayMS.
    const std::int64_t limit = static_cast<std::int64_t>(delayMS) * tryCount;
    for (int attempt = 0; attempt < tryCount; ++attempt) {
        if (attempt > 0) {
            Pause(delayMS, true);
            if (NowMS() - start >= limit)
                break;
        }
        if (TryLockRecordOnce(sessionID, tableLocksFile, recordID)) {
            list.AddLock(ltU, table, true, false, recordID);
            return true;
        }
    }
    return false;
}

// Returns false when the session has no U lock on the table. The whole entry is removed whatever
// its count; the listed record ID is saved so a failed release can list the entry again with it.
bool TCRVDatabaseTableLockManager::UnlockRecord(TCRVSessionID sessionID, TCRVTableLocksFile& tableLocksFile,
                                                const TCRVRecordID& recordID) {
    if (FExclusive)
        return true;
    std::lock_guard section(FCSect);
    TCRVTableLockList& list = List(sessionID);
    const TCRVPageNo table = tableLocksFile.GetStartPageNo();
    const int found = list.Find(ltU, table);
    if (found < 0)
        return false;
    const TCRVRecordID lockedID = list.Items()[static_cast<std::size_t>(found)].RecordID;
    bool hasPhysicalLock = false;
    list.RemoveLock(ltU, table, true, hasPhysicalLock);
    if (!hasPhysicalLock)
        return true;
    bool released = false;
    try {
        TFileLockScope fileLock(tableLocksFile);
        const bool ownsFileLock = HoldsFileLock(sessionID, table);
        // A session holding X already owns the file lock and must not release it at scope end, so
        // Hold is called only for a lock taken here.
        if (ownsFileLock || TakeFileLock(tableLocksFile)) {
            if (!ownsFileLock)
                fileLock.Hold();
            if (!tableLocksFile.UnlockRecord(sessionID, recordID))
                CRVRaise(20206);
            released = true;
        }
    } catch (...) {
        list.AddLock(ltU, table, true, false, lockedID);
        throw;
    }
    if (!released)
        list.AddLock(ltU, table, true, false, lockedID);
    return released;
}

// Reads the lock file under FCSect; the session's own record lock does not count.
bool TCRVDatabaseTableLockManager::IsRecordLocked(TCRVSessionID sessionID, TCRVTableLocksFile& tableLocksFile,
                                                  const TCRVRecordID& recordID) {
    // Nobody else can hold a record lock in a file opened exclusively.
    if (FExclusive)
        return false;
    std::lock_guard section(FCSect);
    return tableLocksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID);
}

// Tries every listed table even after a failure and reports whether all were released.
bool TCRVDatabaseTableLockManager::ReleaseAllOfType(TCRVSessionID sessionID, TCRVLockType lockType,
                                                    bool ignoreCount) {
    const std::vector<TCRVPageNo> tables = List(sessionID).TablesLockedAs(lockType);
    bool allReleased = true;
    for (TCRVPageNo table : tables) {
        TCRVTableLocksFile file(LPageManager);
        file.OpenFile(table);
        if (!UnlockTable(sessionID, lockType, file, false, ignoreCount))
            allReleased = false;
    }
    return allReleased;
}

// Each table locked XIRW also gets an RW lock unless RW or a stronger lock is already listed; the
// section is held, so LockTable runs with noThreadLock. On the first failure the RW locks are
// released once each, and any RW entry still listed raises 20234.
bool TCRVDatabaseTableLockManager::AddRWLocksBeforeCommit(TCRVSessionID sessionID) {
    if (FExclusive)
        return true;
    std::lock_guard section(FCSect);
    TCRVTableLockList& list = List(sessionID);
    const std::vector<TCRVPageNo> changed = list.TablesLockedAs(ltXIRW);
    bool allLocked = true;
    for (TCRVPageNo table : changed) {
        if (list.LockExists(ltRW, table) || list.StrongerLockExists(ltRW, table))
            continue;
        TCRVTableLocksFile file(LPageManager);
        file.OpenFile(table);
        if (!LockTable(sessionID, ltRW, file, FTransactionTryCount, FTransactionDelayMS, true, true)) {
            allLocked = false;
            break;
        }
    }
    if (allLocked)
        return true;
    ReleaseAllOfType(sessionID, ltRW, false);
    for (const TCRVTableLock& lock : list.Items())
        if (lock.LockType == ltRW)
            CRVRaise(20234);
    return false;
}

// Gives each table holding a U lock an SIRW lock, stopping at the first refusal. FCSect is not
// taken here; LockTable runs with noThreadLock, so the caller must hold the section.
bool TCRVDatabaseTableLockManager::AddSIRWLocksToULocks(TCRVSessionID sessionID) {
    TCRVTableLockList& list = List(sessionID);
    const std::vector<TCRVPageNo> edited = list.TablesLockedAs(ltU);
    for (TCRVPageNo table : edited) {
        // A table that already has its SIRW lock keeps it (a second request would be refused).
        if (list.LockExists(ltSIRW, table))
            continue;
        TCRVTableLocksFile file(LPageManager);
        file.OpenFile(table);
        if (!LockTable(sessionID, ltSIRW, file, FTransactionTryCount, FTransactionDelayMS, true, true))
            return false;
    }
    return true;
}

// ignoreCount removes each RW entry whole, not one count at a time.
bool TCRVDatabaseTableLockManager::ClearRWLocks(TCRVSessionID sessionID) {
    if (FExclusive)
        return true;
    std::lock_guard section(FCSect);
    return ReleaseAllOfType(sessionID, ltRW, true);
}

// Works from the back of the list. A lock whose release failed or threw is dropped from the list
// without touching the file, so each round removes that entry and the loop ends; any such drop
// makes the result false.
bool TCRVDatabaseTableLockManager::ReleaseSessionLocks(TCRVSessionID sessionID) {
    if (FExclusive)
        return true;
    std::lock_guard section(FCSect);
    TCRVTableLockList& list = List(sessionID);
    bool released = true;
    while (!list.Empty()) {
        const TCRVTableLock lock = list.Items().back();
        try {
            TCRVTableLocksFile file(LPageManager);
            file.OpenFile(lock.LocksFilePageNo);
            released = (lock.LockType == ltU ? UnlockRecord(sessionID, file, lock.RecordID)
                                             : UnlockTable(sessionID, lock.LockType, file, true, true)) &&
                       released;
        } catch (const ECRVException&) {
            released = false;
        }
        if (list.LockExists(lock.LockType, lock.LocksFilePageNo)) {
            bool hasPhysicalLock = false;
            list.RemoveLock(lock.LockType, lock.LocksFilePageNo, true, hasPhysicalLock);
            released = false;
        }
    }
    return released;
}

// If any U table cannot get its SIRW lock nothing is released. Both releases are computed before
// the results are combined, so RW locks are released even when an XIRW release fails.
bool TCRVDatabaseTableLockManager::ClearTransactionLocks(TCRVSessionID sessionID) {
    if (FExclusive)
        return true;
    std::lock_guard section(FCSect);
    if (!AddSIRWLocksToULocks(sessionID))
        return false;
    const bool xirwReleased = ReleaseAllOfType(sessionID, ltXIRW, true);
    const bool rwReleased = ReleaseAllOfType(sessionID, ltRW, true);
    return xirwReleased && rwReleased;
}
