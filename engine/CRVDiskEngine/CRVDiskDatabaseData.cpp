/*
 * Keeps one shared database object per canonical file name in a process-wide map of weak pointers.
 * The object opens the file through a page manager on the first session's connect and builds the
 * system directory, session slots file, table list and lock manager over it. It frees all of them
 * when the last session disconnects. Each member operation that takes FCSect takes it for its
 * whole run; the mutex is recursive, so ConnectSession can call OpenDatabase while holding it.
 * Table-list changes reload the list first in multi-user mode and save it under the caller's
 * session id, while Commit and Rollback apply or cancel through the page manager and handle
 * transaction locks.
 */
#include "CRVDiskEngine/CRVDiskDatabaseData.h"

#include "CRVExcept/CRVExcept.h"

#include <algorithm>
#include <map>

namespace {

// The process-wide list of open database objects.
struct TOpenDatabases {
    std::mutex Mutex;
    // Weak pointers, so the list never keeps a database object alive; an entry expires once its
    // last holder is gone.
    std::map<std::string, std::weak_ptr<TCRVDiskDatabaseData>> Items; // GUARDED_BY(Mutex)
};

// A function-local static, constructed once on first use even when several threads call.
TOpenDatabases& OpenDatabases() {
    static TOpenDatabases list;
    return list;
}

} // namespace

std::string CRVCanonicalDatabasePath(TCRVOSFile& env, const std::string& fileName) {
    std::string path;
    // Any nonzero result falls back to the name as given, so an unresolvable name is its own key.
    return env.CanonicalPath(fileName, path) == 0 ? path : fileName;
}

std::shared_ptr<TCRVDiskDatabaseData> CRVAcquireDiskDatabaseData(const std::string& fileName,
                                                                 const TCRVDatabaseOptions& options) {
    // The factory's new file object only resolves the path and is destroyed at the end of this
    // statement.
    const std::string key = CRVCanonicalDatabasePath(*options.FileFactory(), fileName);
    TOpenDatabases& list = OpenDatabases();
    std::lock_guard lock(list.Mutex);
    // Expired entries are dropped on each acquire, so closed databases do not pile up.
    for (auto it = list.Items.begin(); it != list.Items.end();)
        it = it->second.expired() ? list.Items.erase(it) : std::next(it);
    // operator[] inserts an empty weak pointer for a new key; its lock() is null and the entry is
    // filled below. Two spellings of one canonical path get the same object, and the mutex keeps
    // this true across threads.
    if (auto found = list.Items[key].lock())
        return found;
    // The object keeps the name as passed, not the canonical key.
    auto created = std::make_shared<TCRVDiskDatabaseData>(fileName, options);
    list.Items[key] = created;
    return created;
}

TCRVDiskDatabaseData::TCRVDiskDatabaseData(std::string fileName, TCRVDatabaseOptions options)
    : FFileName(std::move(fileName)), FOptions(std::move(options)) {}

TCRVDiskDatabaseData::~TCRVDiskDatabaseData() {
    FreeObjects();
}

// The objects built over the page manager go first, then the page manager closes the file;
// clearing FSingleUserConnected lets a later open claim single-user access again.
void TCRVDiskDatabaseData::FreeObjects() noexcept {
    FLockManager.reset();
    FTableList.reset();
    FActiveSessions.reset();
    FSystemDirectory.reset();
    if (FPageManager)
        FPageManager->CloseDatabase();
    FPageManager.reset();
    FSingleUserConnected = false;
}

void TCRVDiskDatabaseData::CheckOpened() const {
    // A page manager exists exactly while the database is open.
    if (!FPageManager)
        CRVRaise(30399);
}

TCRVDiskPageManager& TCRVDiskDatabaseData::PageManager() {
    CheckOpened();
    return *FPageManager;
}

TCRVDatabaseTableLockManager& TCRVDiskDatabaseData::LockManager() {
    CheckOpened();
    return *FLockManager;
}

void TCRVDiskDatabaseData::ReloadTableListIfShared() {
    // In single-user mode the list in memory is kept as it is.
    if (FMultiUser)
        FTableList->Load(KCRVSystemSessionID);
}

// The directory is created first, then the slots file sized by MaxSessionCount and the table list;
// their first pages are then recorded in the directory, and all of it is applied as the system
// session's changes.
void TCRVDiskDatabaseData::CreateSystemFiles() {
    TCRVDiskPageManager& pm = *FPageManager;
    FSystemDirectory = std::make_unique<TCRVSystemDirectory>(pm);
    FSystemDirectory->CreateDirectory(KCRVSystemSessionID);
    FActiveSessions = std::make_unique<TCRVActiveSessionsFile>(pm);
    const TCRVPageNo slots = FActiveSessions->CreateFile(KCRVSystemSessionID, FOptions.MaxSessionCount);
    FTableList = std::make_unique<TCRVTableListFile>(pm);
    const TCRVPageNo tables = FTableList->CreateFile(KCRVSystemSessionID);
    FSystemDirectory->CreateFile(dbftActiveSessionsList, slots);
    FSystemDirectory->CreateFile(dbftTablesList, tables);
    FSystemDirectory->SaveDirectory(KCRVSystemSessionID);
    pm.ApplyChanges(KCRVSystemSessionID);
}

void TCRVDiskDatabaseData::CreateDatabase() {
    std::lock_guard lock(FCSect);
    // Creating over an open object raises 10461.
    if (FPageManager)
        CRVRaise(10461, FFileName);
    // A MaxSessionCount of 0 raises 20237 before any file is touched.
    if (FOptions.MaxSessionCount < 1)
        CRVRaiseText(20237, "Invalid database format: MaxSessionCount must be at least 1, not %d",
                     FOptions.MaxSessionCount);
    FPageManager = std::make_unique<TCRVDiskPageManager>(FOptions.FileFactory);
    FPageManager->SetLockRetry(FOptions.LockTryCount, FOptions.LockDelayMS);
    try {
        FPageManager->CreateAndOpenDatabase(FFileName, FOptions.Password, FOptions.PageSize,
                                            FOptions.PageCountInExtent);
        CreateSystemFiles();
    } catch (...) {
        FreeObjects();
        throw;
    }
    // The database is closed on success as well as on failure; a session's connect opens it again.
    FreeObjects();
}

void TCRVDiskDatabaseData::OpenDatabase(const TCRVDiskSession& session, bool exclusive, bool& repairNeeded) {
    std::lock_guard lock(FCSect);
    if (FPageManager)
        CRVRaise(10462, FFileName);
    FPageManager = std::make_unique<TCRVDiskPageManager>(FOptions.FileFactory);
    FPageManager->SetLockRetry(FOptions.LockTryCount, FOptions.LockDelayMS);
    // readOnly and multiUser go through locals and reach the members only after every step
    // succeeded, so a failed open leaves the earlier flags as they were.
    bool readOnly = FOptions.ReadOnly;
    bool multiUser = session.MultiUser;
    try {
        FPageManager->OpenDatabase(FFileName, FOptions.Password, readOnly, repairNeeded, exclusive,
                                   multiUser);
        FSystemDirectory = std::make_unique<TCRVSystemDirectory>(*FPageManager);
        FSystemDirectory->LoadDirectory(KCRVSystemSessionID);
        const TCRVPageNo slots = FSystemDirectory->GetFileFirstPageNo(dbftActiveSessionsList);
        const TCRVPageNo tables = FSystemDirectory->GetFileFirstPageNo(dbftTablesList);
        // A directory lacking either system file is rejected as an invalid database.
        if (slots == KCRVNoPage || tables == KCRVNoPage)
            CRVRaise(20237);
        FActiveSessions = std::make_unique<TCRVActiveSessionsFile>(*FPageManager);
        FActiveSessions->OpenFile(slots);
        // The session limit comes from the slots file written at creation, not from the options.
        FMaxSessionCount = FActiveSessions->MaxSessionCount();
        FTableList = std::make_unique<TCRVTableListFile>(*FPageManager);
        FTableList->OpenFile(tables);
        FTableList->Load(KCRVSystemSessionID);
        FLockManager =
            std::make_unique<TCRVDatabaseTableLockManager>(FMaxSessionCount, *FPageManager, exclusive);
    } catch (...) {
        FreeObjects();
        throw;
    }
    FReadOnly = readOnly;
    FMultiUser = multiUser;
    FExclusive = exclusive;
}

void TCRVDiskDatabaseData::CloseDatabase() {
    std::lock_guard lock(FCSect);
    FreeObjects();
    // The session pointers are dropped without DisconnectSession's per-session steps.
    FSessions.clear();
}

void TCRVDiskDatabaseData::ConnectSession(TCRVDiskSession& session, bool& repairNeeded) {
    std::lock_guard lock(FCSect);
    repairNeeded = false;
    if (!FPageManager) {
        // The first session opens the database with its own Exclusive flag and takes over the
        // database's multi-user mode, so the check below passes for it; later sessions must match
        // that mode or get 20235.
        OpenDatabase(session, session.Exclusive, repairNeeded);
        session.RepairNeeded = repairNeeded;
        session.MultiUser = FMultiUser;
    }
    if (session.MultiUser != FMultiUser)
        CRVRaise(20235);
    if (FMultiUser) {
        // Each multi-user session gets its own slot id from the sessions file.
        session.SessionID = FActiveSessions->MultiUserConnect();
    } else {
        // All single-user sessions share id 0. Only the first claims single-user access, and when
        // that claim fails the database becomes read-only for all of them.
        session.SessionID = 0;
        if (!FSingleUserConnected) {
            FSingleUserConnected = FActiveSessions->SingleUserConnect();
            if (!FSingleUserConnected)
                FReadOnly = true;
        }
    }
    // Only the pointer is kept, so the session must stay alive until DisconnectSession removes it.
    FSessions.push_back(&session);
}

void TCRVDiskDatabaseData::DisconnectSession(TCRVDiskSession& session) {
    std::lock_guard lock(FCSect);
    auto it = std::find(FSessions.begin(), FSessions.end(), &session);
    // A session that is not connected is ignored.
    if (it == FSessions.end())
        return;
    if (FMultiUser) {
        // Locks a cursor could not give up must not pass to the next session of this slot.
        try {
            FLockManager->ReleaseSessionLocks(session.SessionID);
        } catch (const ECRVException&) {
            // What could not be released stays locked until the file closes.
        }
        FActiveSessions->MultiUserDisconnect(session.SessionID);
    }
    FSessions.erase(it);
    // Only the last session's departure closes the database.
    if (!FSessions.empty())
        return;
    try {
        if (!FMultiUser && FSingleUserConnected)
            FActiveSessions->SingleUserDisconnect();
        // A session that leaves with changes pending gives them up.
        FPageManager->CancelChanges(session.SessionID);
        FPageManager->CancelChanges(KCRVSystemSessionID);
    } catch (...) {
        // Objects are freed whether or not cancelling throws.
        FreeObjects();
        throw;
    }
    FreeObjects();
    // The session's id is reset only on this last-session path.
    session.SessionID = KCRVInvalidSessionID;
}

bool TCRVDiskDatabaseData::FreeIfNoSessionsConnected() {
    std::lock_guard lock(FCSect);
    if (!FSessions.empty())
        return false;
    FreeObjects();
    return true;
}

void TCRVDiskDatabaseData::AddTable(TCRVSessionID sessionID, std::int32_t tableID,
                                    const std::string& tableName, TCRVPageNo metadataFilePageNo,
                                    TCRVPageNo mostUpdatedFilePageNo, TCRVPageNo locksFilePageNo) {
    std::lock_guard lock(FCSect);
    CheckOpened();
    // Reloading first applies the change to the list as another process may have left it; saving
    // under the session's id keeps it pending until Commit.
    ReloadTableListIfShared();
    FTableList->AddTable(tableID, tableName, metadataFilePageNo, mostUpdatedFilePageNo, locksFilePageNo);
    FTableList->Save(sessionID);
}

TCRVTableListEntry TCRVDiskDatabaseData::OpenTable(const std::string& tableName) {
    std::lock_guard lock(FCSect);
    CheckOpened();
    ReloadTableListIfShared();
    return FTableList->OpenTable(tableName);
}

void TCRVDiskDatabaseData::RemoveTable(TCRVSessionID sessionID, const std::string& tableName) {
    std::lock_guard lock(FCSect);
    CheckOpened();
    ReloadTableListIfShared();
    FTableList->RemoveTable(tableName);
    FTableList->Save(sessionID);
}

void TCRVDiskDatabaseData::RenameTable(TCRVSessionID sessionID, const std::string& tableName,
                                       const std::string& newTableName) {
    std::lock_guard lock(FCSect);
    CheckOpened();
    ReloadTableListIfShared();
    FTableList->RenameTable(tableName, newTableName);
    FTableList->Save(sessionID);
}

std::vector<std::string> TCRVDiskDatabaseData::GetTablesList() {
    std::lock_guard lock(FCSect);
    CheckOpened();
    ReloadTableListIfShared();
    return FTableList->GetTablesList();
}

std::vector<TCRVTableListEntry> TCRVDiskDatabaseData::TableEntries() {
    std::lock_guard lock(FCSect);
    CheckOpened();
    ReloadTableListIfShared();
    return FTableList->Entries();
}

bool TCRVDiskDatabaseData::TableExists(const std::string& tableName) {
    std::lock_guard lock(FCSect);
    CheckOpened();
    ReloadTableListIfShared();
    return FTableList->TableExists(tableName);
}

void TCRVDiskDatabaseData::LockTables() {
    std::lock_guard lock(FCSect);
    PageManager().LockTables();
}

void TCRVDiskDatabaseData::UnlockTables() {
    std::lock_guard lock(FCSect);
    PageManager().UnlockTables();
}

// Takes no lock itself; its callers hold FCSect. Negative ids and single-user databases never
// match.
TCRVDiskSession* TCRVDiskDatabaseData::SharedTransaction(TCRVSessionID sessionID) {
    if (!FMultiUser || sessionID < 0)
        return nullptr;
    for (TCRVDiskSession* session : FSessions)
        if (session->SessionID == sessionID && session->InTransaction)
            return session;
    return nullptr;
}

void TCRVDiskDatabaseData::Commit(TCRVSessionID sessionID, bool doFlushBuffers) {
    std::lock_guard lock(FCSect);
    TCRVDiskSession* transaction = SharedTransaction(sessionID);
    // RW locks come before any change is applied; failing to get them raises 20233 with nothing
    // written.
    if (transaction && !LockManager().AddRWLocksBeforeCommit(sessionID))
        CRVRaise(20233);
    try {
        PageManager().ApplyChanges(sessionID);
    } catch (...) {
        // The changes stay pending; the transaction keeps its locks for a rollback or a retry,
        // but not the RW locks of this attempt.
        if (transaction)
            FLockManager->ClearRWLocks(sessionID);
        throw;
    }
    // Transaction locks are given up only after the changes are applied, and the flush comes last.
    if (transaction)
        FLockManager->ClearTransactionLocks(sessionID);
    if (doFlushBuffers)
        FPageManager->FlushBuffers();
}

void TCRVDiskDatabaseData::BreakTransaction(TCRVSessionID sessionID) {
    std::lock_guard lock(FCSect);
    // Every session of that id: the single-user sessions of one process share id 0 and its changes.
    for (TCRVDiskSession* session : FSessions)
        if (session->SessionID == sessionID && session->InTransaction)
            session->TransactionBroken = true;
}

void TCRVDiskDatabaseData::Rollback(TCRVSessionID sessionID) {
    std::lock_guard lock(FCSect);
    // The transaction's locks go before its changes are cancelled.
    if (SharedTransaction(sessionID))
        LockManager().ClearTransactionLocks(sessionID);
    PageManager().CancelChanges(sessionID);
    // A table added, removed or renamed in the cancelled changes is still in the list in memory.
    if (FTableList)
        FTableList->Load(sessionID);
}

void TCRVDiskDatabaseData::FlushBuffers() {
    std::lock_guard lock(FCSect);
    PageManager().FlushBuffers();
}

std::int32_t TCRVDiskDatabaseData::GetNewObjectId() {
    std::lock_guard lock(FCSect);
    // The database's read-only state is passed along with the lock retry settings.
    return PageManager().GetNextObjectID(FOptions.LockTryCount, FOptions.LockDelayMS, FReadOnly);
}

void TCRVDiskDatabaseData::TruncateDatabase() {
    std::lock_guard lock(FCSect);
    PageManager().TruncateDatabase();
}

// These take no FCSect; through PageManager() they raise 30399 when the database is closed.
bool TCRVDiskDatabaseData::Encrypted() {
    return PageManager().Encrypted();
}
std::uint16_t TCRVDiskDatabaseData::PageSize() {
    return PageManager().PageSize();
}
std::uint16_t TCRVDiskDatabaseData::PageCountInExtent() {
    return PageManager().DBHeader().PageCountInExtent;
}
