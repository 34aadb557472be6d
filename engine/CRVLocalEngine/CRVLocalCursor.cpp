/*
 * Puts one table behind a cursor position that is kept in FPosition: the record id, a copy of the
 * row, the two crack flags and a position cache, which navigation and searches update together.
 * Open must come first, because every read and change calls CheckActive, which raises 10029 while
 * no table is held. In a multi-user database each call wraps its table calls in table-layer locks
 * taken by retry loops that pause through the database's environment. StartEdit records the row
 * lock in FEditLocked and FEditRecordID, and UpdateRecord, CancelEdit and Close give it up. A
 * failed change inside a broken transaction rolls that transaction back before the error is
 * raised.
 */
#include "CRVLocalEngine/CRVLocalCursor.h"

#include "CRVExcept/CRVExcept.h"

#include <algorithm>

namespace {

// Runs `release` when the scope ends, however it ends.
template <class F> class TOnExit {
public:
    explicit TOnExit(F release) : FRelease(std::move(release)) {}
    // A destructor is implicitly noexcept, so a release that threw would end the program; the
    // releases used below call only noexcept functions or catch everything.
    ~TOnExit() { FRelease(); }
    // Copying is deleted so that the release runs exactly once.
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    F FRelease;
};

} // namespace

// S on the cursor's table for the duration of one read, in a multi-user database.
class TCRVLocalCursor::TReadLock {
public:
    // In a single-user database no lock is needed, so FHeld is true at once. MultiUser is read
    // only here, so the destructor gives up exactly what was taken even if the table's mode
    // changes later.
    explicit TReadLock(TCRVLocalCursor& cursor) : FCursor(cursor), FShared(cursor.MultiUser()) {
        FHeld = !FShared ||
                cursor.AcquireTableLock(ltS, cursor.Timings().ReadTries, cursor.Timings().ReadDelayMS, true);
    }
    // The release passes ignoreIfNoLock false because the S lock is known to be held.
    ~TReadLock() {
        if (FShared && FHeld)
            FCursor.ReleaseTableLock(ltS, false);
    }
    TReadLock(const TReadLock&) = delete;
    TReadLock& operator=(const TReadLock&) = delete;
    // False when the attempts ran out.
    bool Held() const { return FHeld; }

private:
    TCRVLocalCursor& FCursor;
    bool FShared;
    bool FHeld = false;
};

// The session is kept by reference, so it must outlive the cursor. No table is touched until Open.
TCRVLocalCursor::TCRVLocalCursor(TCRVLocalSession& session, std::string tableName, bool readOnly,
                                 bool exclusive)
    : LSession(session), FTableName(std::move(tableName)), FReadOnly(readOnly), FExclusive(exclusive) {}

TCRVLocalCursor::~TCRVLocalCursor() {
    Close();
}

void TCRVLocalCursor::Open() {
    // A second Open of an active cursor does nothing.
    if (FTable)
        return;
    // FTable is set before the lock is taken because MultiUser, Timings and AcquireTableLock all
    // read it.
    FTable = &LSession.OpenTable(FTableName, FExclusive);
    if (MultiUser()) {
        const TCRVTableLockTimings& timings = Timings();
        bool locked = false;
        try {
            locked = AcquireTableLock(FExclusive ? ltX : ltIS, timings.OpenTries, timings.OpenDelayMS, true);
        } catch (...) {
            // On a throw or a refusal the table is handed back, so a failed Open leaves the cursor
            // closed and holding nothing.
            FTable = nullptr;
            LSession.CloseTable(FTableName);
            throw;
        }
        if (!locked) {
            FTable = nullptr;
            LSession.CloseTable(FTableName);
            CRVRaise(FExclusive ? 20208 : 20209, FTableName);
        }
    }
    try {
        // An index name set before Open was only stored; it is resolved here, and a name the table
        // lacks raises 10325.
        SetIndexName(FIndexName);
    } catch (...) {
        // Close gives up the table lock taken above as well as the table.
        Close();
        throw;
    }
    InternalFirst();
}

void TCRVLocalCursor::Close() noexcept {
    if (!FTable)
        return;
    if (MultiUser()) {
        // The edit locks go before the table lock, and both go while FTable is still set, because
        // the releases use it.
        ReleaseEditLocks();
        ReleaseTableLock(FExclusive ? ltX : ltIS, true);
    }
    FTable = nullptr;
    FPosition = TCRVIndexCursor{};
    LSession.CloseTable(FTableName);
}

void TCRVLocalCursor::CheckActive() const {
    if (!FTable)
        CRVRaise(10029);
}

TCRVTableData& TCRVLocalCursor::Table() {
    CheckActive();
    return *FTable;
}

void TCRVLocalCursor::SetIndexName(const std::string& indexName) {
    // Before Open the name is only stored, and FIndexID keeps its old value.
    if (!FTable) {
        FIndexName = indexName;
        return;
    }
    std::int32_t id = -1;
    if (!indexName.empty()) {
        const TCRVIndexDef* def = FTable->IndexDefs().GetIndexDefByName(indexName);
        if (!def)
            CRVRaise(10325, indexName);
        id = def->ObjectID;
    }
    // The name and the id change only after the lookup succeeds, so on 10325 the previous index
    // stays active. The cache is cleared because the order changed, while the row and the crack
    // flags stay.
    FIndexName = indexName;
    FIndexID = id;
    FPosition.PositionCache.Clear();
}

const TCRVIndexDef* TCRVLocalCursor::ActiveIndex() {
    // The index is found again by ObjectID on every call, so nullptr also comes back when that
    // index definition is no longer in the table.
    if (!FTable || FIndexID < 0)
        return nullptr;
    for (const TCRVIndexDef& def : FTable->IndexDefs())
        if (def.ObjectID == FIndexID)
            return &def;
    return nullptr;
}

void TCRVLocalCursor::InternalFirst() {
    // Only the flags move here; nothing is read or locked until the next GetRecord.
    FPosition.OnBeginningCrack = true;
    FPosition.OnEndCrack = false;
    FPosition.PositionCache.Clear();
}

void TCRVLocalCursor::InternalLast() {
    FPosition.OnBeginningCrack = false;
    FPosition.OnEndCrack = true;
    FPosition.PositionCache.Clear();
}

TCRVGetRecordResult TCRVLocalCursor::GetRecord(std::span<std::byte> record, TCRVGetRecordMode mode) {
    CheckActive();
    const TCRVSessionID sid = LSession.SessionID();
    // The S lock lasts until return, which covers the copy into `record` as well.
    const TReadLock read(*this);
    if (!read.Held())
        return grrError;
    if (mode == grmCurrent) {
        // On a crack there is no current row, so the call answers BOF or EOF without reading.
        if (FPosition.OnBeginningCrack || FPosition.OnEndCrack)
            return FPosition.OnBeginningCrack ? grrBOF : grrEOF;
        if (!FTable->ReadMemoryRecord(sid, FPosition.RecordID, FPosition.RecordBuffer))
            return grrError;
    } else if (FIndexID >= 0) {
        // FetchIndexed moves FPosition itself, including its buffer.
        const TCRVGetRecordResult result = FTable->FetchIndexed(sid, FIndexID, mode, FPosition);
        if (result != grrOK)
            return result;
    } else {
        FPosition.RecordBuffer.resize(record.size());
        TCRVNavigationInfo info;
        info.GetRecordMode = mode;
        info.RecordID = FPosition.RecordID;
        info.RecordBuffer = FPosition.RecordBuffer;
        info.FirstPosition = FPosition.OnBeginningCrack;
        info.LastPosition = FPosition.OnEndCrack;
        const TCRVGetRecordResult result = FTable->FetchPhysical(sid, info);
        // A move past the end leaves the cursor on that crack, so a following fetch starts from
        // it.
        if (result == grrEOF || result == grrBOF) {
            FPosition.OnEndCrack = result == grrEOF;
            FPosition.OnBeginningCrack = result == grrBOF;
        }
        if (result != grrOK)
            return result;
        FPosition.RecordID = info.RecordID;
        FPosition.OnBeginningCrack = FPosition.OnEndCrack = false;
    }
    // Only the shorter length is copied: with a 100-byte record and an 80-byte buffer, 80 bytes
    // arrive and the last 20 stay as they were.
    std::copy_n(FPosition.RecordBuffer.begin(), std::min(record.size(), FPosition.RecordBuffer.size()),
                record.begin());
    return grrOK;
}

void TCRVLocalCursor::SetToRecord(const TCRVRecordID& recordID, std::span<const std::byte> record) {
    FPosition.RecordID = recordID;
    FPosition.RecordBuffer.assign(record.begin(), record.end());
    FPosition.OnBeginningCrack = FPosition.OnEndCrack = false;
    // The cache is cleared because the cursor jumped to a row it did not reach by moving.
    FPosition.PositionCache.Clear();
}

bool TCRVLocalCursor::GotoKey(std::span<const std::byte> keyRecord, std::span<std::byte> record) {
    CheckActive();
    // GotoKey needs an active index; with none, 10325 carries the current (possibly empty) name.
    if (FIndexID < 0)
        CRVRaise(10325, FIndexName);
    TCRVRecordID id{KCRVNoPage, 0};
    const TCRVSessionID sid = LSession.SessionID();
    const TReadLock read(*this);
    // Unlike GetRecord, which answers grrError, a refused read lock raises here.
    if (!read.Held())
        CRVRaise(20215);
    // When no key matches or the row cannot be read, false comes back before SetToRecord, so
    // FPosition is untouched.
    if (!FTable->FindKey(sid, FIndexID, keyRecord.data(), id))
        return false;
    std::vector<std::byte> row;
    if (!FTable->ReadMemoryRecord(sid, id, row))
        return false;
    SetToRecord(id, row);
    std::copy_n(row.begin(), std::min(record.size(), row.size()), record.begin());
    return true;
}

void TCRVLocalCursor::Raise(const TCRVChangeOutcome& outcome) const {
    // Code 0 means success; any other code is raised together with the outcome's message.
    if (outcome.Code != 0)
        CRVRaiseEngineError(outcome.Code, outcome.Message);
}

// --- Locks ---

const TCRVTableLockTimings& TCRVLocalCursor::Timings() const {
    // FTable is used without a check, so callers must have the table open.
    return FTable->Database().TableLockTimings();
}

void TCRVLocalCursor::PauseMS(int delayMS) {
    // A delay of zero or less makes no call to the environment at all.
    if (delayMS > 0)
        FTable->Database().PageManager().Env().SleepMS(delayMS);
}

bool TCRVLocalCursor::AcquireTableLock(TCRVLockType lockType, int tryCount, int delayMS, bool spread) {
    const TCRVSessionID sid = LSession.SessionID();
    // A tryCount of 0 or less answers false without an attempt. The first attempt never pauses.
    for (int attempt = 0; attempt < tryCount; ++attempt) {
        if (attempt > 0) {
            // Spread pause example: delayMS 100 gives half 50 and a pause of 50 + rand % 50, so 50
            // to 99 ms. With delayMS 1, half is 0 and the modulus is 1, so the pause is 0 and
            // PauseMS skips it.
            const int half = delayMS / 2;
            PauseMS(spread ? half + static_cast<int>(FRandom() % static_cast<unsigned>(std::max(half, 1)))
                           : delayMS);
        }
        if (FTable->LockTable(sid, lockType, 1, 0))
            return true;
    }
    return false;
}

bool TCRVLocalCursor::AcquireRecordLock(const TCRVRecordID& recordID, int tryCount, int delayMS) {
    const TCRVSessionID sid = LSession.SessionID();
    for (int attempt = 0; attempt < tryCount; ++attempt) {
        if (attempt > 0)
            PauseMS(delayMS);
        if (FTable->LockRecord(sid, recordID, 1, 0))
            return true;
    }
    return false;
}

void TCRVLocalCursor::ReleaseTableLock(TCRVLockType lockType, bool ignoreIfNoLock) noexcept {
    // Every exception is swallowed because the callers are noexcept Close, destructors and cleanup
    // paths.
    try {
        FTable->UnlockTable(LSession.SessionID(), lockType, ignoreIfNoLock);
    } catch (...) {
        // A lock that cannot be given up stays recorded as held; its byte goes with the process.
    }
}

void TCRVLocalCursor::ReleaseEditLocks() noexcept {
    if (!FEditLocked)
        return;
    // The flag is cleared first, so a second call does nothing even when the unlock below throws.
    FEditLocked = false;
    try {
        FTable->UnlockRecord(LSession.SessionID(), FEditRecordID);
    } catch (...) {
        // As for a table lock that cannot be given up.
    }
    // Inside a transaction the edit's XIRW lock is kept until commit or rollback; the SIRW lock,
    // the edit's own or the one a commit left for it, goes with the edit.
    ReleaseTableLock(ltSIRW, true);
}

void TCRVLocalCursor::StartEdit(std::span<const std::byte> editCopy) {
    CheckActive();
    // A second StartEdit during an edit keeps the locks it already holds.
    if (!MultiUser() || FEditLocked)
        return;
    const TCRVTableLockTimings& timings = Timings();
    const TCRVLockType lockType = LSession.InTransaction() ? ltXIRW : ltSIRW;
    if (!AcquireTableLock(lockType, timings.EditTries, timings.EditDelayMS, true))
        CRVRaiseEngineError(-13);
    // The row locked is the current one, so the cursor must stand on a row.
    const TCRVRecordID id = FPosition.RecordID;
    bool recordLocked = false;
    try {
        recordLocked = AcquireRecordLock(id, timings.RecordTries, timings.RecordDelayMS);
    } catch (...) {
        ReleaseTableLock(lockType, true);
        throw;
    }
    if (!recordLocked) {
        ReleaseTableLock(lockType, true);
        CRVRaiseEngineError(-12);
    }
    // The flag is set before the comparison so that ReleaseEditLocks gives up both the row lock
    // and SIRW when the comparison fails.
    FEditLocked = true;
    FEditRecordID = id;
    int outcome = 0;
    try {
        outcome = FTable->CheckOtherUsersModifications(LSession.SessionID(), id, editCopy);
    } catch (...) {
        ReleaseEditLocks();
        throw;
    }
    if (outcome != 0) {
        ReleaseEditLocks();
        CRVRaiseEngineError(outcome);
    }
}

void TCRVLocalCursor::CancelEdit() noexcept {
    // ReleaseEditLocks uses FTable, so a closed cursor skips it.
    if (FTable)
        ReleaseEditLocks();
}

// --- Changes ---

void TCRVLocalCursor::EndBrokenTransaction() noexcept {
    // Only a transaction the session reports as broken is rolled back; otherwise the transaction
    // stays open after a failed change.
    if (!LSession.InTransaction() || !LSession.TransactionBroken())
        return;
    try {
        LSession.Rollback();
    } catch (...) {
        // The session is out of its transaction either way; its changes are gone.
    }
}

template <class F> void TCRVLocalCursor::RunChange(F&& change) {
    TCRVChangeOutcome outcome;
    try {
        // A throw and a non-zero outcome both end a broken transaction before the caller sees the
        // error.
        outcome = change();
    } catch (...) {
        EndBrokenTransaction();
        throw;
    }
    if (outcome.Code != 0)
        EndBrokenTransaction();
    Raise(outcome);
}

void TCRVLocalCursor::InsertRecord(std::span<std::byte> record) {
    CheckActive();
    const bool shared = MultiUser();
    const TCRVLockType lockType = ChangeLockType();
    if (shared && !AcquireTableLock(lockType, Timings().PostTries, Timings().PostDelayMS, false))
        CRVRaiseEngineError(-13);
    // The release is built after the lock is taken and only gives up RW; XIRW stays until the
    // transaction ends.
    TOnExit release([&] {
        if (shared && lockType == ltRW)
            ReleaseTableLock(ltRW, false);
    });
    TCRVRecordID id{KCRVNoPage, 0xFFFF};
    RunChange([&] {
        return FTable->InsertRecord(LSession, LSession.SessionID(), record, id, LSession.InTransaction());
    });
    // The cursor moves to the new row only after RunChange returned without raising, using the id
    // InsertRecord filled in.
    SetToRecord(id, record);
}

void TCRVLocalCursor::UpdateRecord(std::span<const std::byte> editCopy, std::span<std::byte> record) {
    CheckActive();
    const bool shared = MultiUser();
    const TCRVLockType lockType = ChangeLockType();
    if (shared && !AcquireTableLock(lockType, Timings().PostTries, Timings().PostDelayMS, false))
        CRVRaiseEngineError(-13);
    TCRVChangeOutcome outcome;
    {
        // The inner block gives up RW before the edit locks and the rollback are handled.
        TOnExit release([&] {
            if (shared && lockType == ltRW)
                ReleaseTableLock(ltRW, false);
        });
        try {
            outcome = FTable->UpdateRecord(LSession.SessionID(), editCopy, record, FPosition.RecordID,
                                           LSession.InTransaction());
        } catch (...) {
            EndBrokenTransaction();
            throw;
        }
    }
    // A row that broke a constraint stays in edit, locked, to be corrected.
    if (outcome.Code != -8)
        ReleaseEditLocks();
    // The rollback comes before Raise, so the error reaches the caller with the broken transaction
    // already ended.
    if (outcome.Code != 0)
        EndBrokenTransaction();
    Raise(outcome);
    // The cursor takes the posted row only when Raise did not throw.
    SetToRecord(FPosition.RecordID, record);
}

void TCRVLocalCursor::DeleteRecord(std::span<const std::byte> shownRecord) {
    CheckActive();
    const bool shared = MultiUser();
    const TCRVLockType lockType = ChangeLockType();
    // The id is fixed before any lock, so the locks, the delete and the release all use the same
    // row, even if FPosition changes.
    const TCRVRecordID id = FPosition.RecordID;
    if (shared) {
        const TCRVTableLockTimings& timings = Timings();
        if (!AcquireTableLock(lockType, timings.DeleteTries, timings.DeleteDelayMS, false))
            CRVRaiseEngineError(-13);
        bool recordLocked = false;
        try {
            recordLocked = AcquireRecordLock(id, timings.RecordTries, timings.RecordDelayMS);
        } catch (...) {
            if (lockType == ltRW)
                ReleaseTableLock(ltRW, false);
            throw;
        }
        if (!recordLocked) {
            if (lockType == ltRW)
                ReleaseTableLock(ltRW, false);
            CRVRaiseEngineError(-12);
        }
    }
    // This release is built only after both locks are held, so it never gives up a lock that was
    // not taken.
    TOnExit release([&] {
        if (!shared)
            return;
        try {
            FTable->UnlockRecord(LSession.SessionID(), id);
        } catch (...) {
            // As for a table lock that cannot be given up.
        }
        if (lockType == ltRW)
            ReleaseTableLock(ltRW, false);
    });
    RunChange([&] {
        return FTable->DeleteRecord(LSession.SessionID(), shownRecord, id, LSession.InTransaction());
    });
    // The deleted row stays the reference point for the next move through the record manager;
    // for index order the cursor continues from the row's former key.
    FPosition.PositionCache.Clear();
}

std::int64_t TCRVLocalCursor::RecordCount() {
    // A closed cursor answers 0 instead of raising.
    if (!FTable)
        return 0;
    const TReadLock read(*this);
    if (!read.Held())
        CRVRaise(20218);
    return FTable->RecordCount(LSession.SessionID());
}
