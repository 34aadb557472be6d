/*
 * Keeps one open table's definitions and storage in memory and runs every read, change, lock and
 * BLOB call on it under the database object's lock. Metadata (field, index and constraint
 * definitions, then storage metadata) and counters (field and record-manager counters) each live
 * in an internal file and are read and written in a fixed order. A change first refreshes the
 * counters in a multi-user database and checks constraints and duplicate keys. It then changes
 * storage, indexes and counters, and commits at once unless a transaction is open. A failure
 * cancels the session's page changes, reloads the counters and restores any BLOB values the post
 * released. Static CreateTable and DeleteTable build or remove every file of a table as the system
 * session under the database's table lock.
 */
#include "CRVLocalEngine/CRVTableData.h"

#include "CRVBaseEngine/CRVMemoryPageIndex.h"
#include "CRVDiskEngine/CRVDatabaseFreeSpaceManager.h"
#include "CRVExcept/CRVExcept.h"
#include "CRVLocalEngine/CRVFieldValue.h"
#include "CRVTypes/CRVText.h"

#include <random>

namespace {

// Each session gets one slot in a table's locks file, so the file is MaxSessionCount times this
// size; with 2 sessions that is 24 bytes.
constexpr std::int32_t KLockSlotSize = 12;
constexpr std::uint8_t KMetadataCompression = 1; // zlib
constexpr std::uint8_t KMetadataLevel = 1;

// Returns base when no constraint has that name; otherwise it appends random numbers from 0 to
// 65534 until the name is free, as in "$C_Check$T$Price" becoming "$C_Check$T$Price4711".
std::string RandomFreeName(const TCRVConstraintDefs& defs, const std::string& base) {
    if (!const_cast<TCRVConstraintDefs&>(defs).GetConstraintDefByName(base))
        return base;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> draw(0, 65534);
    for (;;) {
        std::string name = base + std::to_string(draw(random));
        if (!const_cast<TCRVConstraintDefs&>(defs).GetConstraintDefByName(name))
            return name;
    }
}

// Names, table, object ids and column ids of a new table's constraints.
void PrepareConstraints(TCRVDiskDatabaseData& database, const std::string& tableName, std::int32_t tableID,
                        const TCRVFieldDefs& fields, const TCRVIndexDefs& indexes, TCRVConstraintDefs& defs) {
    // Only PK, unique, not-null and check constraints are accepted; any other type raises 30040.
    // Each accepted one gets a new object id and this table's name and id.
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
        TCRVConstraintDef& def = defs[i];
        const auto type = def.ConstraintType();
        if (type != TCRVConstraintType::ctPK && type != TCRVConstraintType::ctUnique &&
            type != TCRVConstraintType::ctNotNull && type != TCRVConstraintType::ctCheck)
            CRVRaise(30040);
        def.ObjectID = database.GetNewObjectId();
        def.TableName = tableName;
        def.TableObjectID = tableID;
        // Column constraints without a name get one built from their kind, the table and the
        // column, made unique among the table's constraints.
        if (auto* column = dynamic_cast<TCRVConstraintDefColumn*>(&def)) {
            if (def.Name.empty()) {
                // Any column constraint that is not NOT NULL is named with the C_Check kind.
                const char* kind = type == TCRVConstraintType::ctNotNull ? "C_NotNull" : "C_Check";
                // Built by appending: "$" + std::string&& makes GCC 12 at -O3 warn falsely
                // (-Wrestrict) inside the standard library's insert.
                std::string name = "$";
                name += kind;
                name += '$';
                name += tableName;
                name += '$';
                name += column->ColumnName;
                def.Name = RandomFreeName(defs, name);
            }
            // The field definitions already carry their new object ids at this point. A column
            // name with no field keeps its old ColumnObjectID.
            if (const TCRVFieldDef* field = fields.GetFieldDefByName(column->ColumnName))
                column->ColumnObjectID = field->ObjectID;
        } else if (auto* index = dynamic_cast<TCRVConstraintDefIndex*>(&def)) {
            // An index constraint must be named: an empty name raises 30038.
            if (def.Name.empty())
                CRVRaise(30038);
            // The index and column object ids are looked up by name; names that match nothing
            // leave their ids as they were.
            if (const TCRVIndexDef* found = indexes.GetIndexDefByName(index->IndexName))
                index->IndexObjectID = found->ObjectID;
            for (TCRVConstraintColumn& c : index->Columns)
                if (const TCRVFieldDef* field = fields.GetFieldDefByName(c.ColumnName))
                    c.ColumnObjectID = field->ObjectID;
        }
    }
}

// The changed BLOB values of a row being posted. Storing a value releases its cache, so a post
// that fails after that would leave the row referring to a value the cancelled changes never
// stored, and the value itself gone. Restore puts the row back as it was before the post, with
// every such value in a fresh modified cache, so the caller may post again or cancel.
class TPendingBlobValues {
public:
    // Nothing is saved when the table has no BLOB fields. Only attached caches marked Modified are
    // copied, and the row bytes are kept only when at least one was.
    TPendingBlobValues(TCRVDiskBlobManager& blobs, const TCRVFieldDefs& fields,
                       std::span<const std::byte> record)
        : FBlobs(blobs) {
        if (!blobs.BlobFieldsPresent())
            return;
        for (std::int32_t f = 0; f < fields.Count(); ++f)
            if (IsBLOBFieldType(fields[f].BaseFieldType))
                if (const TCRVDiskBLOBCache* cache = blobs.AttachedCache(record, f); cache && cache->Modified)
                    FValues.push_back({f, *cache});
        if (!FValues.empty())
            FRow.assign(record.begin(), record.end());
    }
    // The whole row is copied back first. A saved value whose cache is now detached is then
    // re-attached from the saved block data and sizes, and values still attached are left alone.
    void Restore(std::span<std::byte> record) {
        if (FValues.empty())
            return;
        std::copy(FRow.begin(), FRow.end(), record.begin());
        for (const auto& [fieldNo, value] : FValues)
            if (!FBlobs.AttachedCache(record, fieldNo)) // released when it was stored
                FBlobs.SetDirectBlobInfoFromRecordBuffer(record, fieldNo, value.BlobData, value.NumBlocks,
                                                         value.UncompressedSize);
    }

private:
    TCRVDiskBlobManager& FBlobs;
    // Field number paired with a copy of that field's cache, taken before the post.
    std::vector<std::pair<std::int32_t, TCRVDiskBLOBCache>> FValues;
    std::vector<std::byte> FRow;
};

} // namespace

// Opens an existing table: both internal files start at the pages its list entry names. The locks
// file is opened later, on first use by LocksFile. Counters are read as the system session, or
// rebuilt from the pages in repair mode.
TCRVTableData::TCRVTableData(TCRVDiskDatabaseData& database, const TCRVTableListEntry& entry)
    : LDatabase(database), FEntry(entry), FMetadataFile(database.PageManager(), ptTableMetaData),
      FCountersFile(database.PageManager(), ptTableMostUpdated), FLocksFile(database.PageManager()) {
    TCRVDatabaseLock lock(LDatabase);
    FMetadataFile.OpenFile(entry.MetaDataFilePageNo);
    FCountersFile.OpenFile(entry.MostUpdatedFilePageNo);
    LoadMetadata();
    if (LDatabase.RepairMode)
        ValidateAndRepairMostUpdatedAndRecordPageIndex();
    else
        ReadCounters(KCRVSystemSessionID);
}

// Used only in repair mode. The stored counters are tried first, and a read error is ignored,
// because the record page index is rebuilt by scanning the file's pages.
void TCRVTableData::ValidateAndRepairMostUpdatedAndRecordPageIndex() {
    constexpr TCRVSessionID sid = KCRVSystemSessionID;
    try {
        ReadCounters(sid);
    } catch (const ECRVException&) {
        // The counters are recounted from the pages below; the field manager keeps what it read.
    }
    TCRVDiskPageManager& pages = LDatabase.PageManager();
    TCRVDatabaseFreeSpaceManager& space = pages.FreeSpaceManager();
    // The free-space map tells whether a page is in use; when the map itself cannot be read, the
    // page counts as in use.
    const auto inUse = [&space](TCRVPageNo pageNo) {
        try {
            return space.GetPageUsageFromPFS(pageNo);
        } catch (const ECRVException&) {
            return true; // an unreadable map: the page's own header decides
        }
    };
    // Only pages the file really holds are tried: a damaged header may claim billions.
    const auto inFile = static_cast<std::int32_t>(std::min<std::int64_t>(
        pages.GetPageCount(), pages.FileSize() / std::max<std::int64_t>(pages.PageSize(), 1) + 1));
    // A page that cannot be read is this table's when its header (outside the checksum and the
    // cipher) says so: a write cut off inside the data area leaves the header whole.
    const auto unreadable = [&](TCRVPageNo pageNo, const std::string& error) {
        TCRVDiskPageHeader header{};
        try {
            // A page whose header cannot be read either is skipped.
            pages.ReadPageRegion(&header, pageNo, 0, sizeof header);
        } catch (const ECRVException&) {
            return;
        }
        // A page is recorded only when its header names this table and the table-record page type.
        if (header.ObjectID == FEntry.TableID && header.PageType == ptTableRecord)
            FUnreadableRecordPages.emplace_back(pageNo, error);
    };
    // Cleared first, so the list holds only the pages found by this rebuild.
    FUnreadableRecordPages.clear();
    FData->RecordManager().RebuildRecordPageIndex(sid, FEntry.TableName, inFile, inUse, unreadable);
}

TCRVTableData::~TCRVTableData() = default;

void TCRVTableData::LoadMetadata() {
    // The stream is read in the order WriteMetadata wrote it: field metadata, index definitions,
    // constraint definitions, then the storage metadata.
    const std::vector<std::uint8_t> bytes = FMetadataFile.ReadAll(KCRVSystemSessionID);
    TCRVMemoryStream stream(bytes);
    FFieldManager.LoadMetadata(stream);
    FFieldManager.TableID = FEntry.TableID;
    TCRVMetadataReader reader(stream);
    FIndexDefs.LoadFromStream(reader);
    FConstraintDefs.LoadFromStream(reader);
    // A table read by the repair keeps its page indexes in memory (see RepairMode).
    FData = std::make_unique<TCRVDiskTableData>(
        LDatabase.PageManager(), FEntry.TableID, FEntry.TableName, FFieldManager.FieldDefs(),
        LDatabase.RepairMode ? CRVMemoryPageIndexFactory() : CRVBTreePageIndexFactory());
    // Record sizes are set from the field definitions before the storage metadata is read.
    FData->InitRecordSizes();
    FData->LoadMetadata(stream);
    FIndexManager = std::make_unique<TCRVBaseIndexManager>(LDatabase.PageManager(), FIndexDefs,
                                                           FFieldManager.FieldDefs(), *this);
    // In repair mode the indexes are left closed.
    if (!LDatabase.RepairMode)
        FIndexManager->OpenAllIndexes();
}

// Writes in the same order LoadMetadata reads, and compresses with the settings above.
void TCRVTableData::WriteMetadata(TCRVSessionID sessionID) {
    TCRVMemoryStream stream;
    FFieldManager.SaveMetadata(stream);
    TCRVMetadataWriter writer(stream);
    FIndexDefs.SaveToStream(writer);
    FConstraintDefs.SaveToStream(writer);
    FData->SaveMetadata(stream);
    const auto bytes = stream.Bytes();
    FMetadataFile.WriteFile(sessionID, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                            KMetadataCompression, KMetadataLevel);
}

void TCRVTableData::ReadCounters(TCRVSessionID sessionID) {
    // Field counters come first and record-manager counters follow in the same buffer, with offset
    // carried from one to the other. A buffer the record manager rejects raises 30416.
    const std::vector<std::uint8_t> bytes = FCountersFile.ReadAll(sessionID);
    std::size_t offset = 0;
    FFieldManager.LoadMostUpdated(bytes, offset);
    if (!FData->RecordManager().LoadMostUpdated(bytes, offset))
        CRVRaise(30416);
}

void TCRVTableData::ReadCountersIfShared(TCRVSessionID sessionID) {
    // In a single-user database only this process changes the table, so the counters in memory are
    // already current.
    if (!LDatabase.MultiUser())
        return;
    ReadCounters(sessionID);
    // Another process changed the table: the places cursors keep in the indexes may be gone.
    const std::int32_t state = FData->RecordManager().TableState();
    // A changed table state means another process changed the table. Bumping every index's
    // TableState makes cursors notice that their places in the indexes may be gone.
    if (state != FSharedTableState) {
        FSharedTableState = state;
        for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i)
            ++FIndexDefs[i].TableState;
    }
}

// Another process may have changed the counters since they were last read, so a change starts from
// the stored values in a multi-user database.
void TCRVTableData::ReadCountersForChange(TCRVSessionID sessionID) {
    if (LDatabase.MultiUser())
        ReadCounters(sessionID);
}

// Reloads even in a single-user database, because the rolled-back changes may have moved the
// counters held in memory.
void TCRVTableData::ReloadAfterRollback(TCRVSessionID sessionID) {
    TCRVDatabaseLock lock(LDatabase);
    ReadCounters(sessionID);
    for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i)
        ++FIndexDefs[i].TableState;
}

void TCRVTableData::WriteCounters(TCRVSessionID sessionID) {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    FFieldManager.SaveMostUpdated(bytes, offset);
    FData->RecordManager().SaveMostUpdated(bytes, offset);
    // After both saves, offset is the number of bytes filled, and that is what gets written.
    FCountersFile.WriteFile(sessionID, bytes.data(), static_cast<std::int32_t>(offset));
}

// Outside a transaction each change is committed at once; inside one it waits for the session's
// Commit.
void TCRVTableData::Finish(TCRVSessionID sessionID, bool inTransaction) {
    if (!inTransaction)
        LDatabase.Commit(sessionID, false);
}

// Page changes are cancelled before the counters are read again, so the reload sees the stored
// values and not the cancelled ones.
void TCRVTableData::Undo(TCRVSessionID sessionID) noexcept {
    try {
        // Inside a transaction this drops the transaction's earlier changes too.
        LDatabase.BreakTransaction(sessionID);
        LDatabase.PageManager().CancelChanges(sessionID);
        ReadCounters(sessionID);
    } catch (...) {
        // The counters could not be read back; the next change reads them again.
    }
}

// --- Creating and deleting ---

void TCRVTableData::CreateTable(TCRVDiskDatabaseData& database, const std::string& tableName,
                                TCRVTableDefinition definition) {
    TCRVDatabaseLock lock(database);
    // A table with no fields raises 20128 before any id is taken or lock held.
    if (definition.Fields.Count() == 0)
        CRVRaise(20128);
    const std::int32_t tableID = database.GetNewObjectId();
    database.LockTables();
    // On failure, everything written as the system session is rolled back and the table lock
    // released before the error goes on.
    try {
        BuildStorage(database, tableName, definition, tableID);
    } catch (...) {
        database.Rollback(KCRVSystemSessionID);
        database.UnlockTables();
        throw;
    }
    database.UnlockTables();
}

void TCRVTableData::BuildStorage(TCRVDiskDatabaseData& database, const std::string& tableName,
                                 TCRVTableDefinition& definition, std::int32_t tableID) {
    constexpr TCRVSessionID sid = KCRVSystemSessionID;
    TCRVDiskPageManager& pages = database.PageManager();
    // The locks file is created first and closed; the table object opens it again on demand
    // through LocksFile.
    TCRVInternalDBDirectAccessFile lockFile(pages, ptTableLocks);
    const TCRVPageNo locksPage = lockFile.CreateFile(sid, database.MaxSessionCount() * KLockSlotSize);
    lockFile.CloseFile();

    // Metadata and counters pages start as KCRVNoPage and are filled in once those files exist.
    TCRVTableListEntry entry{tableName, tableID, KCRVNoPage, KCRVNoPage, locksPage};
    auto table = std::unique_ptr<TCRVTableData>(new TCRVTableData(database, entry, definition));
    table->FMetadataFile.CreateFile(sid);
    table->FCountersFile.CreateFile(sid);
    table->FEntry.MetaDataFilePageNo = table->FMetadataFile.StartPageNo();
    table->FEntry.MostUpdatedFilePageNo = table->FCountersFile.StartPageNo();
    // Constraints are prepared after the table object exists, because its constructor gives fields
    // and indexes the object ids the constraints look up.
    PrepareConstraints(database, tableName, tableID, table->FieldDefs(), table->FIndexDefs,
                       table->FConstraintDefs);
    table->WriteCounters(sid);
    table->FData->CreateStorage(sid);
    for (std::int32_t i = 0; i < table->FIndexDefs.Count(); ++i)
        table->FIndexManager->CreateIndex(sid, table->FIndexDefs[i].ObjectID);
    // Metadata is written after storage and indexes are created, so the storage metadata it saves
    // reflects CreateStorage.
    table->WriteMetadata(sid);
    // The table is registered in the table list and committed only after all its files exist.
    database.AddTable(sid, tableID, tableName, table->FEntry.MetaDataFilePageNo,
                      table->FEntry.MostUpdatedFilePageNo, locksPage);
    database.Commit(sid, false);
}

// A new table's object from its definitions (ids given here); nothing is read from the file.
TCRVTableData::TCRVTableData(TCRVDiskDatabaseData& database, const TCRVTableListEntry& entry,
                             TCRVTableDefinition& definition)
    : LDatabase(database), FEntry(entry), FMetadataFile(database.PageManager(), ptTableMetaData),
      FCountersFile(database.PageManager(), ptTableMostUpdated), FLocksFile(database.PageManager()) {
    // Fields get their object ids before their offsets are computed and before the field manager
    // copies them. Constraints are copied as they are and prepared later by BuildStorage.
    for (std::int32_t i = 0; i < definition.Fields.Count(); ++i)
        definition.Fields[i].ObjectID = database.GetNewObjectId();
    definition.Fields.RecalcFieldOffsets();
    FFieldManager = TCRVBaseFieldManager(definition.Fields);
    FFieldManager.TableID = entry.TableID;
    FFieldManager.InitLastAutoIncValues();
    FIndexDefs = definition.Indexes;
    for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i)
        FIndexDefs[i].ObjectID = database.GetNewObjectId();
    FConstraintDefs = definition.Constraints;
    // The storage uses its default page index factory here; only a table opened in repair mode
    // chooses the in-memory one.
    FData = std::make_unique<TCRVDiskTableData>(LDatabase.PageManager(), entry.TableID, entry.TableName,
                                                FFieldManager.FieldDefs());
    FData->InitRecordSizes();
    FIndexManager = std::make_unique<TCRVBaseIndexManager>(LDatabase.PageManager(), FIndexDefs,
                                                           FFieldManager.FieldDefs(), *this);
}

void TCRVTableData::DeleteTable(TCRVDiskDatabaseData& database, const std::string& tableName,
                                TCRVSessionID sessionID) {
    TCRVDatabaseLock lock(database);
    constexpr TCRVSessionID sid = KCRVSystemSessionID;
    // The entry gives the page of each of the table's files; the table object below loads metadata
    // and counters from it.
    const TCRVTableListEntry entry = database.OpenTable(tableName);
    database.LockTables();
    try {
        {
            TCRVTableData table(database, entry);
            const TCRVTableLockTimings& timings = database.TableLockTimings();
            // The exclusive lock is taken under the caller's session with the open tries and
            // delay, and its failure raises 20208. The deletions themselves run as the system
            // session.
            if (!table.LockTable(sessionID, ltX, timings.OpenTries, timings.OpenDelayMS))
                CRVRaise(20208, tableName);
            try {
                // Indexes go first, then BLOBs (the BLOB manager is given the record manager) and
                // records, then the metadata and counters files.
                for (std::int32_t i = 0; i < table.FIndexDefs.Count(); ++i)
                    table.FIndexManager->DropIndex(sid, table.FIndexDefs[i].ObjectID);
                table.FData->BlobManager().Delete(sid, table.FData->RecordManager());
                table.FData->RecordManager().Delete(sid);
                table.FMetadataFile.DeleteFile(sid);
                table.FCountersFile.DeleteFile(sid);
            } catch (...) {
                // The exclusive lock is released on both paths; ignoreIfNoLock covers a
                // single-user database, where LockTable takes no lock.
                table.UnlockTable(sessionID, ltX, true);
                throw;
            }
            table.UnlockTable(sessionID, ltX, true);
        }
        // The inner block has ended the table object's life before its locks file is deleted and
        // its entry removed.
        TCRVInternalDBDirectAccessFile lockFile(database.PageManager(), ptTableLocks);
        lockFile.OpenFile(entry.LocksFilePageNo);
        lockFile.DeleteFile(sid);
        database.RemoveTable(sid, entry.TableName);
        database.Commit(sid, false);
    } catch (...) {
        // Any failure rolls back every system-session change, including files already deleted, and
        // releases the table lock.
        database.Rollback(sid);
        database.UnlockTables();
        throw;
    }
    database.UnlockTables();
}

// --- Reading ---

std::int64_t TCRVTableData::RecordCount(TCRVSessionID sessionID) {
    // In a multi-user database the counters are re-read first, so the count includes other
    // processes' changes.
    TCRVDatabaseLock lock(LDatabase);
    ReadCountersIfShared(sessionID);
    return FData->RecordManager().RecordCount();
}

void TCRVTableData::InitRecord(std::span<std::byte> record, bool applyDefaults) const {
    FieldDefs().Layout().InitNewRecord(record);
    if (applyDefaults)
        FFieldManager.ApplyDefaultValuesToRecordBuffer(record);
}

// The result is also left in info together with the record buffer.
TCRVGetRecordResult TCRVTableData::FetchPhysical(TCRVSessionID sessionID, TCRVNavigationInfo& info) {
    TCRVDatabaseLock lock(LDatabase);
    ReadCountersIfShared(sessionID);
    FData->RecordManager().GetRecordBuffer(sessionID, info);
    return info.GetRecordResult;
}

TCRVGetRecordResult TCRVTableData::FetchIndexed(TCRVSessionID sessionID, std::int32_t indexID,
                                                TCRVGetRecordMode mode, TCRVIndexCursor& cursor) {
    TCRVDatabaseLock lock(LDatabase);
    ReadCountersIfShared(sessionID);
    return FIndexManager->GetRecordBuffer(sessionID, indexID, mode, cursor);
}

bool TCRVTableData::FindKey(TCRVSessionID sessionID, std::int32_t indexID, const std::byte* keyRecord,
                            TCRVRecordID& recordID) {
    TCRVDatabaseLock lock(LDatabase);
    ReadCountersIfShared(sessionID);
    // The key path the search fills is not used after the call.
    TCRVBTreeRecordIndex& index = FIndexManager->OpenIndex(indexID);
    TCRVKeyPath path;
    return index.FindRecord(sessionID, keyRecord, recordID, path);
}

bool TCRVTableData::ReadMemoryRecord(TCRVSessionID sessionID, const TCRVRecordID& recordID,
                                     std::vector<std::byte>& record) {
    TCRVDatabaseLock lock(LDatabase);
    record.resize(static_cast<std::size_t>(RecordSize()));
    TCRVNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = recordID;
    info.RecordBuffer = record;
    FData->RecordManager().GetRecordBuffer(sessionID, info);
    return info.GetRecordResult == grrOK;
}

// --- Constraints ---

void TCRVTableData::CheckFieldConstraint(const TCRVConstraintDefColumn& constraint,
                                         std::span<const std::byte> record) const {
    // A constraint whose column is not among the fields is not checked.
    const TCRVFieldDef* field = FieldDefs().GetFieldDefByName(constraint.ColumnName);
    if (!field)
        return;
    const bool isNull = CheckNullFlag(field->FieldNoReference, record);
    if (constraint.ConstraintType() == TCRVConstraintType::ctNotNull) {
        if (isNull)
            CRVRaise(30026, constraint.Name, field->Name);
        return;
    }
    // NOT NULL has been handled above, so a column constraint reaching this point is read as a
    // check constraint.
    const auto& check = static_cast<const TCRVConstraintDefCheck&>(constraint);
    if (isNull)
        return;
    const TCRVValue value = CRVGetFieldValue(*field, record);
    // Each bound is optional. For example, with MinValue 0 a value of -5 compares below it and
    // raises 30029 with the bound as text. A null value passes both bounds.
    if (!check.MinValue.IsNull) {
        const TCRVValue min = CRVVariantValue(check.MinValue);
        if (CRVCompareValues(value, min) < 0)
            CRVRaise(30029, constraint.Name, field->Name, CRVValueToText(min));
    }
    if (!check.MaxValue.IsNull) {
        const TCRVValue max = CRVVariantValue(check.MaxValue);
        if (CRVCompareValues(value, max) > 0)
            CRVRaise(30030, constraint.Name, field->Name, CRVValueToText(max));
    }
}

// Every path throws. A constraint tied to the index supplies the name: 30319 for a primary key,
// 30320 otherwise. Without such a constraint, the index's own name and Primary flag decide.
void TCRVTableData::RaiseDuplicate(const TCRVIndexDef& index) const {
    for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
        const auto* def = dynamic_cast<const TCRVConstraintDefIndex*>(&FConstraintDefs[i]);
        if (def && CRVSameName(def->IndexName, index.Name)) {
            if (def->ConstraintType() == TCRVConstraintType::ctPK)
                CRVRaise(30319, def->Name);
            CRVRaise(30320, def->Name);
        }
    }
    CRVRaise(index.Primary ? 30319 : 30320, index.Name);
}

// Column constraints are checked before duplicate keys. An update passes the record as it was
// read, so duplicate checks can take the row's old key values into account.
void TCRVTableData::CheckConstraints(TCRVSessionID sessionID, const std::byte* oldRecord,
                                     std::span<const std::byte> record) {
    for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i)
        if (const auto* column = dynamic_cast<const TCRVConstraintDefColumn*>(&FConstraintDefs[i]))
            CheckFieldConstraint(*column, record);
    const TCRVIndexDef* duplicate =
        oldRecord ? FIndexManager->FindDuplicateOnUpdate(sessionID, oldRecord, record.data())
                  : FIndexManager->FindDuplicate(sessionID, record.data());
    if (duplicate)
        RaiseDuplicate(*duplicate);
}

// --- Changes ---

TCRVChangeOutcome TCRVTableData::InsertRecord(TCRVAutoincSession& session, TCRVSessionID sessionID,
                                              std::span<std::byte> record, TCRVRecordID& recordID,
                                              bool inTransaction) {
    TCRVDatabaseLock lock(LDatabase);
    try {
        // Autoinc values are applied before the constraint check, so the generated values are
        // checked too. Any failure here becomes outcome -8 carrying the error text, after the
        // session's changes are undone.
        ReadCountersForChange(sessionID);
        FFieldManager.ApplyAutoincsToRecordBuffer(session, record);
        CheckConstraints(sessionID, nullptr, record);
    } catch (const std::exception& e) {
        Undo(sessionID);
        return {-8, e.what()};
    }
    TPendingBlobValues blobs(FData->BlobManager(), FieldDefs(), record);
    try {
        TCRVRecordID id{KCRVNoPage, 0xFFFF};
        // Storage rejecting the insert gives -1, with the row put back as it was.
        if (!FData->InsertRecord(sessionID, record, id)) {
            Undo(sessionID);
            blobs.Restore(record);
            return {-1, {}};
        }
        // Indexes are written after the record exists, then the counters; recordID is set only
        // after all of this succeeds.
        FIndexManager->InsertRecord(sessionID, record.data(), id);
        WriteCounters(sessionID);
        Finish(sessionID, inTransaction);
        recordID = id;
    } catch (...) {
        Undo(sessionID);
        blobs.Restore(record);
        throw;
    }
    return {};
}

TCRVChangeOutcome TCRVTableData::UpdateRecord(TCRVSessionID sessionID, std::span<const std::byte> editCopy,
                                              std::span<std::byte> record, const TCRVRecordID& recordID,
                                              bool inTransaction) {
    TCRVDatabaseLock lock(LDatabase);
    std::vector<std::byte> stored;
    try {
        ReadCountersForChange(sessionID);
        CheckConstraints(sessionID, editCopy.data(), record);
    } catch (const std::exception& e) {
        Undo(sessionID);
        return {-8, e.what()};
    }
    // -6 when the stored record cannot be read. -4 when it differs from editCopy, meaning the row
    // changed since the cursor read it. Nothing has been written yet in either case.
    if (!ReadMemoryRecord(sessionID, recordID, stored))
        return {-6, {}};
    if (!FFieldManager.CompareRecordBuffers(stored, editCopy))
        return {-4, {}};
    TPendingBlobValues blobs(FData->BlobManager(), FieldDefs(), record);
    try {
        // The index manager is called twice around the storage update, first with true and then
        // with false; a storage failure between the calls gives -2 after undo.
        FIndexManager->UpdateRecord(sessionID, stored.data(), record.data(), recordID, true);
        if (!FData->UpdateRecord(sessionID, record, recordID)) {
            Undo(sessionID);
            blobs.Restore(record);
            return {-2, {}};
        }
        FIndexManager->UpdateRecord(sessionID, stored.data(), record.data(), recordID, false);
        WriteCounters(sessionID);
        Finish(sessionID, inTransaction);
    } catch (...) {
        Undo(sessionID);
        blobs.Restore(record);
        throw;
    }
    return {};
}

TCRVChangeOutcome TCRVTableData::DeleteRecord(TCRVSessionID sessionID, std::span<const std::byte> shownRecord,
                                              const TCRVRecordID& recordID, bool inTransaction) {
    TCRVDatabaseLock lock(LDatabase);
    std::vector<std::byte> stored;
    // -7 when the stored record cannot be read, -5 when it differs from the row shown to the user;
    // nothing has changed yet in either case.
    if (!ReadMemoryRecord(sessionID, recordID, stored))
        return {-7, {}};
    if (!FFieldManager.CompareRecordBuffers(stored, shownRecord))
        return {-5, {}};
    try {
        ReadCountersForChange(sessionID);
        // Index entries are removed before the record; storage refusing the delete gives -3 after
        // undo.
        FIndexManager->DeleteRecord(sessionID, stored.data(), recordID);
        if (!FData->DeleteRecord(sessionID, recordID)) {
            Undo(sessionID);
            return {-3, {}};
        }
        WriteCounters(sessionID);
        Finish(sessionID, inTransaction);
    } catch (...) {
        Undo(sessionID);
        throw;
    }
    return {};
}

void TCRVTableData::EmptyTable(TCRVSessionID sessionID, bool inTransaction) {
    TCRVDatabaseLock lock(LDatabase);
    try {
        ReadCountersForChange(sessionID);
        // Autoinc values are reset before the indexes and storage are emptied, and the counters
        // are then written with those values.
        FFieldManager.InitLastAutoIncValues();
        FIndexManager->EmptyAllIndexes(sessionID);
        FData->EmptyTable(sessionID);
        WriteCounters(sessionID);
        Finish(sessionID, inTransaction);
    } catch (...) {
        Undo(sessionID);
        throw;
    }
    // The database file is truncated only when the emptying has been committed, that is outside a
    // transaction.
    if (!inTransaction)
        LDatabase.TruncateDatabase();
}

// --- Locks ---

TCRVTableLocksFile& TCRVTableData::LocksFile() {
    // The locks file is opened on first use, from the page in the table's entry.
    if (!FLocksFile.IsOpened())
        FLocksFile.OpenFile(FEntry.LocksFilePageNo);
    return FLocksFile;
}

bool TCRVTableData::LockTable(TCRVSessionID sessionID, TCRVLockType lockType, int tryCount, int delayMS,
                              bool allowXIRWAfterSIRW) {
    TCRVDatabaseLock lock(LDatabase);
    // Without multi-user access no lock is taken and every request succeeds.
    if (!LDatabase.MultiUser())
        return true;
    return LDatabase.LockManager().LockTable(sessionID, lockType, LocksFile(), tryCount, delayMS, false,
                                             allowXIRWAfterSIRW);
}

bool TCRVTableData::UnlockTable(TCRVSessionID sessionID, TCRVLockType lockType, bool ignoreIfNoLock) {
    TCRVDatabaseLock lock(LDatabase);
    if (!LDatabase.MultiUser())
        return true;
    return LDatabase.LockManager().UnlockTable(sessionID, lockType, LocksFile(), ignoreIfNoLock, false);
}

bool TCRVTableData::LockRecord(TCRVSessionID sessionID, const TCRVRecordID& recordID, int tryCount,
                               int delayMS) {
    TCRVDatabaseLock lock(LDatabase);
    if (!LDatabase.MultiUser())
        return true;
    return LDatabase.LockManager().LockRecord(sessionID, LocksFile(), recordID, tryCount, delayMS);
}

bool TCRVTableData::UnlockRecord(TCRVSessionID sessionID, const TCRVRecordID& recordID) {
    TCRVDatabaseLock lock(LDatabase);
    if (!LDatabase.MultiUser())
        return true;
    return LDatabase.LockManager().UnlockRecord(sessionID, LocksFile(), recordID);
}

bool TCRVTableData::IsRecordLocked(TCRVSessionID sessionID, const TCRVRecordID& recordID) {
    TCRVDatabaseLock lock(LDatabase);
    if (!LDatabase.MultiUser())
        return true;
    return LDatabase.LockManager().IsRecordLocked(sessionID, LocksFile(), recordID);
}

// Returns the same codes UpdateRecord gives before any write: -6 for an unreadable record, -4 for
// one that differs from editCopy, and 0 when they match.
int TCRVTableData::CheckOtherUsersModifications(TCRVSessionID sessionID, const TCRVRecordID& recordID,
                                                std::span<const std::byte> editCopy) {
    TCRVDatabaseLock lock(LDatabase);
    std::vector<std::byte> stored;
    if (!ReadMemoryRecord(sessionID, recordID, stored))
        return -6;
    return FFieldManager.CompareRecordBuffers(stored, editCopy) ? 0 : -4;
}

// --- BLOBs ---

std::unique_ptr<TCRVBlobFieldStream> TCRVTableData::CreateBlobStream(TCRVSessionID sessionID,
                                                                     std::span<std::byte> record,
                                                                     std::int32_t fieldNo,
                                                                     TCRVBLOBOpenMode mode) {
    TCRVDatabaseLock lock(LDatabase);
    return FData->InternalCreateBlobStream(sessionID, record, fieldNo, mode);
}

void TCRVTableData::ReleaseBlobCaches(std::span<std::byte> record) {
    TCRVDatabaseLock lock(LDatabase);
    // Skipped for tables without BLOB fields; otherwise every BLOB cache in the row is cleared,
    // with force set.
    if (FFieldManager.BlobFieldsPresent())
        FData->BlobManager().ClearBlobsInRecordBuffer(record, true);
}

void TCRVTableData::ReleaseBlobCache(std::span<std::byte> record, std::int32_t fieldNo, bool force) {
    TCRVDatabaseLock lock(LDatabase);
    FData->BlobManager().ClearBlobInRecordBuffer(record, fieldNo, force);
}
