/*
 * Connects a table's record manager and BLOB manager. Inserts and updates let the BLOB manager
 * write the record buffer's BLOB values first, then store the row. Deletes read the stored row to
 * find its BLOBs, remove them, then remove the row. Row positions map to flat bitmap numbers
 * through the per-page slot count, so InitRecordSizes must come before those calls. A BLOB field
 * opens as a TCRVBlobFieldStream over a temporary container, and changes reach the record buffer
 * only through Finish.
 */
#include "CRVBaseEngine/CRVDiskTableData.h"

#include "CRVExcept/CRVExcept.h"
#include "CRVTypes/CRVRecordLayout.h"

// ---- the BLOB field stream ----

TCRVBlobFieldStream::TCRVBlobFieldStream(TCRVDiskBlobManager& blobManager, std::span<std::byte> recordBuffer,
                                         std::int32_t fieldNo, bool disableTempFiles)
    : LBlobManager(blobManager), FRecordBuffer(recordBuffer), FFieldNo(fieldNo),
      FContainer(disableTempFiles, DefaultTemporaryLimit, blobManager.PageManager().Files()) {}

std::int64_t TCRVBlobFieldStream::Write(const void* buffer, std::int64_t count) {
    // Set before delegating, so Finish copies the value back after any write attempt.
    FModified = true;
    return FBlob->Write(buffer, count);
}

void TCRVBlobFieldStream::SetSize(std::int64_t newSize) {
    FModified = true;
    FBlob->SetSize(newSize);
}

void TCRVBlobFieldStream::Finish() {
    // An unchanged value is never copied back, so only reading a BLOB leaves the record buffer as
    // it was.
    if (!FModified)
        return;
    LBlobManager.CopyBlobFromStreamToRecordBuffer(FRecordBuffer, FFieldNo, *FBlob, FContainer);
    FModified = false;
}

// ---- table data ----

TCRVDiskTableData::TCRVDiskTableData(TCRVPageManager& pageManager, std::int32_t tableID,
                                     std::string tableName, const TCRVFieldDefs& fieldDefs,
                                     const TCRVPageIndexFactory& indexFactory)
    : LFieldDefs(fieldDefs), FTableID(tableID), FTableName(std::move(tableName)),
      FRecordManager(pageManager, tableID, fieldDefs, indexFactory),
      FBlobManager(pageManager, tableID, fieldDefs, indexFactory) {}

void TCRVDiskTableData::InitRecordSizes() {
    FRecordManager.Init(LFieldDefs.GetMemoryRecordBufferSize(), LFieldDefs.GetDiskRecordBufferSize(),
                        LFieldDefs.Count());
}

void TCRVDiskTableData::CreateStorage(TCRVSessionID sessionID) {
    FRecordManager.CreateRecordPageIndex(sessionID);
    if (FBlobManager.BlobFieldsPresent())
        FBlobManager.CreateBlobPageIndex(sessionID);
}

void TCRVDiskTableData::LoadMetadata(TCRVStream& stream) {
    FRecordManager.LoadMetadata(stream);
    FBlobManager.LoadMetadata(stream);
}

void TCRVDiskTableData::SaveMetadata(TCRVStream& stream) const {
    FRecordManager.SaveMetadata(stream);
    FBlobManager.SaveMetadata(stream);
}

bool TCRVDiskTableData::InsertRecord(TCRVSessionID sessionID, std::span<std::byte> recordBuffer,
                                     TCRVRecordID& recordID) {
    // WriteBlobs gets the mutable buffer before AddRecord stores it, so whatever it writes into
    // the buffer becomes part of the stored row.
    FBlobManager.WriteBlobs(sessionID, recordBuffer);
    return FRecordManager.AddRecord(sessionID, recordBuffer, recordID);
}

bool TCRVDiskTableData::UpdateRecord(TCRVSessionID sessionID, std::span<std::byte> recordBuffer,
                                     const TCRVRecordID& recordID) {
    FBlobManager.WriteBlobs(sessionID, recordBuffer);
    return FRecordManager.UpdateRecord(sessionID, recordBuffer, recordID);
}

bool TCRVDiskTableData::DeleteRecord(TCRVSessionID sessionID, const TCRVRecordID& recordID) {
    // The row is read into a memory-record buffer first because its BLOB fields are needed to
    // delete its BLOBs. When it cannot be read, nothing is deleted and the answer is false.
    std::vector<std::byte> record(static_cast<std::size_t>(FRecordManager.RecordBufferSize()));
    TCRVNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = recordID;
    info.RecordBuffer = record;
    FRecordManager.GetRecordBuffer(sessionID, info);
    if (info.GetRecordResult != grrOK)
        return false;
    FBlobManager.DeleteBlobs(sessionID, record);
    return FRecordManager.DeleteRecord(sessionID, recordID);
}

void TCRVDiskTableData::EmptyTable(TCRVSessionID sessionID) {
    // BLOBs go first, while the rows are still in place; the BLOB manager is handed the record
    // manager.
    FBlobManager.Empty(sessionID, FRecordManager);
    FRecordManager.Empty(sessionID);
}

std::int64_t TCRVDiskTableData::GetBitmapRecNoByRecordID(const TCRVRecordID& recordID) const {
    // Example with 100 rows per page: page 7, slot 3 gives 7 x 100 + 3 = 703. Slots stay below
    // MaxRecordsOnPage, so different positions never share a number.
    return static_cast<std::int64_t>(recordID.PageNo) * FRecordManager.MaxRecordsOnPage() +
           recordID.PageItemNo;
}

TCRVRecordID TCRVDiskTableData::GetRecordIDByBitmapRecNo(std::int64_t bitmapRecNo) const {
    const std::int64_t perPage = FRecordManager.MaxRecordsOnPage();
    // The inverse: 703 gives page 703 / 100 = 7 and slot 703 % 100 = 3.
    return {static_cast<TCRVPageNo>(bitmapRecNo / perPage),
            static_cast<std::uint16_t>(bitmapRecNo % perPage)};
}

std::int64_t TCRVDiskTableData::GetBitmapRecordCount(TCRVSessionID sessionID) {
    const TCRVPageNo last = FRecordManager.LastRecordPageNo(sessionID);
    // A table without record pages answers 1, not 0. Otherwise every slot of pages 0 .. last is
    // counted: last page 7 with 100 per page gives 800.
    if (last == KCRVNoPage)
        return 1;
    return (static_cast<std::int64_t>(last) + 1) * FRecordManager.MaxRecordsOnPage();
}

std::unique_ptr<TCRVBlobFieldStream>
TCRVDiskTableData::InternalCreateBlobStream(TCRVSessionID sessionID, std::span<std::byte> recordBuffer,
                                            std::int32_t fieldNo, TCRVBLOBOpenMode mode) {
    if (fieldNo < 0 || fieldNo >= LFieldDefs.Count())
        CRVRaise(10000, fieldNo, LFieldDefs.Count());
    const TCRVFieldDef& def = LFieldDefs[fieldNo];
    if (def.BLOBBlockSize == 0)
        CRVRaise(20149);
    // The descriptor starts from the field definition's block size and compression settings; for a
    // stored value, the copy below fills in its sizes and block count.
    TCRVBLOBDescriptor descriptor;
    descriptor.BlockSize = def.BLOBBlockSize;
    descriptor.CompressionAlgorithm = def.BLOBCompressionAlgorithm;
    descriptor.CompressionMode = def.BLOBCompressionMode;
    descriptor.StartPosition = 0;

    auto stream =
        std::make_unique<TCRVBlobFieldStream>(FBlobManager, recordBuffer, fieldNo, DisableTempFiles);
    // A write replaces the value and a NULL field has none, so both start from an empty stream
    // without reading stored bytes.
    if (mode == bomWrite || CheckNullFlag(fieldNo, recordBuffer)) {
        stream->FBlob =
            std::make_unique<TCRVCompressedBLOBStream>(stream->FContainer, true, false, descriptor);
        return stream;
    }
    try {
        FBlobManager.CopyBlobFromRecordBufferToStream(sessionID, recordBuffer, fieldNo, descriptor,
                                                      stream->FContainer);
        if (descriptor.UncompressedSize < 0 || descriptor.NumBlocks < 0)
            CRVRaise(20248);
        // Rewinds the container the copy has just filled, so the compressed stream reads from the
        // value's start.
        stream->FContainer.SetPosition(0);
        stream->FBlob =
            std::make_unique<TCRVCompressedBLOBStream>(stream->FContainer, false, false, descriptor);
    } catch (...) {
        // On any failure, the field's value in the record buffer is cleared before the exception
        // goes on.
        FBlobManager.ClearBlobInRecordBuffer(recordBuffer, fieldNo, true);
        throw;
    }
    return stream;
}
