/*
 * Keeps a table's BLOB values outside its rows and moves them between the page file and per-field
 * caches attached to record buffers. ReadBlob, CopyBlobFromStreamToRecordBuffer and
 * SetDirectBlobInfoFromRecordBuffer fill a cache, found through a nonzero handle stored after the
 * field's reference. WriteBlob then stores a modified cache, on a shared small-BLOB page chosen
 * through FBlobPageIndex or on large-BLOB pages, writes the new reference and releases the cache.
 * DeleteBlob and RemoveStored free stored values, and Empty and Delete walk every row before
 * clearing the index. FBlobCacheList owns every cache, and a record buffer holds only its handle.
 */
#include "CRVBaseEngine/CRVDiskBlobManager.h"

#include "CRVBase/CRVMetadataStream.h"
#include "CRVExcept/CRVExcept.h"
#include "CRVTypes/CRVRecordLayout.h"

#include <cassert>
#include <cstring>

namespace {

constexpr TCRVStreamItem KBlobPageIndexRootItem{10360, 10361};
// The 4-byte cache handle sits right after these bytes, at MemoryOffset + KReferenceSize.
constexpr std::size_t KReferenceSize = sizeof(TCRVPageItemID);

} // namespace

TCRVDiskBlobManager::TCRVDiskBlobManager(TCRVPageManager& pageManager, std::int32_t tableID,
                                         const TCRVFieldDefs& fieldDefs,
                                         const TCRVPageIndexFactory& indexFactory)
    : LPageManager(pageManager), LFieldDefs(fieldDefs), FTableID(tableID) {
    // The index asks CanAddBlob whether a page can take more bytes. The lambda captures this, and
    // the index is owned by this object, so the callback never outlives the manager.
    FBlobPageIndex = indexFactory(
        pageManager, [this](std::uint16_t value, std::uint16_t amount) { return CanAddBlob(value, amount); });
}

// Destroying FBlobCacheList frees any caches still attached, without reporting them.
TCRVDiskBlobManager::~TCRVDiskBlobManager() = default;

void TCRVDiskBlobManager::CheckCachesReleased() const {
    if (!FBlobCacheList.empty())
        CRVRaise(20150);
}

bool TCRVDiskBlobManager::CanAddBlob(std::uint16_t value, std::uint16_t amount) const {
    // The page's taken room plus the new amount must stay strictly below the data area left after
    // the blob count. The sum is formed in 32 bits, so two values near 65535 cannot wrap.
    return static_cast<std::int32_t>(value) + amount < LPageManager.PageDataSize() - KCRVBlobCountSize;
}

bool TCRVDiskBlobManager::BlobFieldsPresent() const {
    // Returns on the first BLOB field. DeleteAllRowBlobs uses this to skip walking the rows of a
    // table that has none.
    for (const TCRVFieldDef& def : LFieldDefs)
        if (IsBLOBFieldType(def.BaseFieldType))
            return true;
    return false;
}

// ---- metadata ----

void TCRVDiskBlobManager::CreateBlobPageIndex(TCRVSessionID sessionID) {
    FBlobPageIndex->CreateIndex(sessionID);
}

void TCRVDiskBlobManager::LoadMetadata(TCRVStream& stream) {
    TCRVMetadataReader reader(stream);
    // The root read here is the one SaveMetadata wrote. The index is reopened at that page.
    FBlobPageIndex->OpenIndex(reader.I32(KBlobPageIndexRootItem));
}

void TCRVDiskBlobManager::SaveMetadata(TCRVStream& stream) const {
    TCRVMetadataWriter writer(stream);
    writer.I32(FBlobPageIndex->RootPageNo(), KBlobPageIndexRootItem);
}

// ---- references and caches in the record buffer ----

const TCRVFieldDef& TCRVDiskBlobManager::BlobField(std::int32_t fieldNo) const {
    // Rejects out-of-range numbers before LFieldDefs is indexed. The error carries both the number
    // and the field count.
    if (fieldNo < 0 || fieldNo >= LFieldDefs.Count())
        CRVRaise(10000, fieldNo, LFieldDefs.Count());
    const TCRVFieldDef& def = LFieldDefs[fieldNo];
    // Checked only when assertions are compiled in. Otherwise a non-BLOB field's offset is used as
    // given.
    assert(IsBLOBFieldType(def.BaseFieldType));
    return def;
}

TCRVPageItemID TCRVDiskBlobManager::GetBlobReference(std::span<const std::byte> recordBuffer,
                                                     std::int32_t fieldNo) const {
    TCRVPageItemID reference{};
    // memcpy reads the reference from a byte offset that need not be aligned for TCRVPageItemID.
    std::memcpy(&reference,
                recordBuffer.subspan(static_cast<std::size_t>(BlobField(fieldNo).MemoryOffset)).data(),
                KReferenceSize);
    return reference;
}

void TCRVDiskBlobManager::SetBlobReference(std::span<std::byte> recordBuffer, std::int32_t fieldNo,
                                           TCRVPageItemID reference) const {
    std::memcpy(recordBuffer.subspan(static_cast<std::size_t>(BlobField(fieldNo).MemoryOffset)).data(),
                &reference, KReferenceSize);
}

std::uint32_t TCRVDiskBlobManager::CacheHandle(std::span<const std::byte> recordBuffer,
                                               std::int32_t fieldNo) const {
    std::uint32_t handle = 0;
    std::memcpy(
        &handle,
        recordBuffer.subspan(static_cast<std::size_t>(BlobField(fieldNo).MemoryOffset) + KReferenceSize)
            .data(),
        sizeof(handle));
    return handle;
}

void TCRVDiskBlobManager::SetCacheHandle(std::span<std::byte> recordBuffer, std::int32_t fieldNo,
                                         std::uint32_t handle) const {
    std::memcpy(
        recordBuffer.subspan(static_cast<std::size_t>(BlobField(fieldNo).MemoryOffset) + KReferenceSize)
            .data(),
        &handle, sizeof(handle));
}

TCRVDiskBLOBCache* TCRVDiskBlobManager::AttachedCache(std::span<const std::byte> recordBuffer,
                                                      std::int32_t fieldNo) {
    const std::uint32_t handle = CacheHandle(recordBuffer, fieldNo);
    // Handle 0 means no cache is attached.
    if (handle == 0)
        return nullptr;
    const auto it = FBlobCacheList.find(handle);
    // A handle missing from the list, such as one left in a copied buffer after release, also
    // counts as no cache.
    return it == FBlobCacheList.end() ? nullptr : it->second.get();
}

TCRVDiskBLOBCache& TCRVDiskBlobManager::AttachNewCache(std::span<std::byte> recordBuffer,
                                                       std::int32_t fieldNo) {
    // Steps to the next handle that is nonzero and not in use. After the 32-bit counter wraps,
    // this keeps 0 meaning "none" and keeps a live cache from being replaced.
    do {
        ++FLastCacheHandle;
    } while (FLastCacheHandle == 0 || FBlobCacheList.contains(FLastCacheHandle));
    // operator[] makes the slot, and the next line gives it a fresh, empty cache owned by the
    // list.
    auto& cache = FBlobCacheList[FLastCacheHandle];
    cache = std::make_unique<TCRVDiskBLOBCache>();
    SetCacheHandle(recordBuffer, fieldNo, FLastCacheHandle);
    return *cache;
}

TCRVDiskBLOBCache& TCRVDiskBlobManager::CacheForWriting(std::span<std::byte> recordBuffer,
                                                        std::int32_t fieldNo) {
    // An attached cache is reused, so repeated writes before WriteBlob replace the same pending
    // value.
    if (TCRVDiskBLOBCache* cache = AttachedCache(recordBuffer, fieldNo))
        return *cache;
    return AttachNewCache(recordBuffer, fieldNo);
}

void TCRVDiskBlobManager::ReleaseCache(std::span<std::byte> recordBuffer, std::int32_t fieldNo) {
    const std::uint32_t handle = CacheHandle(recordBuffer, fieldNo);
    // Only the cache goes. The stored reference stays in the row, so the value can still be read
    // again from pages.
    if (handle != 0)
        FBlobCacheList.erase(handle);
    SetCacheHandle(recordBuffer, fieldNo, 0);
}

void TCRVDiskBlobManager::ClearBlobInRecordBuffer(std::span<std::byte> recordBuffer, std::int32_t fieldNo,
                                                  bool force) {
    const TCRVDiskBLOBCache* cache = AttachedCache(recordBuffer, fieldNo);
    // A modified cache survives unless forced, so a plain clear does not lose changes that
    // WriteBlob has not stored yet.
    if (!cache || force || !cache->Modified)
        ReleaseCache(recordBuffer, fieldNo);
}

void TCRVDiskBlobManager::ClearBlobsInRecordBuffer(std::span<std::byte> recordBuffer, bool force) {
    for (std::int32_t fieldNo = 0; fieldNo < LFieldDefs.Count(); ++fieldNo)
        if (IsBLOBFieldType(LFieldDefs[fieldNo].BaseFieldType))
            ClearBlobInRecordBuffer(recordBuffer, fieldNo, force);
}

// ---- reading ----

bool TCRVDiskBlobManager::IsLargeReference(TCRVSessionID sessionID, TCRVPageItemID reference) {
    TCRVLargeBlob large(LPageManager, sessionID, FTableID);
    // Raises 20171 when the page has no blob with this item number.
    const auto trySmall = [&] {
        TCRVPinnedPage page = LPageManager.GetPage(sessionID, reference.PageNo, true, ptTableBlob);
        if (!TCRVSmallBlobPage(*page).FindBlob(reference.PageItemNo))
            CRVRaise(20171);
    };
    // If the page looks like a large first page, that layout is tried first and the small one
    // after it. Otherwise the order is reversed. In both cases, the error from the second attempt
    // reaches the caller.
    if (large.LooksLikeFirstPage(reference.PageNo)) {
        try {
            large.CheckLayout(reference.PageNo);
            return true;
        } catch (const ECRVException&) {
            trySmall();
            return false;
        }
    }
    try {
        trySmall();
        return false;
    } catch (const ECRVException&) {
        large.CheckLayout(reference.PageNo);
        return true;
    }
}

TCRVStoredBlob TCRVDiskBlobManager::LoadStored(TCRVSessionID sessionID, TCRVPageItemID reference) {
    // The large-BLOB item number is large outright. The ambiguous number is resolved by reading
    // the page, and any other number is a small BlobID.
    const bool large =
        reference.PageItemNo == KCRVLargeBlobItemNo ||
        (reference.PageItemNo == KCRVAmbiguousBlobItemNo && IsLargeReference(sessionID, reference));
    if (large)
        return TCRVLargeBlob(LPageManager, sessionID, FTableID).Read(reference.PageNo);
    // The pinned page stays held while the blob is located and copied out.
    TCRVPinnedPage page = LPageManager.GetPage(sessionID, reference.PageNo, true, ptTableBlob);
    const TCRVSmallBlobPage blobs(*page);
    const auto offset = blobs.FindBlob(reference.PageItemNo);
    // A row whose field is not NULL always has a stored value (an empty one is never stored), so
    // an absent BlobID means the row and its BLOB page disagree: a write-back cut off between the
    // two. Reading it as an empty value would hand out a damaged row as good.
    if (!offset)
        CRVRaise(20171);
    return blobs.ReadBlobAt(*offset);
}

void TCRVDiskBlobManager::ReadBlob(TCRVSessionID sessionID, std::span<std::byte> recordBuffer,
                                   std::int32_t fieldNo) {
    // Returns early if a cache is already attached, so a pending modified value is never
    // overwritten by the stored bytes.
    if (AttachedCache(recordBuffer, fieldNo))
        return;
    const TCRVPageItemID reference = GetBlobReference(recordBuffer, fieldNo);
    // No cache is attached when nothing is stored. Callers then decide by the null flag, as in
    // CopyBlobFromRecordBufferToStream.
    if (!IsBlobStored(reference))
        return;
    TCRVStoredBlob stored = LoadStored(sessionID, reference);
    TCRVDiskBLOBCache& cache = AttachNewCache(recordBuffer, fieldNo);
    cache.NumBlocks = stored.Header.NumBlocks;
    cache.UncompressedSize = stored.Header.UncompressedSize;
    // The loaded bytes are moved into the cache, not copied.
    cache.BlobData = std::move(stored.Data);
}

// ---- writing ----

TCRVPageItemID TCRVDiskBlobManager::StoreSmall(TCRVSessionID sessionID, const TCRVDiskBLOBHeader& header,
                                               std::span<const std::uint8_t> data) {
    // The room needed is the stored bytes plus the per-value header. For example, 100 bytes need
    // 100 + KCRVBlobHeaderSize. Store calls this only for sizes CRVIsSmallBlob accepts, which
    // keeps the sum within a page.
    const auto needed = static_cast<std::uint16_t>(data.size() + KCRVBlobHeaderSize);
    TCRVPageNo pageNo = KCRVNoPage;
    TCRVPinnedPage page;
    std::int32_t room = 0;
    if (FBlobPageIndex->FindPageForNewItem(sessionID, needed, pageNo)) {
        page = LPageManager.GetPage(sessionID, pageNo, true, ptTableBlob);
        // The page's current taken room from the index is passed to AddBlob. A new page starts
        // with 0 and is tagged with this table's ID.
        room = FBlobPageIndex->GetPageValue(sessionID, pageNo).value_or(0);
    } else {
        page = LPageManager.AddPage(sessionID, ptTableBlob);
        page->GetPageHeader()->ObjectID = FTableID;
    }
    const std::uint16_t blobID = TCRVSmallBlobPage(*page).AddBlob(header, data, room);
    page->SetIsDirty(true);
    // The index adds `needed` to the page's value, so the next FindPageForNewItem sees the page
    // fuller.
    FBlobPageIndex->AddPageItem(sessionID, needed, page->PageNo());
    return {page->PageNo(), blobID};
}

TCRVPageItemID TCRVDiskBlobManager::Store(TCRVSessionID sessionID, const TCRVDiskBLOBCache& cache) {
    TCRVDiskBLOBHeader header;
    header.NumBlocks = cache.NumBlocks;
    // CompressedSize is the count of bytes actually stored, which decides between small and large
    // storage.
    header.CompressedSize = static_cast<std::int64_t>(cache.BlobData.size());
    header.UncompressedSize = cache.UncompressedSize;
    if (CRVIsSmallBlob(header.CompressedSize, LPageManager.PageDataSize()))
        return StoreSmall(sessionID, header, cache.BlobData);
    // Large values carry the large marker as their BlobID, and the returned reference names their
    // first page.
    header.BlobID = KCRVLargeBlobItemNo;
    const TCRVPageNo first = TCRVLargeBlob(LPageManager, sessionID, FTableID).Write(header, cache.BlobData);
    return {first, KCRVLargeBlobItemNo};
}

void TCRVDiskBlobManager::WriteBlob(TCRVSessionID sessionID, std::span<std::byte> recordBuffer,
                                    std::int32_t fieldNo) {
    TCRVDiskBLOBCache* cache = AttachedCache(recordBuffer, fieldNo);
    // With no cache, or an unmodified one, the row's current reference is left as it is.
    if (!cache || !cache->Modified)
        return;
    const TCRVPageItemID old = GetBlobReference(recordBuffer, fieldNo);
    if (IsBlobStored(old)) {
        RemoveStored(sessionID, old);
        // The reference is reset as soon as the old value is freed. If Store then raises, the row
        // does not point at freed pages.
        SetBlobReference(recordBuffer, fieldNo, {-1, 0xFFFF});
    }
    // Only a non-empty value is stored. A zero size leaves the reference unset and sets the null
    // flag.
    if (cache->UncompressedSize > 0) {
        SetBlobReference(recordBuffer, fieldNo, Store(sessionID, *cache));
        SetNullFlag(false, fieldNo, recordBuffer);
    } else {
        SetBlobReference(recordBuffer, fieldNo, {-1, 0xFFFF});
        SetNullFlag(true, fieldNo, recordBuffer);
    }
    cache->Modified = false;
    // The cache is released after a store, so the next ReadBlob reloads the value from its new
    // pages.
    ReleaseCache(recordBuffer, fieldNo);
}

void TCRVDiskBlobManager::WriteBlobs(TCRVSessionID sessionID, std::span<std::byte> recordBuffer) {
    for (std::int32_t fieldNo = 0; fieldNo < LFieldDefs.Count(); ++fieldNo)
        if (IsBLOBFieldType(LFieldDefs[fieldNo].BaseFieldType))
            WriteBlob(sessionID, recordBuffer, fieldNo);
}

// ---- deleting ----

void TCRVDiskBlobManager::RemoveSmall(TCRVSessionID sessionID, TCRVPageItemID reference) {
    TCRVPinnedPage page = LPageManager.GetPage(sessionID, reference.PageNo, true, ptTableBlob);
    TCRVSmallBlobPage blobs(*page);
    const auto offset = blobs.FindBlob(reference.PageItemNo);
    if (!offset)
        CRVRaise(20171);
    // RemoveBlobAt returns the room the removed value took. `left` is read from the page before
    // the page can be removed.
    const std::int32_t room = blobs.RemoveBlobAt(*offset);
    page->SetIsDirty(true);
    const std::int32_t left = blobs.EndOffset() - KCRVBlobCountSize;
    // A page with no values left goes back to the page manager. The index is still told about the
    // removal so it can drop or shrink its entry.
    if (blobs.BlobCount() == 0)
        LPageManager.RemovePage(sessionID, reference.PageNo);
    FBlobPageIndex->DeletePageItem(sessionID, static_cast<std::uint16_t>(room), left, reference.PageNo);
}

void TCRVDiskBlobManager::RemoveStored(TCRVSessionID sessionID, TCRVPageItemID reference) {
    // Uses the same large-or-small decision as LoadStored, so a value is freed by the layout it
    // was read with.
    const bool large =
        reference.PageItemNo == KCRVLargeBlobItemNo ||
        (reference.PageItemNo == KCRVAmbiguousBlobItemNo && IsLargeReference(sessionID, reference));
    if (large)
        TCRVLargeBlob(LPageManager, sessionID, FTableID).Delete(reference.PageNo);
    else
        RemoveSmall(sessionID, reference);
}

void TCRVDiskBlobManager::DeleteBlob(TCRVSessionID sessionID, std::span<std::byte> recordBuffer,
                                     std::int32_t fieldNo) {
    const TCRVPageItemID reference = GetBlobReference(recordBuffer, fieldNo);
    // If nothing is stored, nothing is removed. The null flag is never changed here.
    if (!IsBlobStored(reference))
        return;
    RemoveStored(sessionID, reference);
    SetBlobReference(recordBuffer, fieldNo, {-1, 0xFFFF});
}

void TCRVDiskBlobManager::DeleteBlobs(TCRVSessionID sessionID, std::span<std::byte> recordBuffer) {
    // Fields whose null flag is set are skipped, since no value is stored for them.
    for (std::int32_t fieldNo = 0; fieldNo < LFieldDefs.Count(); ++fieldNo)
        if (IsBLOBFieldType(LFieldDefs[fieldNo].BaseFieldType) && !CheckNullFlag(fieldNo, recordBuffer))
            DeleteBlob(sessionID, recordBuffer, fieldNo);
}

// ---- streams and direct access ----

void TCRVDiskBlobManager::CopyBlobFromRecordBufferToStream(TCRVSessionID sessionID,
                                                           std::span<std::byte> recordBuffer,
                                                           std::int32_t fieldNo,
                                                           TCRVBLOBDescriptor& descriptor,
                                                           TCRVStream& stream) {
    // ReadBlob runs first, so a stored value is in the cache before the check below.
    ReadBlob(sessionID, recordBuffer, fieldNo);
    const TCRVDiskBLOBCache* cache = AttachedCache(recordBuffer, fieldNo);
    if (!cache) {
        // A field that is not NULL must have a cache at this point. If it is NULL, the descriptor
        // reports zero blocks and zero size, and nothing is written.
        if (!CheckNullFlag(fieldNo, recordBuffer))
            CRVRaise(20162);
        descriptor.NumBlocks = 0;
        descriptor.UncompressedSize = 0;
        return;
    }
    if (!cache->BlobData.empty())
        stream.Write(cache->BlobData.data(), static_cast<std::int64_t>(cache->BlobData.size()));
    descriptor.NumBlocks = cache->NumBlocks;
    descriptor.UncompressedSize = cache->UncompressedSize;
}

void TCRVDiskBlobManager::CopyBlobFromStreamToRecordBuffer(std::span<std::byte> recordBuffer,
                                                           std::int32_t fieldNo,
                                                           TCRVCompressedBLOBStream& blobStream,
                                                           TCRVStream& container) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(blobStream.GetStreamSize()));
    container.SetPosition(blobStream.BLOBDescriptor().StartPosition);
    // The container is read from the descriptor's start position. A short read raises 20162
    // instead of leaving a partial value in the cache.
    if (!data.empty() && container.Read(data.data(), static_cast<std::int64_t>(data.size())) !=
                             static_cast<std::int64_t>(data.size()))
        CRVRaise(20162);
    TCRVDiskBLOBCache& cache = CacheForWriting(recordBuffer, fieldNo);
    cache.NumBlocks = static_cast<std::int32_t>(blobStream.NumBlocks());
    cache.UncompressedSize = blobStream.GetSize();
    cache.BlobData = std::move(data);
    // The modified mark is what makes WriteBlob store the value. A zero uncompressed size sets the
    // null flag, and WriteBlob then stores nothing.
    cache.Modified = true;
    SetNullFlag(cache.UncompressedSize == 0, fieldNo, recordBuffer);
}

TCRVDirectBlobInfo TCRVDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(TCRVSessionID sessionID,
                                                                          std::span<std::byte> recordBuffer,
                                                                          std::int32_t fieldNo) {
    ReadBlob(sessionID, recordBuffer, fieldNo);
    const TCRVDiskBLOBCache* cache = AttachedCache(recordBuffer, fieldNo);
    if (!cache) {
        if (!CheckNullFlag(fieldNo, recordBuffer))
            CRVRaise(20291);
        return {};
    }
    // Data is a span into the cache's vector. It becomes invalid once the cache is refilled or
    // released.
    return {cache->NumBlocks, cache->UncompressedSize, cache->BlobData};
}

void TCRVDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(std::span<std::byte> recordBuffer,
                                                            std::int32_t fieldNo,
                                                            std::span<const std::uint8_t> data,
                                                            std::int32_t numBlocks,
                                                            std::int64_t uncompressedSize) {
    TCRVDiskBLOBCache& cache = CacheForWriting(recordBuffer, fieldNo);
    cache.NumBlocks = numBlocks;
    cache.UncompressedSize = uncompressedSize;
    // The bytes are copied into the cache, so the caller's buffer may change after the call.
    cache.BlobData.assign(data.begin(), data.end());
    cache.Modified = true;
    SetNullFlag(uncompressedSize == 0, fieldNo, recordBuffer);
}

// ---- emptying ----

void TCRVDiskBlobManager::DeleteAllRowBlobs(TCRVSessionID sessionID, TCRVDiskRecordManager& recordManager) {
    if (!BlobFieldsPresent())
        return;
    // A single buffer is reused for every row, and navigation starts at the first position, moving
    // forward.
    std::vector<std::byte> record(static_cast<std::size_t>(recordManager.RecordBufferSize()));
    TCRVNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    info.RecordBuffer = record;
    // GetRecordBuffer sets GetRecordResult. The loop ends at the first result other than grrOK.
    for (recordManager.GetRecordBuffer(sessionID, info); info.GetRecordResult == grrOK;
         recordManager.GetRecordBuffer(sessionID, info))
        DeleteBlobs(sessionID, record);
    // Pages no row refers to any more are freed with the index.
    for (auto item = FBlobPageIndex->GetFirst(sessionID); item;
         item = FBlobPageIndex->GetNext(sessionID, item->PageNo, 20111))
        LPageManager.RemovePage(sessionID, item->PageNo);
}

void TCRVDiskBlobManager::Empty(TCRVSessionID sessionID, TCRVDiskRecordManager& recordManager) {
    // A table without an index root has no BLOB pages, so there is nothing to delete or empty.
    if (FBlobPageIndex->RootPageNo() == KCRVNoPage)
        return;
    DeleteAllRowBlobs(sessionID, recordManager);
    // Empty keeps the index for new values, while Delete below drops it.
    FBlobPageIndex->EmptyIndex(sessionID);
}

void TCRVDiskBlobManager::Delete(TCRVSessionID sessionID, TCRVDiskRecordManager& recordManager) {
    if (FBlobPageIndex->RootPageNo() == KCRVNoPage)
        return;
    DeleteAllRowBlobs(sessionID, recordManager);
    FBlobPageIndex->DropIndex(sessionID);
}
