// TCRVLocalCursor: one per open table component. It carries the current row (its record id and
// memory record), the active index and the cursor's place on the cracks before the first and
// after the last row, and turns dataset requests into table-object operations:
//
//   Open / Close        the table object is acquired from the database's list / released
//   SetIndexName        "" = physical order; 10325 for a name the table lacks
//   InternalFirst/Last  to the crack before the first / after the last row
//   GetRecord           the next, prior or current row in the active order (OK, BOF, EOF)
//   GotoKey             the first row in index order whose key equals the key record; on no
//                       match the cursor stays where it was
//   Insert/Update/DeleteRecord   raise ECRVEngineError for a non-zero outcome
//
// In a multi-user database the cursor takes the table layer's locks around each of these:
//
//   open (shared / exclusive)   IS / X until the cursor closes the table (20209 / 20208)
//   a fetch                     S for its duration (the fetch answers grrError without it)
//   GotoKey, RecordCount        S for their duration (20215, 20218 "Table is locked")
//   StartEdit                   SIRW (XIRW in a transaction), then the row's record lock; the
//                               stored row is compared with the edit copy (-13, -12, -6, -4)
//   UpdateRecord / InsertRecord RW (XIRW in a transaction) one attempt at a time, for the post;
//                               an edit's record lock and SIRW are given up after it
//   DeleteRecord                RW or XIRW as for a post, then the row's record lock
//
// Between attempts the cursor waits without the database object's lock, so the other sessions
// of this process can finish what holds the lock it waits for.
//
// Threads: a cursor serves one thread at a time; the table object below it is shared and takes
// the database object's lock.
#pragma once

#include "CRVLocalEngine/CRVLocalSession.h"
#include "CRVLocalEngine/CRVTableData.h"

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

class TCRVLocalCursor {
public:
    TCRVLocalCursor(TCRVLocalSession& session, std::string tableName, bool readOnly, bool exclusive);
    ~TCRVLocalCursor();
    TCRVLocalCursor(const TCRVLocalCursor&) = delete;
    TCRVLocalCursor& operator=(const TCRVLocalCursor&) = delete;

    // 30396 when the file has no such table, 20242 when exclusive use is not possible.
    void Open();
    void Close() noexcept;
    bool Active() const { return FTable != nullptr; }
    TCRVTableData& Table();
    TCRVLocalSession& Session() { return LSession; }
    const std::string& TableName() const { return FTableName; }
    bool ReadOnly() const { return FReadOnly || LSession.ReadOnly(); }

    void SetIndexName(const std::string& indexName);
    const std::string& IndexName() const { return FIndexName; }
    std::int32_t IndexID() const { return FIndexID; }
    // The active index, nullptr in physical order.
    const TCRVIndexDef* ActiveIndex();

    void InternalFirst();
    void InternalLast();
    bool FirstPosition() const { return FPosition.OnBeginningCrack; }
    bool LastPosition() const { return FPosition.OnEndCrack; }
    const TCRVRecordID& CurrentRecordID() const { return FPosition.RecordID; }
    TCRVGetRecordResult GetRecord(std::span<std::byte> record, TCRVGetRecordMode mode);
    // Makes a row current (after a post or a search).
    void SetToRecord(const TCRVRecordID& recordID, std::span<const std::byte> record);
    bool GotoKey(std::span<const std::byte> keyRecord, std::span<std::byte> record);

    // The cursor's whole place, to restore it after a failed move.
    TCRVIndexCursor SavePosition() const { return FPosition; }
    void RestorePosition(TCRVIndexCursor position) { FPosition = std::move(position); }

    // Locks the current row for an edit (multi-user only); raises ECRVEngineError -13 (table),
    // -12 (row), -6 (row gone) or -4 (row changed by another session), holding nothing then.
    void StartEdit(std::span<const std::byte> editCopy);
    // Gives up an edit's locks (Cancel).
    void CancelEdit() noexcept;
    void InsertRecord(std::span<std::byte> record);
    void UpdateRecord(std::span<const std::byte> editCopy, std::span<std::byte> record);
    void DeleteRecord(std::span<const std::byte> shownRecord);
    std::int64_t RecordCount();

private:
    class TReadLock;

    // Takes the lock one attempt at a time, pausing `delayMS` (spread: half of it plus a random
    // share of the other half) between attempts without the database object's lock.
    bool AcquireTableLock(TCRVLockType lockType, int tryCount, int delayMS, bool spread);
    bool AcquireRecordLock(const TCRVRecordID& recordID, int tryCount, int delayMS);
    void ReleaseTableLock(TCRVLockType lockType, bool ignoreIfNoLock) noexcept;
    void ReleaseEditLocks() noexcept;
    // A change that failed inside a transaction dropped the transaction's other changes too:
    // the transaction is rolled back before the failure is reported.
    void EndBrokenTransaction() noexcept;
    // Runs a table change, ending a transaction it broke, and raises a non-zero outcome.
    template <class F> void RunChange(F&& change);
    bool MultiUser() const { return FTable && FTable->MultiUser(); }
    // The lock a post or a delete takes: RW, or XIRW in a transaction.
    TCRVLockType ChangeLockType() const { return LSession.InTransaction() ? ltXIRW : ltRW; }
    const TCRVTableLockTimings& Timings() const;
    void PauseMS(int delayMS);
    void CheckActive() const;
    void Raise(const TCRVChangeOutcome& outcome) const;

    TCRVLocalSession& LSession;
    std::string FTableName;
    bool FReadOnly;
    bool FExclusive;
    TCRVTableData* FTable = nullptr;
    std::string FIndexName;
    std::int32_t FIndexID = -1;
    TCRVIndexCursor FPosition;
    // The edit in progress holds its table lock and the record lock of this row.
    bool FEditLocked = false;
    TCRVRecordID FEditRecordID{KCRVNoPage, 0};
    std::minstd_rand FRandom{std::random_device{}()};
};
