/*
 * Tracks session slots in an active-sessions file through FHandle, where holding a lock on byte s
 * of the file means holding slot s. Every connect and disconnect first takes a whole-file lock
 * through LockSlotsFile and releases it before returning, raising if that release fails.
 * LockSlotsFile passes the page manager's lock try count and delay to TryUsingTimeOut. CreateFile
 * or OpenFile must run first, since both set FMaxSessionCount and every slot loop is bounded by
 * it.
 */
#include "CRVDiskEngine/CRVActiveSessionsFile.h"

#include "CRVExcept/CRVExcept.h"

#include <algorithm>

TCRVActiveSessionsFile::TCRVActiveSessionsFile(TCRVDiskPageManager& pageManager)
    : LPageManager(pageManager), FHandle(pageManager, ptActiveSessionList) {}

TCRVPageNo TCRVActiveSessionsFile::CreateFile(TCRVSessionID sessionID, std::int32_t maxSessionCount) {
    const TCRVPageNo start = FHandle.CreateFile(sessionID, maxSessionCount);
    // The slot count is the smaller of the stored size and the handle's current size.
    FMaxSessionCount = std::min(FHandle.StoredFileSize(), FHandle.GetSize());
    return start;
}

void TCRVActiveSessionsFile::OpenFile(TCRVPageNo startPageNo) {
    FHandle.OpenFile(startPageNo);
    FMaxSessionCount = std::min(FHandle.StoredFileSize(), FHandle.GetSize());
}

void TCRVActiveSessionsFile::LockSlotsFile() {
    TryUsingTimeOut(LPageManager.Env(), LPageManager.LockTryCount(), LPageManager.LockDelayMS(),
                    [&] { return FHandle.LockFile(); });
}

bool TCRVActiveSessionsFile::SingleUserConnect() {
    LockSlotsFile();
    bool connected = false;
    // A single user needs every slot free. The whole range is checked first, then each byte is
    // locked. If one lock fails, the bytes already taken are unlocked, so no partial hold is left
    // behind.
    if (FMaxSessionCount > 0 && !FHandle.IsRegionLocked(0, FMaxSessionCount)) {
        connected = true;
        for (std::int32_t s = 0; s < FMaxSessionCount; ++s) {
            if (!FHandle.LockByte(s)) {
                for (std::int32_t t = 0; t < s; ++t)
                    FHandle.UnlockByte(t);
                connected = false;
                break;
            }
        }
    }
    // The file lock is released whether or not the connect succeeded.
    if (!FHandle.UnlockFile())
        CRVRaise(20240);
    return connected;
}

void TCRVActiveSessionsFile::SingleUserDisconnect() {
    LockSlotsFile();
    for (std::int32_t s = 0; s < FMaxSessionCount; ++s)
        FHandle.UnlockByte(s);
    if (!FHandle.UnlockFile())
        CRVRaise(20241);
}

TCRVSessionID TCRVActiveSessionsFile::MultiUserConnect() {
    LockSlotsFile();
    TCRVSessionID slot = KCRVInvalidSessionID;
    // Takes the lowest slot whose byte can be locked. For example, with slots 0 and 1 held, the
    // result is 2.
    for (std::int32_t s = 0; s < FMaxSessionCount && slot == KCRVInvalidSessionID; ++s)
        if (FHandle.LockByte(s))
            slot = s;
    // The file lock is dropped before 20094 is raised for a full table.
    if (!FHandle.UnlockFile())
        CRVRaise(20093);
    if (slot == KCRVInvalidSessionID)
        CRVRaise(20094);
    return slot;
}

void TCRVActiveSessionsFile::MultiUserDisconnect(TCRVSessionID sessionID) {
    LockSlotsFile();
    // The release result is kept until the file lock has been dropped, so an unheld session ID
    // raises 20095 only after the unlock.
    const bool released = FHandle.UnlockByte(sessionID);
    if (!FHandle.UnlockFile())
        CRVRaise(20096);
    if (!released)
        CRVRaise(20095);
}
