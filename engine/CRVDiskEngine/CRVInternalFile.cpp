/*
 * Stores byte streams in chains of database pages linked through each page header's NextPageNo, in
 * two forms that both keep a TCRVInternalFileHeader at the start of the first page's data and
 * treat a start page of KCRVNoPage as "no file". The transacted form works on pinned pages per
 * session: a write may compress the whole buffer, grows the chain to fit, rewrites the header with
 * stored size, decompressed size and algorithm, then copies the bytes across the chain, and a read
 * follows the chain, refuses sizes and loops a damaged header or chain would cause, and
 * decompresses. The direct-access form walks the chain once at create or open into a page list,
 * then reads, writes and locks bytes in place by mapping a file position to a page and offset for
 * the page manager's region and byte-lock calls.
 */
#include "CRVDiskEngine/CRVInternalFile.h"

#include "CRVCompression/CRVCompression.h"
#include "CRVExcept/CRVExcept.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Copies the header out with memcpy, so the page data needs no alignment for the struct and later
// edits to the page do not change the returned value.
TCRVInternalFileHeader HeaderOf(const TCRVPage& page) {
    TCRVInternalFileHeader h;
    std::memcpy(&h, page.GetPageData(), sizeof h);
    return h;
}

// Only writes the bytes; callers mark the page dirty themselves.
void PutHeader(TCRVPage& page, const TCRVInternalFileHeader& h) {
    std::memcpy(page.GetPageData(), &h, sizeof h);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Transacted files

TCRVInternalDBTransactedAccessFile::TCRVInternalDBTransactedAccessFile(TCRVDiskPageManager& pageManager,
                                                                       std::uint16_t pageTypeID)
    : LPageManager(pageManager), FPageTypeID(pageTypeID) {}

// The raised error carries the operation name so the caller can tell which call met an unopened
// file.
void TCRVInternalDBTransactedAccessFile::CheckOpened(const char* operation) const {
    if (FStartPageNo == KCRVNoPage)
        CRVRaise(30389, operation);
}

// A second create while a chain is set raises 30383 instead of leaking the old chain. The new
// single page starts as an empty, uncompressed stream (stored 0, decompressed 0, algorithm 0).
void TCRVInternalDBTransactedAccessFile::CreateFile(TCRVSessionID sessionID) {
    if (FStartPageNo != KCRVNoPage)
        CRVRaise(30383, FStartPageNo);
    TCRVPinnedPage page = LPageManager.AddPage(sessionID, FPageTypeID);
    PutHeader(*page, TCRVInternalFileHeader{KCRVInternalFileHeaderSize, 0, 0, 0});
    page->SetIsDirty(true);
    FStartPageNo = page->PageNo();
}

// Does not check that the file is open; every caller runs CheckOpened first or reads FStartPageNo
// knowingly. The page type check makes a start page of another type fail in GetPage.
TCRVPinnedPage TCRVInternalDBTransactedAccessFile::FirstPage(TCRVSessionID sessionID,
                                                             bool synchronizeAllowed) {
    return LPageManager.GetPage(sessionID, FStartPageNo, synchronizeAllowed, FPageTypeID);
}

// Collects the whole chain before any caller changes it, so SetFileSize can append to the true
// last page and DeleteFile can fail before removing anything.
std::vector<TCRVPageNo> TCRVInternalDBTransactedAccessFile::ChainPages(TCRVSessionID sessionID) {
    CheckOpened("ChainPages");
    std::vector<TCRVPageNo> pages;
    std::set<TCRVPageNo> seen;
    TCRVPageNo no = FStartPageNo;
    while (no != KCRVNoPage) {
        if (!seen.insert(no).second) // a chain that loops is as broken as one that ends early
            CRVRaise(20300, static_cast<std::int64_t>(pages.size()));
        pages.push_back(no);
        no = LPageManager.GetPage(sessionID, no, true, FPageTypeID)->GetPageHeader()->NextPageNo;
    }
    return pages;
}

// Index 0 is the first page; index 2 follows two NextPageNo links. A chain that ends before the
// index raises 20300 with the requested index.
TCRVPinnedPage TCRVInternalDBTransactedAccessFile::GoToPage(TCRVSessionID sessionID, std::int32_t index) {
    TCRVPinnedPage page = FirstPage(sessionID, true);
    for (std::int32_t i = 0; i < index; ++i) {
        const TCRVPageNo next = page->GetPageHeader()->NextPageNo;
        if (next == KCRVNoPage)
            CRVRaise(20300, index);
        page = LPageManager.GetPage(sessionID, next, true, FPageTypeID);
    }
    return page;
}

// All four values come from the first page's header alone; fileWasChanged passes on whether the
// page manager reloaded that page.
void TCRVInternalDBTransactedAccessFile::GetFileSize(TCRVSessionID sessionID, std::int32_t& size,
                                                     std::int32_t& decompressedSize,
                                                     std::uint8_t& compressionAlgorithm, bool& fileWasChanged,
                                                     bool synchronizeAllowed) {
    CheckOpened("GetFileSize");
    TCRVPinnedPage page = FirstPage(sessionID, synchronizeAllowed);
    const TCRVInternalFileHeader h = HeaderOf(*page);
    size = h.FileSize;
    decompressedSize = h.DecompressedSize;
    compressionAlgorithm = h.CompressionAlgorithm;
    fileWasChanged = page->Reloaded();
}

// Returns the decompressed size, the number of bytes a reader gets back, not the number stored in
// the pages.
std::int32_t TCRVInternalDBTransactedAccessFile::GetSize(TCRVSessionID sessionID) {
    std::int32_t size = 0, decompressed = 0;
    std::uint8_t alg = 0;
    bool changed = false;
    GetFileSize(sessionID, size, decompressed, alg, changed, true);
    return decompressed;
}

// Only grows the chain: new pages are added after the current last one, each linked from its
// predecessor, which is then marked dirty. For example a two-page chain that needs four pages gets
// two AddPage calls; a chain already long enough is left unchanged, extra pages included.
void TCRVInternalDBTransactedAccessFile::SetFileSize(TCRVSessionID sessionID, std::int32_t storedSize) {
    const std::int32_t needed = CRVInternalFilePageCount(storedSize, LPageManager.PageDataSize());
    const std::vector<TCRVPageNo> chain = ChainPages(sessionID);
    if (static_cast<std::int32_t>(chain.size()) >= needed)
        return; // a shorter stream keeps the longer chain
    TCRVPinnedPage last = LPageManager.GetPage(sessionID, chain.back(), true, FPageTypeID);
    for (std::int32_t i = static_cast<std::int32_t>(chain.size()); i < needed; ++i) {
        TCRVPinnedPage added = LPageManager.AddPage(sessionID, FPageTypeID);
        last->GetPageHeader()->NextPageNo = added->PageNo();
        last->SetIsDirty(true);
        last = std::move(added);
    }
}

// The header records count as the decompressed size and the compressed length as the stored size,
// so ReadFile can size both buffers from the header alone.
void TCRVInternalDBTransactedAccessFile::WriteFile(TCRVSessionID sessionID, const void* buffer,
                                                   std::int32_t count, std::uint8_t algorithm,
                                                   std::uint8_t compressionMode) {
    CheckOpened("WriteFile");
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::vector<std::uint8_t> compressed;
    if (count == 0)
        algorithm = 0; // nothing to compress
    // The compressor reports its output length through size; the vector is cut to that length so
    // stored reflects only real output. A failed compression raises 20187 before the chain is
    // touched.
    if (algorithm != 0) {
        std::int64_t size = 0;
        if (!CRVInternalCompressBuffer(algorithm, compressionMode, in, size, compressed, count))
            CRVRaise(20187);
        compressed.resize(static_cast<std::size_t>(size));
        in = compressed.data();
    }
    const std::int32_t stored = algorithm != 0 ? static_cast<std::int32_t>(compressed.size()) : count;
    // Growing first means the copy loop below should find every page it needs; a missing one still
    // raises 20300.
    SetFileSize(sessionID, stored);

    const std::size_t d = LPageManager.PageDataSize();
    std::int32_t done = 0;
    TCRVPinnedPage page = FirstPage(sessionID, true);
    // The header goes in before the data, and a zero-length stream still gets its header written
    // and the page dirtied because the break test follows the copy.
    PutHeader(*page, TCRVInternalFileHeader{KCRVInternalFileHeaderSize, stored, count, algorithm});
    std::size_t offset = KCRVInternalFileHeaderSize;
    for (;;) {
        // The first page holds d minus the header size, later pages hold d. With a data size of
        // 100 and a header of 12, a 200-byte stream puts 88 bytes on page one, 100 on page two and
        // 12 on page three.
        const std::size_t chunk = std::min<std::size_t>(d - offset, static_cast<std::size_t>(stored - done));
        if (chunk > 0)
            std::memcpy(page->GetPageData() + offset, in + done, chunk);
        page->SetIsDirty(true);
        done += static_cast<std::int32_t>(chunk);
        if (done >= stored)
            break;
        const TCRVPageNo next = page->GetPageHeader()->NextPageNo;
        // The argument is roughly the index of the page that was missing, done divided by the page
        // data size.
        if (next == KCRVNoPage)
            CRVRaise(20300, static_cast<std::int64_t>(done / static_cast<std::int32_t>(d)));
        page = LPageManager.GetPage(sessionID, next, true, FPageTypeID);
        offset = 0;
    }
}

// Raises 30387 when count is negative or larger than the decompressed size; a smaller count copies
// only the first count bytes of the stream.
void TCRVInternalDBTransactedAccessFile::ReadFile(TCRVSessionID sessionID, void* buffer, std::int32_t count,
                                                  bool synchronizeAllowed) {
    CheckOpened("ReadFile");
    TCRVPinnedPage page = FirstPage(sessionID, synchronizeAllowed);
    const TCRVInternalFileHeader h = HeaderOf(*page);
    if (h.DecompressedSize < count || count < 0)
        CRVRaise(30387, +h.DecompressedSize, count);
    // A negative stored size from a damaged header is read as zero, and one larger than the
    // database file is refused before the buffer is allocated.
    const std::int32_t stored = std::max<std::int32_t>(+h.FileSize, 0);
    if (stored > LPageManager.FileSize())
        CRVRaise(30387, stored, count);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stored));
    const std::size_t d = LPageManager.PageDataSize();
    std::size_t offset = KCRVInternalFileHeaderSize;
    std::int32_t done = 0;
    // Seeding the set with the start page stops a chain that loops back to its first page as well
    // as any later one.
    std::set<TCRVPageNo> seen{FStartPageNo};
    for (;;) {
        const std::size_t chunk = std::min<std::size_t>(d - offset, static_cast<std::size_t>(stored - done));
        if (chunk > 0)
            std::memcpy(bytes.data() + done, page->GetPageData() + offset, chunk);
        done += static_cast<std::int32_t>(chunk);
        const TCRVPageNo next = page->GetPageHeader()->NextPageNo;
        // The loop ends quietly on a loop or an early end; the shortfall check after it turns that
        // into error 30388.
        if (done >= stored || next == KCRVNoPage || !seen.insert(next).second)
            break;
        page = LPageManager.GetPage(sessionID, next, synchronizeAllowed, FPageTypeID);
        offset = 0;
    }
    // Drops the pin on the last page read; everything still needed is already copied into bytes.
    page.Release();
    if (done < stored)
        CRVRaise(30388, count, stored, done, count);
    // The decompressed length must match the header exactly, otherwise 20189 is raised even if the
    // call itself succeeded.
    if (h.CompressionAlgorithm != 0) {
        std::vector<std::uint8_t> plain;
        std::int64_t size = h.DecompressedSize;
        if (!CRVInternalDecompressBuffer(h.CompressionAlgorithm, bytes.data(),
                                         static_cast<std::int64_t>(bytes.size()), size, plain) ||
            size != h.DecompressedSize)
            CRVRaise(20189);
        plain.resize(static_cast<std::size_t>(size));
        bytes = std::move(plain);
    }
    // A last check that the plain bytes cover the request, since an uncompressed stream's stored
    // size can be smaller than its recorded decompressed size.
    if (static_cast<std::int32_t>(bytes.size()) < count)
        CRVRaise(30387, static_cast<std::int64_t>(bytes.size()), count);
    if (count > 0)
        std::memcpy(buffer, bytes.data(), static_cast<std::size_t>(count));
}

// Checks the header's sizes before allocating. Compressed example: stored 10 allows at most 10 x
// 1100 + 4096 = 15096 decompressed bytes; uncompressed, the limit is the larger of stored and one
// page's data size.
std::vector<std::uint8_t> TCRVInternalDBTransactedAccessFile::ReadAll(TCRVSessionID sessionID) {
    std::int32_t stored = 0, decompressed = 0;
    std::uint8_t alg = 0;
    bool changed = false;
    GetFileSize(sessionID, stored, decompressed, alg, changed, true);
    // Sizes a damaged header makes up are refused before anything is allocated for them: the
    // stored bytes lie in the database file, and no compressor expands them more than 1100-fold.
    const std::int64_t storedLimit = LPageManager.FileSize();
    const std::int64_t sizeLimit = alg == 0 ? std::max<std::int64_t>(stored, LPageManager.PageDataSize())
                                            : static_cast<std::int64_t>(std::max(stored, 0)) * 1100 + 4096;
    if (stored > storedLimit || decompressed > sizeLimit)
        CRVRaise(30387, stored, decompressed);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(decompressed, 0)));
    ReadFile(sessionID, bytes.data(), static_cast<std::int32_t>(bytes.size()), true);
    return bytes;
}

// With KCRVNoPage or its own start page it deletes its own chain and ends closed; with another
// start page it borrows FStartPageNo to walk that chain and puts its own back afterwards, also
// when the walk throws. Pages are only removed after the whole chain has been read without error.
void TCRVInternalDBTransactedAccessFile::DeleteFile(TCRVSessionID sessionID, TCRVPageNo startPageNo) {
    const bool current = startPageNo == KCRVNoPage || startPageNo == FStartPageNo;
    const TCRVPageNo keep = FStartPageNo;
    if (!current)
        FStartPageNo = startPageNo;
    CheckOpened("DeleteFile");
    std::vector<TCRVPageNo> chain;
    try {
        chain = ChainPages(sessionID);
    } catch (...) {
        FStartPageNo = keep;
        throw;
    }
    for (TCRVPageNo no : chain)
        LPageManager.RemovePage(sessionID, no);
    FStartPageNo = current ? KCRVNoPage : keep;
}

// Rewrites only the start page as an empty stream. CRC errors are ignored and any page type
// accepted so a damaged page can still be loaded; the previous CRC setting is restored on both the
// normal and the throwing path. The page's State is kept unless it marks the page as removed, in
// which case it becomes 0.
void TCRVInternalDBTransactedAccessFile::InitFileHeader(TCRVSessionID sessionID) {
    if (FStartPageNo == KCRVNoPage)
        CRVRaise(20301);
    const bool ignored = LPageManager.IgnoreCRCErrors();
    LPageManager.SetIgnoreCRCErrors(true);
    try {
        TCRVPinnedPage page = LPageManager.GetPage(sessionID, FStartPageNo, true, KCRVAnyPageType);
        const std::int32_t state = page->GetPageHeader()->State;
        page->InitHeader();
        page->GetPageHeader()->PageType = FPageTypeID;
        page->GetPageHeader()->State = state == KCRVPageStateRemoved ? 0 : state;
        PutHeader(*page, TCRVInternalFileHeader{KCRVInternalFileHeaderSize, 0, 0, 0});
        page->SetIsDirty(true);
    } catch (...) {
        LPageManager.SetIgnoreCRCErrors(ignored);
        throw;
    }
    LPageManager.SetIgnoreCRCErrors(ignored);
}

// ---------------------------------------------------------------------------------------------
// Direct-access files

TCRVInternalDBDirectAccessFile::TCRVInternalDBDirectAccessFile(TCRVDiskPageManager& pageManager,
                                                               std::uint16_t pageTypeID)
    : LPageManager(pageManager), FPageTypeID(pageTypeID) {}

// Raises 20156, the direct-access counterpart of 30389, naming the operation.
void TCRVInternalDBDirectAccessFile::CheckOpened(const char* operation) const {
    if (FStartPageNo == KCRVNoPage)
        CRVRaise(20156, operation);
}

// Valid positions run from 0 to FFileSize minus 1; FFileSize 0 rejects every position.
void TCRVInternalDBDirectAccessFile::CheckPosition(std::int32_t position) const {
    if (position < 0 || position >= FFileSize)
        CRVRaise(20159, FFileSize, position);
}

// Allocates the whole chain up front, holding the previous page pinned until the next page's
// number can be written into it. Encryption is turned off on every page because these pages are
// later read and written as raw regions.
TCRVPageNo TCRVInternalDBDirectAccessFile::CreateFile(TCRVSessionID sessionID, std::int32_t fileSize) {
    if (FStartPageNo != KCRVNoPage)
        CRVRaise(20157, FStartPageNo);
    const std::int32_t d = LPageManager.PageDataSize();
    const std::int32_t count = CRVInternalFilePageCount(fileSize, d);
    std::vector<TCRVPageNo> pages;
    TCRVPinnedPage previous;
    for (std::int32_t i = 0; i < count; ++i) {
        TCRVPinnedPage page = LPageManager.AddPage(sessionID, FPageTypeID);
        page->SetEncryptionEnabled(false);
        if (i == 0)
            PutHeader(*page, TCRVInternalFileHeader{KCRVInternalFileHeaderSize, fileSize, 0, 0});
        if (previous) {
            previous->GetPageHeader()->NextPageNo = page->PageNo();
            previous->SetIsDirty(true);
        }
        pages.push_back(page->PageNo());
        previous = std::move(page);
    }
    FFilePages = std::move(pages);
    FStartPageNo = FFilePages.front();
    FStoredFileSize = fileSize;
    // A one-page file offers the whole data area after the header whatever size was asked; for
    // example fileSize 10 on one page still allows positions up to the page data size minus the
    // header size minus 1.
    FFileSize = count == 1 ? d - KCRVInternalFileHeaderSize : fileSize;
    return FStartPageNo;
}

// Works without pinned pages: the stored size is read straight from the page region at the page
// header's size plus the field's offset, then the chain is walked up to the page count that size
// needs, stopping at KCRVNoPage or a revisited page.
void TCRVInternalDBDirectAccessFile::OpenFile(TCRVPageNo startPageNo) {
    std::int32_t stored = 0;
    LPageManager.ReadPageRegion(
        &stored, startPageNo, KCRVPageHeaderSize + offsetof(TCRVInternalFileHeader, FileSize), sizeof stored);
    stored = std::max(stored, 0);
    const std::int32_t d = LPageManager.PageDataSize();
    const std::int32_t count = CRVInternalFilePageCount(stored, d);
    std::vector<TCRVPageNo> pages;
    std::set<TCRVPageNo> seen;
    TCRVPageNo no = startPageNo;
    while (no != KCRVNoPage && static_cast<std::int32_t>(pages.size()) < count && seen.insert(no).second) {
        // The struct is zeroed and only fields after its first byte are used, because that byte is
        // never read.
        TCRVDiskPageHeader header{};
        // The first byte may be locked by another process: it is skipped.
        LPageManager.ReadPageRegion(reinterpret_cast<std::uint8_t*>(&header) + 1, no, 1, sizeof header - 1);
        // A page of another type in the chain raises 20155 with the found and the expected type.
        if (header.PageType != FPageTypeID)
            CRVRaise(20155, static_cast<int>(header.PageType), static_cast<int>(FPageTypeID));
        pages.push_back(no);
        no = header.NextPageNo;
    }
    FFilePages = std::move(pages);
    FStartPageNo = startPageNo;
    FStoredFileSize = stored;
    FFileSize = count == 1 ? d - KCRVInternalFileHeaderSize : stored;
    // A chain shorter than its size says offers only the bytes it holds.
    const std::int64_t capacity =
        static_cast<std::int64_t>(FFilePages.size()) * d - KCRVInternalFileHeaderSize;
    // With a data size of 4096, a stored size needing 3 pages but a chain of 2, FFileSize becomes
    // 8192 minus the header size, so Locate never indexes past FFilePages.
    FFileSize = static_cast<std::int32_t>(std::min<std::int64_t>(FFileSize, capacity));
}

// Only forgets the file in memory; its pages and any byte locks are left as they are.
void TCRVInternalDBDirectAccessFile::CloseFile() {
    FStartPageNo = KCRVNoPage;
    FFilePages.clear();
    FFileSize = 0;
    FStoredFileSize = 0;
}

// Removes the pages found at create or open rather than walking the chain again, then clears the
// file state.
void TCRVInternalDBDirectAccessFile::DeleteFile(TCRVSessionID sessionID) {
    CheckOpened("DeleteFile");
    for (TCRVPageNo no : FFilePages)
        LPageManager.RemovePage(sessionID, no);
    CloseFile();
}

// Positions are shifted by the header size because the first page's data starts with the header,
// and the offset adds the page header size because region calls address from the start of the
// page. With a data size of 100 and a header of 12, position 90 gives 102: page index 1, offset
// page header size plus 2. Callers check the position first.
std::pair<TCRVPageNo, std::size_t> TCRVInternalDBDirectAccessFile::Locate(std::int32_t position) const {
    const std::int32_t d = LPageManager.PageDataSize();
    const std::int32_t at = position + KCRVInternalFileHeaderSize;
    return {FFilePages[static_cast<std::size_t>(at / d)],
            static_cast<std::size_t>(KCRVPageHeaderSize + at % d)};
}

// The file lock is byte 0 of the start page, the byte OpenFile skips when it reads page headers.
// One attempt; the result is the page manager's.
bool TCRVInternalDBDirectAccessFile::LockFile() {
    CheckOpened("LockFile");
    return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TCRVInternalDBDirectAccessFile::UnlockFile() {
    CheckOpened("UnlockFile");
    return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// Locks the single byte backing this position, after the position has been checked against
// FFileSize.
bool TCRVInternalDBDirectAccessFile::LockByte(std::int32_t position) {
    CheckOpened("LockByte");
    CheckPosition(position);
    const auto [page, offset] = Locate(position);
    return LPageManager.LockPageByte(page, offset);
}

bool TCRVInternalDBDirectAccessFile::UnlockByte(std::int32_t position) {
    CheckOpened("UnlockByte");
    CheckPosition(position);
    const auto [page, offset] = Locate(position);
    return LPageManager.UnlockPageByte(page, offset);
}

// Asks the page manager about the one byte backing the position.
bool TCRVInternalDBDirectAccessFile::IsByteLocked(std::int32_t position) {
    CheckOpened("IsByteLocked");
    CheckPosition(position);
    const auto [page, offset] = Locate(position);
    return LPageManager.IsPageByteLocked(page, offset);
}

// Splits the range at page boundaries and stops at the first piece that is locked. With a data
// size of 100 and a header of 12, position 80 and count 30 check 8 bytes on page 0 and then 22
// bytes on page 1. A count of zero or less is never locked.
bool TCRVInternalDBDirectAccessFile::IsRegionLocked(std::int32_t position, std::int32_t count) {
    CheckOpened("IsRegionLocked");
    if (count <= 0)
        return false;
    CheckPosition(position);
    CheckPosition(position + count - 1);
    const std::int32_t d = LPageManager.PageDataSize();
    while (count > 0) {
        const auto [page, offset] = Locate(position);
        const std::int32_t onPage =
            std::min<std::int32_t>(count, d - (position + KCRVInternalFileHeaderSize) % d);
        if (LPageManager.IsPageRegionLocked(page, offset, static_cast<std::size_t>(onPage)))
            return true;
        position += onPage;
        count -= onPage;
    }
    return false;
}

// Both ends of the range are checked before any byte is read, so a range running past FFileSize
// reads nothing. The page splitting follows IsRegionLocked.
void TCRVInternalDBDirectAccessFile::ReadBuffer(void* buffer, std::int32_t count, std::int32_t position) {
    CheckOpened("ReadBuffer");
    if (count <= 0)
        return;
    CheckPosition(position);
    CheckPosition(position + count - 1);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::int32_t d = LPageManager.PageDataSize();
    while (count > 0) {
        const auto [page, offset] = Locate(position);
        const std::int32_t onPage =
            std::min<std::int32_t>(count, d - (position + KCRVInternalFileHeaderSize) % d);
        LPageManager.ReadPageRegion(out, page, offset, static_cast<std::size_t>(onPage));
        out += onPage;
        position += onPage;
        count -= onPage;
    }
}

// The end of the range is computed in 64 bits so a large position plus count cannot wrap past the
// check. A count of 0 at a position up to FFileSize passes and writes nothing.
void TCRVInternalDBDirectAccessFile::WriteBuffer(const void* buffer, std::int32_t count,
                                                 std::int32_t position) {
    CheckOpened("WriteBuffer");
    if (position < 0 || count < 0 || static_cast<std::int64_t>(position) + count > FFileSize)
        CRVRaise(20158, FFileSize, position, count);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    const std::int32_t d = LPageManager.PageDataSize();
    while (count > 0) {
        const auto [page, offset] = Locate(position);
        const std::int32_t onPage =
            std::min<std::int32_t>(count, d - (position + KCRVInternalFileHeaderSize) % d);
        LPageManager.WritePageRegion(in, page, offset, static_cast<std::size_t>(onPage));
        in += onPage;
        position += onPage;
        count -= onPage;
    }
}
