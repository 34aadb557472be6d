// Table and record locks between sessions of a multi-user database.
//
// TCRVTableLocksFile: a table's lock file, a direct-access internal file of page type 7 with
// MaxSessionCount (M) x 12 bytes, created with the table. Its bytes carry no state but their
// byte-range locks and the record ids of record locks:
//
// | Byte positions                | Meaning                                                     |
// |-------------------------------|-------------------------------------------------------------|
// | t x M + s, t = 0 .. 4         | session s's table lock of type t (IS, S, SIRW, XIRW, RW)    |
// | 5 x M + s                     | session s's record lock (type U)                            |
// | 6 x M + 6 x s .. + 5          | the record id session s has locked: PageNo i32, then        |
// |                               | PageItemNo u16, little-endian; read only while 5 x M + s    |
// |                               | is locked                                                   |
//
// An X lock has no byte: it is the lock file's own lock (the first byte of its first page), kept
// for as long as the X lock is held. Every decision that reads several lock bytes, and the lock
// that follows it, is made while holding the lock file's own lock, so two sessions cannot both
// pass the same test.
//
// TCRVTableLockList: the locks one session holds, at most one entry per lock type and table
// (a table is named by the first page of its lock file); repeated requests raise the entry's
// count. TCRVDatabaseTableLockManager: one per open database, with one list per possible session
// id, guarded by its own critical section. A lock request that runs out of attempts answers false
// and changes nothing; callers turn that into their errors.
//
// Whole-table locks of one session stand in for weaker ones: a request covered by a stronger lock
// the session holds on the same table is granted without a byte, and gets its byte (a record
// lock: its byte and its record id) at the moment the stronger lock is released, so other
// sessions never see a gap. A session holding X keeps the lock file's own lock, so its own
// releases use that lock instead of waiting for it.
//
// Threads: every manager call takes the manager's critical section (except LockTable with
// noThreadLock, which runs inside a caller that holds it) and leaves it while sleeping between
// attempts. The lock file itself REQUIRES the open database's lock for its page reads.
#pragma once

#include "CRVDiskEngine/CRVInternalFile.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

enum TCRVLockType : std::uint8_t {
    ltIS = 0,   // a table opened by a shared cursor
    ltS = 1,    // one read operation of the table layer
    ltSIRW = 2, // an edit in progress outside a transaction
    ltXIRW = 3, // edits, posts and deletes inside a transaction
    ltRW = 4,   // a post or delete outside a transaction; each changed table while it commits
    ltU = 5,    // a record lock
    ltX = 6,    // a table opened by an exclusive cursor
};
constexpr int KCRVLockTypeCount = 7;

// 1 = two sessions may hold these lock types on one table at once (symmetric).
extern const std::uint8_t LocksCompatible[KCRVLockTypeCount][KCRVLockTypeCount];

// Whether every type compatible with `a` is also compatible with `b`.
bool IsLockStronger(TCRVLockType a, TCRVLockType b);

class TCRVTableLocksFile {
public:
    explicit TCRVTableLocksFile(TCRVDiskPageManager& pageManager);

    // Creates the file for `maxSessionCount` sessions in the session's changes.
    TCRVPageNo CreateFile(TCRVSessionID sessionID, std::int32_t maxSessionCount);
    void OpenFile(TCRVPageNo startPageNo);
    void CloseFile();
    void DeleteFile(TCRVSessionID sessionID);
    bool IsOpened() const { return FHandle.IsOpened(); }
    TCRVPageNo GetStartPageNo() const;
    std::int32_t MaxSessionCount() const { return FMaxSessionCount; }

    std::int32_t GetTableLockByteNo(TCRVSessionID sessionID, TCRVLockType lockType) const {
        return lockType * FMaxSessionCount + sessionID;
    }
    std::int32_t GetRecordLockByteNo(TCRVSessionID sessionID) const {
        return 5 * FMaxSessionCount + sessionID;
    }
    std::int32_t GetRecordLockRecordIDByteNo(TCRVSessionID sessionID) const {
        return 6 * FMaxSessionCount + 6 * sessionID;
    }

    // 20200 for a session id outside 0 .. M-1; ltX answers false (it has no byte).
    bool LockTable(TCRVSessionID sessionID, TCRVLockType lockType);
    // ltX and a session id outside 0 .. M-1 answer false.
    bool UnlockTable(TCRVSessionID sessionID, TCRVLockType lockType);
    // Whether another session's byte of that type (record lock bytes for ltU) is locked; false
    // for ltX. At most two region tests.
    bool IsTableLockedByAnyOtherSession(TCRVSessionID sessionID, TCRVLockType lockType);
    bool IsTableLockAllowed(TCRVSessionID sessionID, TCRVLockType lockType, bool allowXIRWAfterSIRW);
    // Locks the session's record lock byte and writes the record id beside it (20200 for a
    // session id outside 0 .. M-1).
    bool LockRecord(TCRVSessionID sessionID, const TCRVRecordID& recordID);
    bool UnlockRecord(TCRVSessionID sessionID, const TCRVRecordID& recordID);
    bool IsRecordLockedByAnyOtherSession(TCRVSessionID sessionID, const TCRVRecordID& recordID);
    // The file's own lock (one attempt).
    bool LockFile();
    bool UnlockFile();

private:
    void CheckOpened(int errorCode) const;
    bool IsSessionInRange(TCRVSessionID sessionID) const {
        return sessionID >= 0 && sessionID < FMaxSessionCount;
    }

    TCRVInternalDBDirectAccessFile FHandle;
    std::int32_t FMaxSessionCount = 0;
};

struct TCRVTableLock {
    TCRVLockType LockType = ltIS;
    TCRVPageNo LocksFilePageNo = KCRVNoPage;
    std::int32_t LockCount = 0;
    bool HasPhysicalLock = false;
    bool IsXIRWAfterSIRWAllowed = false;
    // ltU only: the locked record, so that a record lock granted without a byte (under X or
    // XIRW) writes the right record id when it gets its byte later.
    TCRVRecordID RecordID{KCRVNoPage, 0};
};

class TCRVTableLockList {
public:
    TCRVTableLockList() = default;
    // 20201 when entries remain (raised by CheckEmpty; the destructor cannot raise).
    void CheckEmpty() const;

    // An existing entry of that type and table only gets its count raised.
    void AddLock(TCRVLockType lockType, TCRVPageNo locksFilePageNo, bool hasPhysicalLock,
                 bool isXIRWAfterSIRWAllowed, const TCRVRecordID& recordID = {KCRVNoPage, 0});
    // 20202 when there is no such entry.
    void RemoveLock(TCRVLockType lockType, TCRVPageNo locksFilePageNo, bool ignoreCount,
                    bool& hasPhysicalLock);
    bool LockExists(TCRVLockType lockType, TCRVPageNo locksFilePageNo) const;
    bool LockExists(TCRVLockType lockType, TCRVPageNo locksFilePageNo, bool isXIRWAfterSIRWAllowed) const;
    // Whether the session holds another type on this table that is at least as strong.
    bool StrongerLockExists(TCRVLockType lockType, TCRVPageNo locksFilePageNo) const;
    void SetPhysicalLock(std::size_t itemNo) { FLockList[itemNo].HasPhysicalLock = true; }
    // Whether entry itemNo has no byte yet and `lockType` is at least as strong as it.
    bool IsWeakerNonPhysicalLock(std::size_t itemNo, TCRVLockType lockType) const;
    // -1 when absent.
    int Find(TCRVLockType lockType, TCRVPageNo locksFilePageNo) const;
    // The tables (first lock-file pages) on which the session holds a lock of that type.
    std::vector<TCRVPageNo> TablesLockedAs(TCRVLockType lockType) const;

    const std::vector<TCRVTableLock>& Items() const { return FLockList; }
    bool Empty() const { return FLockList.empty(); }

private:
    std::vector<TCRVTableLock> FLockList;
};

class TCRVDatabaseTableLockManager {
public:
    // `exclusive`: the file is open exclusively, so every request answers true at once.
    TCRVDatabaseTableLockManager(std::int32_t maxSessionCount, TCRVDiskPageManager& pageManager,
                                 bool exclusive);
    ~TCRVDatabaseTableLockManager();
    // 20201 when a session still holds locks (call before destroying it).
    void CheckNoLocks() const;
    // The attempts of the commit-time RW and SIRW requests (900 x 100 ms); tests shorten them.
    void SetTransactionLockRetry(int tryCount, int delayMS) {
        FTransactionTryCount = tryCount;
        FTransactionDelayMS = delayMS;
    }

    void Lock() { FCSect.lock(); }
    void Unlock() { FCSect.unlock(); }

    bool LockTable(TCRVSessionID sessionID, TCRVLockType lockType, TCRVTableLocksFile& tableLocksFile,
                   int tryCount, int delayMS, bool noThreadLock, bool allowXIRWAfterSIRW);
    bool UnlockTable(TCRVSessionID sessionID, TCRVLockType lockType, TCRVTableLocksFile& tableLocksFile,
                     bool ignoreIfNoLock, bool ignoreCount);
    bool LockRecord(TCRVSessionID sessionID, TCRVTableLocksFile& tableLocksFile, const TCRVRecordID& recordID,
                    int tryCount, int delayMS);
    bool UnlockRecord(TCRVSessionID sessionID, TCRVTableLocksFile& tableLocksFile,
                      const TCRVRecordID& recordID);
    // Whether another session holds a record lock on `recordID` (false in an exclusive file).
    bool IsRecordLocked(TCRVSessionID sessionID, TCRVTableLocksFile& tableLocksFile,
                        const TCRVRecordID& recordID);
    // Transactions: RW on every table the session changed (XIRW), before its changes are applied.
    bool AddRWLocksBeforeCommit(TCRVSessionID sessionID);
    // After commit or rollback: SIRW kept for tables with an edit still open, XIRW and RW given up.
    bool ClearTransactionLocks(TCRVSessionID sessionID);
    // Gives up the session's RW locks (those of a commit whose write failed).
    bool ClearRWLocks(TCRVSessionID sessionID);
    // Gives up every lock the session still holds, as it leaves: the next session to take its
    // slot starts with none. A lock whose byte cannot be given up leaves its entry anyway (the
    // byte stays locked until the file closes, so nothing else can take it meanwhile); false then.
    bool ReleaseSessionLocks(TCRVSessionID sessionID);

    const TCRVTableLockList& SessionLocks(TCRVSessionID sessionID) const;
    std::int32_t MaxSessionCount() const { return FMaxSessionCount; }

private:
    bool AddSIRWLocksToULocks(TCRVSessionID sessionID);
    // REQUIRES FCSect. The entry of `lockType` is already out of the list.
    bool SetPhysicalLockForWeakerLocks(TCRVSessionID sessionID, TCRVLockType lockType,
                                       TCRVTableLocksFile& tableLocksFile);
    // REQUIRES FCSect. Unlocks the session's byte of `lockType` (for ltX: the file's own lock).
    bool GiveUpPhysicalLock(TCRVSessionID sessionID, TCRVLockType lockType,
                            TCRVTableLocksFile& tableLocksFile);
    // One attempt at a table lock under the file's own lock (kept when ltX is granted).
    bool TryLockTableOnce(TCRVSessionID sessionID, TCRVLockType lockType, TCRVTableLocksFile& tableLocksFile,
                          bool allowXIRWAfterSIRW);
    bool TryLockRecordOnce(TCRVSessionID sessionID, TCRVTableLocksFile& tableLocksFile,
                           const TCRVRecordID& recordID);
    // The file's own lock with the structural retries (the section left while sleeping).
    bool TakeFileLock(TCRVTableLocksFile& tableLocksFile);
    // Whether the session keeps the file's own lock already, as its X lock on that table.
    bool HoldsFileLock(TCRVSessionID sessionID, TCRVPageNo locksFilePageNo) const;
    // Releases every lock of `lockType` the session holds, each on its own table's lock file;
    // answers whether all were released.
    bool ReleaseAllOfType(TCRVSessionID sessionID, TCRVLockType lockType, bool ignoreCount);
    // A table lock pause: delayMS div 2 + a random share of delayMS div 2.
    int TableLockPauseMS(int delayMS);
    // Sleeps, leaving FCSect for that time when `leaveSection` (it is held then).
    void Pause(int delayMS, bool leaveSection);
    void Sleep(int delayMS);
    std::int64_t NowMS();
    TCRVTableLockList& List(TCRVSessionID sessionID);

    std::vector<TCRVTableLockList> FSessionLockList; // GUARDED_BY(FCSect)
    std::int32_t FMaxSessionCount;
    std::recursive_mutex FCSect;
    TCRVDiskPageManager& LPageManager;
    bool FExclusive;
    int FTransactionTryCount = 900;
    int FTransactionDelayMS = 100;
    std::minstd_rand FRandom; // GUARDED_BY(FCSect)
};
