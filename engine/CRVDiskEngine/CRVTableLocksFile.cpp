// The lock types' compatibility and strength, and a table's lock file.
#include "CRVDiskEngine/CRVTableLockManager.h"

#include "CRVExcept/CRVExcept.h"

#include <algorithm>

namespace {

// The bytes of one session's stored record id.
constexpr std::int32_t KRecordIDSize = sizeof(TCRVRecordID);
// Bytes per session in a lock file: five table lock bytes, one record lock byte, the record id.
constexpr std::int32_t KBytesPerSession = 6 + KRecordIDSize;

} // namespace

const std::uint8_t LocksCompatible[KCRVLockTypeCount][KCRVLockTypeCount] = {
    //  IS  S  SIRW XIRW RW U  X
    {1, 1, 1, 1, 1, 1, 0}, // IS
    {1, 1, 1, 1, 0, 1, 0}, // S
    {1, 1, 1, 0, 1, 1, 0}, // SIRW
    {1, 1, 0, 0, 0, 1, 0}, // XIRW
    {1, 0, 1, 0, 0, 1, 0}, // RW
    {1, 1, 1, 1, 1, 1, 0}, // U
    {0, 0, 0, 0, 0, 0, 0}, // X
};

bool IsLockStronger(TCRVLockType a, TCRVLockType b) {
    for (int i = 0; i < KCRVLockTypeCount; ++i)
        if (LocksCompatible[a][i] != 0 && LocksCompatible[b][i] == 0)
            return false;
    return true;
}

TCRVTableLocksFile::TCRVTableLocksFile(TCRVDiskPageManager& pageManager)
    : FHandle(pageManager, ptTableLocks) {}

TCRVPageNo TCRVTableLocksFile::CreateFile(TCRVSessionID sessionID, std::int32_t maxSessionCount) {
    const TCRVPageNo start = FHandle.CreateFile(sessionID, std::max(maxSessionCount, 0) * KBytesPerSession);
    FMaxSessionCount = std::min(FHandle.StoredFileSize(), FHandle.GetSize()) / KBytesPerSession;
    return start;
}

void TCRVTableLocksFile::OpenFile(TCRVPageNo startPageNo) {
    FHandle.OpenFile(startPageNo);
    // A chain shorter than its stored size offers only the sessions whose bytes it holds.
    FMaxSessionCount = std::min(FHandle.StoredFileSize(), FHandle.GetSize()) / KBytesPerSession;
}

void TCRVTableLocksFile::CloseFile() {
    FHandle.CloseFile();
    FMaxSessionCount = 0;
}

void TCRVTableLocksFile::DeleteFile(TCRVSessionID sessionID) {
    FHandle.DeleteFile(sessionID);
    FMaxSessionCount = 0;
}

void TCRVTableLocksFile::CheckOpened(int errorCode) const {
    if (!FHandle.IsOpened())
        CRVRaise(errorCode);
}

TCRVPageNo TCRVTableLocksFile::GetStartPageNo() const {
    CheckOpened(10483);
    return FHandle.StartPageNo();
}

bool TCRVTableLocksFile::LockTable(TCRVSessionID sessionID, TCRVLockType lockType) {
    CheckOpened(10489);
    if (!IsSessionInRange(sessionID))
        CRVRaise(20200);
    if (lockType == ltX)
        return false;
    return FHandle.LockByte(GetTableLockByteNo(sessionID, lockType));
}

bool TCRVTableLocksFile::UnlockTable(TCRVSessionID sessionID, TCRVLockType lockType) {
    CheckOpened(10494);
    if (lockType == ltX || !IsSessionInRange(sessionID))
        return false;
    return FHandle.UnlockByte(GetTableLockByteNo(sessionID, lockType));
}

bool TCRVTableLocksFile::IsTableLockedByAnyOtherSession(TCRVSessionID sessionID, TCRVLockType lockType) {
    CheckOpened(10490);
    if (lockType == ltX)
        return false;
    // ltU names the record lock bytes, which follow the five table lock rows.
    const std::int32_t row = lockType * FMaxSessionCount;
    const std::int32_t before = std::clamp(sessionID, 0, FMaxSessionCount);
    const std::int32_t after = std::clamp(sessionID + 1, 0, FMaxSessionCount);
    return FHandle.IsRegionLocked(row, before) ||
           FHandle.IsRegionLocked(row + after, FMaxSessionCount - after);
}

bool TCRVTableLocksFile::IsTableLockAllowed(TCRVSessionID sessionID, TCRVLockType lockType,
                                            bool allowXIRWAfterSIRW) {
    for (int i = 0; i < KCRVLockTypeCount; ++i) {
        if (LocksCompatible[lockType][i] != 0)
            continue;
        if (allowXIRWAfterSIRW && lockType == ltXIRW && i == ltSIRW)
            continue;
        if (IsTableLockedByAnyOtherSession(sessionID, static_cast<TCRVLockType>(i)))
            return false;
    }
    return true;
}

bool TCRVTableLocksFile::LockRecord(TCRVSessionID sessionID, const TCRVRecordID& recordID) {
    CheckOpened(10491);
    if (!IsSessionInRange(sessionID))
        CRVRaise(20200);
    const std::int32_t byteNo = GetRecordLockByteNo(sessionID);
    if (!FHandle.LockByte(byteNo))
        return false;
    try {
        FHandle.WriteBuffer(&recordID, KRecordIDSize, GetRecordLockRecordIDByteNo(sessionID));
    } catch (...) {
        // Without its record id the byte would name a stale record: give it up again.
        FHandle.UnlockByte(byteNo);
        throw;
    }
    return true;
}

bool TCRVTableLocksFile::UnlockRecord(TCRVSessionID sessionID, const TCRVRecordID& /*recordID*/) {
    CheckOpened(10492);
    if (!IsSessionInRange(sessionID))
        return false;
    // The stored record id stays; it means nothing once the byte is free.
    return FHandle.UnlockByte(GetRecordLockByteNo(sessionID));
}

bool TCRVTableLocksFile::IsRecordLockedByAnyOtherSession(TCRVSessionID sessionID,
                                                         const TCRVRecordID& recordID) {
    CheckOpened(10493);
    if (!IsTableLockedByAnyOtherSession(sessionID, ltU))
        return false;
    for (TCRVSessionID other = 0; other < FMaxSessionCount; ++other) {
        if (other == sessionID || !FHandle.IsByteLocked(GetRecordLockByteNo(other)))
            continue;
        TCRVRecordID locked{};
        FHandle.ReadBuffer(&locked, KRecordIDSize, GetRecordLockRecordIDByteNo(other));
        if (CompareRecordID(locked, recordID) == 0)
            return true;
    }
    return false;
}

bool TCRVTableLocksFile::LockFile() {
    return FHandle.LockFile();
}

bool TCRVTableLocksFile::UnlockFile() {
    return FHandle.UnlockFile();
}
