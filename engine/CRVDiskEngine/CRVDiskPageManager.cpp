/*
 * Manages a database file on disk: its header blocks, its pages, its object-id counter and its
 * byte-range locks, on top of the page cache of TCRVPageManager. Creating or opening a file sets
 * the offsets of the header blocks and validates the header before the free-space manager is
 * built; most later calls need both. Page reads and writes go through the cache's Internal* hooks,
 * which encipher and CRC-check data areas. A write-back runs under the header lock and brackets
 * the page writes with WriteChangesState, so a failure part way leaves the file marked for repair.
 * Map pages may be cached as raw copies in single-user mode.
 */
#include "CRVDiskEngine/CRVDiskPageManager.h"

#include "CRVCipher/CRVChecksum.h"
#include "CRVDiskEngine/CRVDatabaseFreeSpaceManager.h"
#include "CRVExcept/CRVExcept.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint16_t KMinPageSize = 512;
constexpr std::int64_t KMaxEamSpan = 0x7FFFFFFF;

// The signature as text for a message: non-printable bytes shown as '.'.
std::string PrintableSignature(const char* bytes, std::size_t count) {
    std::string s(bytes, count);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '.';
    return s;
}

} // namespace

// When tryCount is zero or less, `lock` is never called and the result is false. The sleep also
// follows the last failed try. With the defaults of 4500 tries and 20 ms, the sleeps add up to
// about 90 seconds.
bool TryUsingTimeOut(TCRVOSFile& env, int tryCount, int delayMS, const std::function<bool()>& lock) {
    for (int i = 0; i < tryCount; ++i) {
        if (lock())
            return true;
        if (delayMS > 0)
            env.SleepMS(delayMS);
    }
    return false;
}

// When the attempts run out, the constructor raises, so the destructor never runs and no unlock
// happens for a lock that was never taken.
TCRVDBHeaderLock::TCRVDBHeaderLock(TCRVDiskPageManager& manager, int errorCode) : FManager(manager) {
    if (!TryUsingTimeOut(manager.Env(), manager.LockTryCount(), manager.LockDelayMS(),
                         [&] { return manager.LockDBHeader(); }))
        CRVRaise(errorCode);
}

TCRVDiskPageManager::TCRVDiskPageManager(TCRVOSFileFactory fileFactory)
    : TCRVPageManager(fileFactory), FDatabaseFile(std::move(fileFactory)), FRandom(std::random_device{}()) {}

// ClearCache runs first, while the file is still open. Any exception from closing is swallowed,
// because a destructor must not throw.
TCRVDiskPageManager::~TCRVDiskPageManager() {
    ClearCache();
    if (FDatabaseFile.IsOpened()) {
        try {
            FDatabaseFile.CloseFile();
        } catch (...) {
        }
    }
}

// The blocks lie back to back from headerPos. For headerPos 0, the crypto header starts at
// headerSize, the lock bytes follow it, the 4-byte object-id counter follows the lock bytes, and
// page 0 starts right after the counter.
void TCRVDiskPageManager::SetOffsets(std::int64_t headerPos, std::uint16_t headerSize,
                                     std::uint16_t lockedByteSize) {
    FOffsetToDBHeader = headerPos;
    FOffsetToCryptoHeader = headerPos + headerSize;
    FOffsetToLockedBytes = FOffsetToCryptoHeader + sizeof(TCRVCryptoHeader);
    FOffsetToLastObjectID = FOffsetToLockedBytes + lockedByteSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
}

// Page numbers scale by the page size, and KCRVNoPage is refused. With PageSize 4096, page 3
// starts at FOffsetToFirstPage + 12288.
std::int64_t TCRVDiskPageManager::PageOffset(TCRVPageNo pageNo) const {
    if (pageNo == KCRVNoPage)
        CRVRaise(10471, pageNo);
    return FOffsetToFirstPage + static_cast<std::int64_t>(pageNo) * PageSize();
}

// The check runs before any size is trusted. The page size must be at least 512. The extent's
// span, four times the data bytes per page times the extent's page count, must fit in 0x7FFFFFFF.
// LastUsedPageNo must be below TotalPageCount: with 10 pages it may reach 9. The max with 1 still
// lets an empty file pass.
void TCRVDiskPageManager::ValidateGeometry() const {
    const TCRVDBHeader& h = FDBHeader;
    const std::int64_t d = static_cast<std::int64_t>(h.PageSize) - KCRVPageHeaderSize;
    const bool ok = h.PageSize >= KMinPageSize && h.PageCountInExtent >= 1 &&
                    4 * d * h.PageCountInExtent <= KMaxEamSpan && h.TotalPageCount >= 0 &&
                    h.LastUsedPageNo >= KCRVNoPage &&
                    h.LastUsedPageNo < std::max<std::int32_t>(+h.TotalPageCount, 1);
    if (!ok)
        CRVRaise(20237);
}

void TCRVDiskPageManager::ReadDBHeader() {
    // The flag is cleared before the read, so a read that throws leaves it false, and
    // RefreshDBHeader will read the header again.
    FDBHeaderMatchesFile = false;
    FDatabaseFile.ReadBuffer(&FDBHeader, sizeof FDBHeader, FOffsetToDBHeader, 10464);
    FDBHeaderMatchesFile = true;
}

void TCRVDiskPageManager::WriteDBHeader() {
    FDBHeaderMatchesFile = false;
    FDatabaseFile.WriteBuffer(&FDBHeader, sizeof FDBHeader, FOffsetToDBHeader, 10462);
    FDBHeaderMatchesFile = true;
}

void TCRVDiskPageManager::RefreshDBHeader() {
    // In multi-user mode, another process may have written the header since, so the copy is read
    // every time.
    if (MultiUser() || !FDBHeaderMatchesFile)
        ReadDBHeader();
}

// The CRC is taken over the plain random bytes before they are enciphered. CheckPassword deciphers
// the block and compares it with this CRC.
void TCRVDiskPageManager::EncipherControlBlock() {
    for (auto& b : FCryptoHeader.ControlBlock)
        b = static_cast<std::uint8_t>(FRandom() % 255);
    FCryptoHeader.ControlBlockCRC = CRC32(0, FCryptoHeader.ControlBlock, sizeof FCryptoHeader.ControlBlock);
    CRVInternalEncryptBuffer(FCryptoHeader.CryptoAlgorithm, FCryptoHeader.ControlBlock,
                             sizeof FCryptoHeader.ControlBlock, FPassword.Password);
}

void TCRVDiskPageManager::CreateAndOpenDatabase(const std::string& fileName, const TCRVPassword& password,
                                                std::uint16_t pageSize, std::uint16_t extentPageCount) {
    // Geometry is validated before the file is created, so a bad page or extent size raises
    // without creating a file.
    if (FDatabaseFile.IsOpened())
        CRVRaise(10461, fileName);
    FDBHeader = {};
    std::memcpy(FDBHeader.Signature, KCRVDatabaseSignature, sizeof FDBHeader.Signature);
    FDBHeader.HeaderSize = sizeof(TCRVDBHeader);
    FDBHeader.SetVersionBits(KCRVVersionBits);
    FDBHeader.PageSize = pageSize;
    FDBHeader.PageCountInExtent = extentPageCount;
    FDBHeader.TotalPageCount = 0;
    FDBHeader.LastUsedPageNo = KCRVNoPage;
    FDBHeader.State = 0;
    FDBHeader.WriteChangesState = KCRVWriteChangesConsistent;
    FDBHeader.Encrypted = password.Password.empty() ? 0 : KCRVEncryptedFlag;
    ValidateGeometry();
    SetPageGeometry(pageSize);
    SetPassword(password);
    FDatabaseFile.CreateAndOpenFile(fileName);
    try {
        SetOffsets(0, sizeof(TCRVDBHeader), sizeof(TCRVLockedBytes));
        FCryptoHeader = {};
        FCryptoHeader.CryptoHeaderSize = sizeof(TCRVCryptoHeader);
        if (Encrypted()) {
            FCryptoHeader.CryptoAlgorithm = password.CryptoAlgorithm;
            EncipherControlBlock();
        }
        FLockedBytes = {};
        FLockedBytes.LockedByteSize = sizeof(TCRVLockedBytes);
        WriteDBHeader();
        FDatabaseFile.WriteBuffer(&FCryptoHeader, sizeof FCryptoHeader, FOffsetToCryptoHeader, 30438);
        FDatabaseFile.WriteBuffer(&FLockedBytes, sizeof FLockedBytes, FOffsetToLockedBytes, 30444);
        // Writing the zero counter takes the counter's own lock byte, and every path out of the
        // write releases it again.
        if (!TryUsingTimeOut(Env(), FLockTryCount, FLockDelayMS, [&] { return LockLastObjectID(); }))
            CRVRaise(30401);
        const std::int32_t zero = 0;
        try {
            FDatabaseFile.WriteBuffer(&zero, sizeof zero, FOffsetToLastObjectID, 30406);
        } catch (...) {
            UnlockLastObjectID();
            throw;
        }
        UnlockLastObjectID();
        // The free-space manager is built only once all header blocks are on disk. Any failure
        // after the file was created closes it through CloseDatabase.
        FDatabaseFreeSpaceManager = std::make_unique<TCRVDatabaseFreeSpaceManager>(*this);
    } catch (...) {
        CloseDatabase();
        throw;
    }
}

// The byte at offset 0 is read and written back unchanged, so a successful probe leaves the
// contents as they were. A failure to open, read or write counts as read-only.
bool TCRVDiskPageManager::DetectReadOnly(const std::string& fileName) {
    auto probe = Files()();
    if (probe->Open(fileName, true, false) != 0)
        return true;
    std::uint8_t byte = 0;
    std::size_t done = 0;
    bool failed = probe->ReadAt(&byte, 1, 0, done) != 0 || done != 1;
    if (!failed)
        failed = probe->WriteAt(&byte, 1, 0, done) != 0 || done != 1;
    probe->Close();
    return failed;
}

void TCRVDiskPageManager::CheckPassword() const {
    // An empty password raises the same error as a wrong one.
    if (FPassword.Password.empty())
        CRVRaise(30445);
    std::uint8_t block[sizeof FCryptoHeader.ControlBlock];
    // The block is deciphered in a copy, so FCryptoHeader keeps the enciphered bytes that are on
    // disk.
    std::memcpy(block, FCryptoHeader.ControlBlock, sizeof block);
    const bool ok =
        CRVInternalDecryptBuffer(FCryptoHeader.CryptoAlgorithm, block, sizeof block, FPassword.Password);
    if (!ok || CRC32(0, block, sizeof block) != FCryptoHeader.ControlBlockCRC)
        CRVRaise(30445);
}

void TCRVDiskPageManager::OpenDatabase(const std::string& fileName, const TCRVPassword& password,
                                       bool& readOnly, bool& repairNeeded, bool exclusive, bool& multiUser) {
    if (FDatabaseFile.IsOpened())
        CRVRaise(10462, fileName);
    SetPassword(password);
    bool readOnlyAttr = false;
    // The file's attributes are checked only when the caller did not already ask for read-only. A
    // read-only attribute also turns multi-user off, whereas a failed write probe only sets
    // readOnly.
    if (!readOnly && FDatabaseFile.FileExists(fileName, &readOnlyAttr)) {
        if (readOnlyAttr) {
            readOnly = true;
            multiUser = false;
        } else if (DetectReadOnly(fileName)) {
            readOnly = true;
        }
    }
    FExclusive = exclusive;
    int access = 1;
    int share = 1;
    if (readOnly) {
        // A read-only handle takes shared byte locks, which two processes can hold at once: it
        // cannot take part in the sessions' locking.
        access = 0;
        multiUser = false;
    } else if (exclusive) {
        share = 0;
        multiUser = false;
    }
    FDatabaseFile.OpenFile(fileName, access, share);
    try {
        SetOffsets(0, sizeof(TCRVDBHeader), sizeof(TCRVLockedBytes));
        std::int64_t headerPos = 0;
        bool found = false;
        {
            // The header lock sits inside the header block, whose place is not known yet: the
            // scan and the first read are done under the lock at the default place when the
            // signature is at 0, else the lock is taken after the scan.
            found = FDatabaseFile.FindSignature(headerPos);
            // SetOffsets runs three more times: here with the signature's place, then with the
            // stored HeaderSize, and finally with the stored LockedByteSize. Each block's offset
            // depends on the sizes read before it.
            SetOffsets(found ? headerPos : 0, sizeof(TCRVDBHeader), sizeof(TCRVLockedBytes));
            if (!found) {
                char first[16] = {};
                const std::int64_t size = FDatabaseFile.GetSize();
                // Up to 16 leading bytes are read for the error text. A file shorter than that
                // leaves the rest as zeros.
                if (size > 0)
                    FDatabaseFile.ReadBuffer(
                        first, static_cast<std::size_t>(std::min<std::int64_t>(size, 16)), 0, 10464);
                CRVRaise(10470, PrintableSignature(first, sizeof first),
                         std::string(KCRVDatabaseSignature, sizeof KCRVDatabaseSignature));
            }
            TCRVDBHeaderLock lock(*this, 20230);
            ReadDBHeader();
        }
        // The repair flag is taken from the header as read, before the signature and geometry are
        // checked.
        repairNeeded = FDBHeader.WriteChangesState != KCRVWriteChangesConsistent ||
                       FDBHeader.GetVersion() < KCRVMinConsistentVersion;
        if (std::memcmp(FDBHeader.Signature, KCRVDatabaseSignature, sizeof KCRVDatabaseSignature) != 0)
            CRVRaise(10470, PrintableSignature(FDBHeader.Signature, 16),
                     std::string(KCRVDatabaseSignature, sizeof KCRVDatabaseSignature));
        ValidateGeometry();
        SetPageGeometry(FDBHeader.PageSize);
        SetOffsets(headerPos, FDBHeader.HeaderSize, sizeof(TCRVLockedBytes));
        FDatabaseFile.ReadBuffer(&FCryptoHeader, sizeof FCryptoHeader, FOffsetToCryptoHeader, 30439);
        if (Encrypted()) {
            CheckPassword();
            FPassword.CryptoAlgorithm = static_cast<TCRVCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
        }
        if (FCryptoHeader.CryptoHeaderSize != sizeof(TCRVCryptoHeader))
            CRVRaise(20237);
        FDatabaseFile.ReadBuffer(&FLockedBytes, sizeof FLockedBytes, FOffsetToLockedBytes, 30442);
        // Fewer than 5 lock bytes cannot be accepted, so such a header is refused.
        if (FLockedBytes.LockedByteSize < 5)
            CRVRaise(20237);
        SetOffsets(headerPos, FDBHeader.HeaderSize, FLockedBytes.LockedByteSize);
        // The multi-user setting is applied last, after readOnly and exclusive may have forced it
        // to false.
        SetMultiUser(multiUser);
        FDatabaseFreeSpaceManager = std::make_unique<TCRVDatabaseFreeSpaceManager>(*this);
    } catch (...) {
        CloseDatabase();
        throw;
    }
}

void TCRVDiskPageManager::CloseDatabase() {
    ClearCache();
    // After closing, the header copy no longer matches any file. The lock count is reset without
    // unlocking, because closing the file releases its byte locks.
    FDBHeaderMatchesFile = false;
    FMapPageCopies.clear();
    FDatabaseFreeSpaceManager.reset();
    FLockDBHeaderCount = 0;
    if (FDatabaseFile.IsOpened()) {
        try {
            FDatabaseFile.CloseFile();
        } catch (const ECRVException&) {
            // a failure to close only marks the file closed
        }
    }
}

std::int32_t TCRVDiskPageManager::GetPageCount() {
    // Only one attempt is made, with no retry. The header is always read again, not refreshed, so
    // single-user mode also sees the file's count.
    if (!LockDBHeader())
        CRVRaise(20236);
    try {
        ReadDBHeader();
    } catch (...) {
        UnlockDBHeader();
        throw;
    }
    UnlockDBHeader();
    return FDBHeader.TotalPageCount;
}

void TCRVDiskPageManager::TruncateDatabase() {
    TCRVDBHeaderLock lock(*this, 20231);
    // Pages after LastUsedPageNo are trailing. With TotalPageCount 10 and LastUsedPageNo 6,
    // trailing is 3 and the file is cut to 7 pages.
    const std::int32_t trailing = FDBHeader.TotalPageCount - 1 - FDBHeader.LastUsedPageNo;
    if (trailing <= 0)
        return;
    // The file is marked while it is shorter than its header says.
    const bool settle = !FMarkedChanging;
    MarkChanging();
    ResizeForPages(FDBHeader.TotalPageCount - trailing);
    FDBHeader.TotalPageCount -= trailing;
    if (settle && !FWriteBackTorn && !AnySessionHasChanges()) {
        FDBHeader.WriteChangesState = KCRVWriteChangesConsistent;
        FMarkedChanging = false;
    }
    WriteDBHeader();
}

std::int32_t TCRVDiskPageManager::GetNextObjectID(int tryCount, int delayMS, bool notStored) {
    if (!FDatabaseFile.IsOpened())
        CRVRaise(30399);
    if (!TryUsingTimeOut(Env(), tryCount, delayMS, [&] { return LockLastObjectID(); }))
        CRVRaise(30401);
    std::int32_t id = 0;
    try {
        FDatabaseFile.ReadBuffer(&id, sizeof id, FOffsetToLastObjectID, 30400);
        // The counter is the last id handed out: a stored 41 gives 42. When the file is writable
        // and notStored is false, 42 is written back.
        ++id;
        if (FDatabaseFile.IsWritable() && !notStored)
            FDatabaseFile.WriteBuffer(&id, sizeof id, FOffsetToLastObjectID, 30404);
        else
            id += static_cast<std::int32_t>(FRandom() % 10000); // not stored
    } catch (...) {
        UnlockLastObjectID();
        throw;
    }
    UnlockLastObjectID();
    return id;
}

std::int32_t TCRVDiskPageManager::ReadLastObjectID() {
    std::int32_t id = 0;
    FDatabaseFile.ReadBuffer(&id, sizeof id, FOffsetToLastObjectID, 30400);
    return id;
}

bool TCRVDiskPageManager::ApplyChanges(TCRVSessionID sessionID) {
    // A session with no changes does not touch the header or take its lock.
    if (!SessionHasChanges(sessionID))
        return false;
    TCRVDBHeaderLock lock(*this, 20213);
    // The file is marked in progress before any page is written. A crash from here on leaves state
    // 1 on disk.
    StoreWriteChangesState(KCRVWriteChangesInProgress);
    FWriteBackChangedFile = false;
    try {
        TCRVPageManager::ApplyChanges(sessionID);
    } catch (...) {
        // Only a failure after some bytes reached the file tears it. An earlier failure leaves the
        // file as it was.
        if (FWriteBackChangedFile)
            FWriteBackTorn = true;
        throw;
    }
    FDBHeader.State += 1;
    // The state stays in progress when the file is torn, or when it was marked earlier and another
    // session still has changes.
    FDBHeader.WriteChangesState = FWriteBackTorn || (FMarkedChanging && AnySessionHasChanges())
                                      ? KCRVWriteChangesInProgress
                                      : KCRVWriteChangesConsistent;
    WriteDBHeader();
    // Once the file is torn, FMarkedChanging stays false, because CancelChanges must not clear the
    // mark afterwards.
    FMarkedChanging = FDBHeader.WriteChangesState == KCRVWriteChangesInProgress && !FWriteBackTorn;
    return true;
}

void TCRVDiskPageManager::CancelChanges(TCRVSessionID sessionID) {
    TCRVPageManager::CancelChanges(sessionID);
    // The mark is taken back only when this process set it, nothing is torn, no session has
    // changes, and the file can be written.
    if (!FMarkedChanging || FWriteBackTorn || AnySessionHasChanges() || !FDatabaseFile.IsWritable())
        return;
    TCRVDBHeaderLock lock(*this, 20213);
    StoreWriteChangesState(KCRVWriteChangesConsistent);
    FMarkedChanging = false;
}

void TCRVDiskPageManager::MarkChanging() {
    // A read-only handle never marks the file, because it cannot write the header.
    if (FMarkedChanging || !FDatabaseFile.IsWritable())
        return;
    TCRVDBHeaderLock lock(*this, 20213);
    StoreWriteChangesState(KCRVWriteChangesInProgress);
    FMarkedChanging = true;
}

void TCRVDiskPageManager::StoreWriteChangesState(std::uint8_t state) {
    // The current header is refreshed first, so only the state changes and stale page counts are
    // not written over another process's.
    RefreshDBHeader();
    FDBHeader.WriteChangesState = state;
    WriteDBHeader();
}

void TCRVDiskPageManager::ReadPageRegion(void* buffer, TCRVPageNo pageNo, std::size_t offset,
                                         std::size_t count) {
    // Offset plus count must stay within the page: with PageSize 4096, offset 4000 and count 200
    // give 4200 and raise 10476.
    if (offset + count > PageSize())
        CRVRaise(10476, static_cast<std::uint64_t>(offset), static_cast<int>(PageSize()));
    FDatabaseFile.ReadBuffer(buffer, count, PageOffset(pageNo) + static_cast<std::int64_t>(offset), 10474);
}

void TCRVDiskPageManager::WritePageRegion(const void* buffer, TCRVPageNo pageNo, std::size_t offset,
                                          std::size_t count) {
    if (offset + count > PageSize())
        CRVRaise(10477, static_cast<std::uint64_t>(offset), static_cast<int>(PageSize()));
    // The copy is dropped before the write starts, so a write that fails part way cannot leave a
    // copy that differs from the file.
    FMapPageCopies.erase(pageNo);
    FDatabaseFile.WriteBuffer(buffer, count, PageOffset(pageNo) + static_cast<std::int64_t>(offset), 10475);
}

bool TCRVDiskPageManager::KeepsMapPageCopy(TCRVPageNo pageNo) const {
    // No copies are kept before the free-space manager exists, or in multi-user mode, where
    // another process may write map pages.
    return !MultiUser() && FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->IsPagePfsOrEam(pageNo);
}

void TCRVDiskPageManager::ReadPageDirect(TCRVPageNo pageNo, void* buffer) {
    // A copy that is kept is served without a file read.
    if (const auto it = FMapPageCopies.find(pageNo); it != FMapPageCopies.end()) {
        std::memcpy(buffer, it->second.data(), PageSize());
        return;
    }
    ReadPageRegion(buffer, pageNo, 0, PageSize());
    if (KeepsMapPageCopy(pageNo)) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        // A copy is kept only after a whole read that succeeded.
        FMapPageCopies[pageNo].assign(bytes, bytes + PageSize());
    }
}

void TCRVDiskPageManager::WritePageDirect(TCRVPageNo pageNo, const void* buffer) {
    WritePageRegion(buffer, pageNo, 0, PageSize());
    if (KeepsMapPageCopy(pageNo)) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        FMapPageCopies[pageNo].assign(bytes, bytes + PageSize());
    }
}

void TCRVDiskPageManager::ResizeForPages(std::int32_t totalPageCount) {
    // The copies are dropped before the size changes. The new size is FOffsetToFirstPage plus
    // totalPageCount times PageSize.
    FMapPageCopies.clear();
    FDatabaseFile.SetSize(FOffsetToFirstPage + static_cast<std::int64_t>(totalPageCount) * PageSize());
}

void TCRVDiskPageManager::ReReadPageCountVariables(std::int32_t& totalPageCount,
                                                   std::int32_t& lastUsedPageNo) {
    RefreshDBHeader();
    totalPageCount = FDBHeader.TotalPageCount;
    lastUsedPageNo = FDBHeader.LastUsedPageNo;
}

void TCRVDiskPageManager::ReWritePageCountVariables(std::int32_t totalPageCount,
                                                    std::int32_t lastUsedPageNo) {
    // When neither count changed, no header write happens.
    if (totalPageCount == FDBHeader.TotalPageCount && lastUsedPageNo == FDBHeader.LastUsedPageNo)
        return;
    FDBHeader.TotalPageCount = totalPageCount;
    FDBHeader.LastUsedPageNo = lastUsedPageNo;
    WriteDBHeader();
}

bool TCRVDiskPageManager::IsPlainPage(TCRVPageNo pageNo, std::uint16_t pageType) const {
    // The free-space manager must exist. Session-list and table-lock pages stay plain, like the
    // map pages.
    return FDatabaseFreeSpaceManager->IsPagePfsOrEam(pageNo) || pageType == ptActiveSessionList ||
           pageType == ptTableLocks;
}

void TCRVDiskPageManager::SetPassword(const TCRVPassword& password) {
    FPassword = password;
    // Ciphers built for the old password are dropped, and the write-back flags start clean for the
    // new file.
    FPageCiphers = {};
    FWriteBackTorn = false;
    FMarkedChanging = false;
}

const TCRVCipherContext* TCRVDiskPageManager::PageCipher(std::uint8_t alg) const {
    if (alg >= KCRVCryptoAlgorithmCount)
        return nullptr;
    // A cipher that fails to build leaves its slot empty, so the next call tries again.
    auto& cipher = FPageCiphers[alg];
    if (!cipher) {
        try {
            cipher = std::make_unique<TCRVCipherContext>(static_cast<TCRVCryptoAlgorithm>(alg),
                                                         FPassword.Password);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return cipher.get();
}

bool TCRVDiskPageManager::DecipherPageData(TCRVDiskPageHeader& header, std::uint8_t* data) const {
    // A failed decipher shows as a checksum that does not match.
    if (const TCRVCipherContext* cipher = PageCipher(header.Cipherype))
        cipher->Decrypt(data, PageDataSize());
    else if (header.Cipherype < KCRVCryptoAlgorithmCount)
        return false;
    return CRC32(0, data, PageDataSize()) == header.CRC32;
}

bool TCRVDiskPageManager::InternalReadPage(TCRVPage& page) {
    if (!FDatabaseFile.TryReadBuffer(page.Buffer(), PageSize(), PageOffset(page.PageNo()))) {
        // A page that cannot be read is marked removed in its buffer, and the result is false.
        page.GetPageHeader()->State = KCRVPageStateRemoved;
        return false;
    }
    TCRVDiskPageHeader& header = *page.GetPageHeader();
    if (Encrypted() && !IsPlainPage(page.PageNo(), header.PageType)) {
        // A CRC mismatch raises 30446 unless the cache is set to ignore CRC errors, and then the
        // page loads as read.
        if (!DecipherPageData(header, page.GetPageData()) && !IgnoreCRCErrors())
            CRVRaise(30446, page.PageNo());
    }
    page.SetReloaded(true);
    return true;
}

bool TCRVDiskPageManager::InternalReadPageState(TCRVPageNo pageNo, std::int32_t& state) {
    std::int32_t stored = 0;
    // Only the State field is read, straight from its offset in the page header on disk.
    if (!FDatabaseFile.TryReadBuffer(&stored, sizeof stored,
                                     PageOffset(pageNo) + offsetof(TCRVDiskPageHeader, State)))
        return false;
    state = stored;
    return true;
}

bool TCRVDiskPageManager::PreparePageImage(TCRVPage& page, std::uint8_t* image) {
    TCRVDiskPageHeader& header = *page.GetPageHeader();
    // State advances on every write, plain or enciphered. The CRC is taken over the plain data,
    // before the copy is enciphered.
    header.State = CRVNextPageState(header.State);
    const bool encipher =
        Encrypted() && page.EncryptionEnabled() && !IsPlainPage(page.PageNo(), header.PageType);
    if (encipher) {
        header.Cipherype = FPassword.CryptoAlgorithm;
        header.CRC32 = CRC32(0, page.GetPageData(), PageDataSize());
    }
    std::memcpy(image, page.Buffer(), PageSize());
    return encipher;
}

void TCRVDiskPageManager::InternalWritePage(TCRVPage& page) {
    std::size_t written = 0;
    TCRVPage* one = &page;
    // One page goes through the batch path as a span of length one.
    InternalWritePages(std::span<TCRVPage* const>(&one, 1), written);
}

void TCRVDiskPageManager::InternalWritePages(std::span<TCRVPage* const> pages, std::size_t& written) {
    // The pages are prepared a chunk at a time: their images enciphered together (independent
    // chains run in step), then pages with consecutive numbers go to the file in one write. The
    // writes keep the order of `pages`.
    constexpr std::size_t KChunkPages = 32;
    const std::size_t pageSize = PageSize();
    // The buffer holds at most one chunk. With 40 pages it holds 32 pages, and the chunks are 32
    // and 8.
    FWriteImage.resize(std::min(pages.size(), KChunkPages) * pageSize);
    std::vector<std::uint8_t*> toEncipher;
    for (std::size_t first = 0; first < pages.size(); first += KChunkPages) {
        const std::size_t n = std::min(KChunkPages, pages.size() - first);
        toEncipher.clear();
        for (std::size_t k = 0; k < n; ++k) {
            std::uint8_t* image = FWriteImage.data() + k * pageSize;
            if (PreparePageImage(*pages[first + k], image))
                toEncipher.push_back(image + KCRVPageHeaderSize);
        }
        // The images are enciphered, so the cached buffers stay plain.
        if (!toEncipher.empty()) {
            const TCRVCipherContext* cipher = PageCipher(FPassword.CryptoAlgorithm);
            // A missing cipher or a failed encipher raises before any page of this chunk is
            // written.
            if (!cipher || !cipher->EncryptMany(toEncipher, PageDataSize()))
                CRVRaiseText(10469, "Cannot encipher page %d", pages[first]->PageNo());
        }
        std::size_t i = 0;
        while (i < n) {
            std::size_t run = 1;
            // Consecutive numbers form a run: pages 5, 6, 7 and 9 become one write of three pages,
            // then one of a single page.
            while (i + run < n &&
                   pages[first + i + run]->PageNo() == pages[first + i + run - 1]->PageNo() + 1)
                ++run;
            std::size_t reached = 0;
            try {
                FDatabaseFile.WriteBuffer(FWriteImage.data() + i * pageSize, run * pageSize,
                                          PageOffset(pages[first + i]->PageNo()), 10469, &reached);
            } catch (...) {
                // Bytes that reached the file before the failure changed it: the whole pages among
                // them are written, and any byte at all leaves the write-back torn.
                written += reached / pageSize;
                if (reached > 0)
                    FWriteBackChangedFile = true;
                throw;
            }
            FWriteBackChangedFile = true;
            written += run;
            i += run;
        }
    }
}

TCRVPageNo TCRVDiskPageManager::InternalAddPage() {
    // The mark comes before the page is taken, so a crash after the free space changes still
    // leaves state 1.
    MarkChanging();
    return FDatabaseFreeSpaceManager->GetPage();
}

void TCRVDiskPageManager::InternalRemovePage(TCRVPageNo pageNo) {
    const std::int32_t removed = KCRVPageStateRemoved;
    // The removed state is written straight to the file before the page is freed, and the write
    // counts as a change for the write-back's torn check.
    FDatabaseFile.WriteBuffer(&removed, sizeof removed,
                              PageOffset(pageNo) + offsetof(TCRVDiskPageHeader, State), 20198);
    FWriteBackChangedFile = true;
    FDatabaseFreeSpaceManager->FreePage(pageNo);
}

void TCRVDiskPageManager::CheckPageNo(TCRVPageNo pageNo) {
    if (pageNo == KCRVNoPage)
        CRVRaise(10471, pageNo);
    // KCRVNoPage raises here. Any other number is checked by the free-space manager.
    FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(pageNo);
}

bool TCRVDiskPageManager::LockDBHeader() {
    // Only the first lock takes the file's byte, and nested calls only count. UnlockDBHeader
    // releases the byte when the count returns to zero.
    if (FLockDBHeaderCount > 0) {
        ++FLockDBHeaderCount;
        return true;
    }
    if (!FDatabaseFile.LockByte(FOffsetToLockedBytes + offsetof(TCRVLockedBytes, DBHeaderByte)))
        return false;
    FLockDBHeaderCount = 1;
    return true;
}

void TCRVDiskPageManager::UnlockDBHeader() {
    if (FLockDBHeaderCount == 0)
        return;
    // Once the file has been closed, the count still falls, but no unlock is attempted.
    if (--FLockDBHeaderCount == 0 && FDatabaseFile.IsOpened())
        FDatabaseFile.UnlockByte(FOffsetToLockedBytes + offsetof(TCRVLockedBytes, DBHeaderByte));
}

void TCRVDiskPageManager::LockTables() {
    const std::int64_t byte = FOffsetToLockedBytes + offsetof(TCRVLockedBytes, TablesByte);
    // This uses the configurable retry, 4500 tries of 20 ms unless SetLockRetry changed it.
    if (!TryUsingTimeOut(Env(), FLockTryCount, FLockDelayMS, [&] { return FDatabaseFile.LockByte(byte); }))
        CRVRaise(20210);
}

void TCRVDiskPageManager::UnlockTables() {
    if (!FDatabaseFile.UnlockByte(FOffsetToLockedBytes + offsetof(TCRVLockedBytes, TablesByte)))
        CRVRaise(20211);
}

bool TCRVDiskPageManager::LockLastObjectID() {
    // The counter's first byte doubles as its lock.
    return FDatabaseFile.LockByte(FOffsetToLastObjectID);
}

void TCRVDiskPageManager::UnlockLastObjectID() {
    FDatabaseFile.UnlockByte(FOffsetToLastObjectID);
}

bool TCRVDiskPageManager::LockPageByte(TCRVPageNo pageNo, std::size_t offset) {
    // Page offsets here map directly to file positions. PageOffset raises for KCRVNoPage.
    return FDatabaseFile.LockByte(PageOffset(pageNo) + static_cast<std::int64_t>(offset));
}

bool TCRVDiskPageManager::UnlockPageByte(TCRVPageNo pageNo, std::size_t offset) {
    return FDatabaseFile.UnlockByte(PageOffset(pageNo) + static_cast<std::int64_t>(offset));
}

bool TCRVDiskPageManager::IsPageByteLocked(TCRVPageNo pageNo, std::size_t offset) {
    return FDatabaseFile.IsByteLocked(PageOffset(pageNo) + static_cast<std::int64_t>(offset));
}

bool TCRVDiskPageManager::IsPageRegionLocked(TCRVPageNo pageNo, std::size_t offset, std::size_t count) {
    // The region is given in bytes from the page's offset.
    return FDatabaseFile.IsRegionLocked(PageOffset(pageNo) + static_cast<std::int64_t>(offset),
                                        static_cast<std::int64_t>(count));
}
