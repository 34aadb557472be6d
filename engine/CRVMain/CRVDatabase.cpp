/*
 * Keeps a session's list of databases and a database object that opens a local engine session on a
 * file. A database registers with its session when constructed and unregisters when destroyed. It
 * tracks attached datasets, which Close closes before dropping the engine handle. Open checks that
 * the file exists, connects, may retry through OnPassword after a wrong password, and may repair
 * through OnNeedRepair. Mutexes guard the lists and the handle.
 */
#include "CRVMain/CRVDatabase.h"

#include "CRVExcept/CRVExcept.h"
#include "CRVMain/CRVDataSet.h"
#include "CRVTypes/CRVText.h"

#include <algorithm>

namespace {
// Native engine error code that makes Open consult OnPassword instead of failing at once.
constexpr int KWrongPassword = 30445;
}

// --- TCRVSession ---

TCRVDatabase* TCRVSession::FindDatabase(std::string_view databaseName) {
    // Returns the first registered database whose name matches by CRVSameName, or null.
    std::lock_guard lock(FMutex);
    for (TCRVDatabase* database : FDatabases)
        if (CRVSameName(database->DatabaseName, databaseName))
            return database;
    return nullptr;
}

void TCRVSession::AddDatabase(TCRVDatabase& database) {
    std::lock_guard lock(FMutex);
    FDatabases.push_back(&database);
}

void TCRVSession::RemoveDatabase(TCRVDatabase& database) {
    std::lock_guard lock(FMutex);
    std::erase(FDatabases, &database);
}

// --- TCRVDatabase ---

TCRVDatabase::TCRVDatabase(TCRVSession& session) : LSession(&session) {
    session.AddDatabase(*this);
}

TCRVDatabase::~TCRVDatabase() {
    try {
        // Errors from Close are swallowed so the database still unregisters from its session.
        Close();
    } catch (...) {
        // Closing never leaves the handle connected (see Close).
    }
    if (LSession)
        LSession->RemoveDatabase(*this);
}

void TCRVDatabase::SetDatabaseFileName(const std::string& fileName) {
    std::lock_guard lock(FMutex);
    // Setting the same name keeps the connection. A new name closes the open handle first.
    if (fileName == FDatabaseFileName)
        return;
    Close();
    FDatabaseFileName = fileName;
}

bool TCRVDatabase::Connected() const {
    std::lock_guard lock(FMutex);
    return FHandle != nullptr;
}

void TCRVDatabase::Open() {
    std::lock_guard lock(FMutex);
    if (FHandle)
        return;
    // The session's mutex is held for the whole open, including password retries and repair.
    std::unique_lock<std::recursive_mutex> sessionLock;
    if (LSession)
        sessionLock = std::unique_lock(LSession->Mutex());
    bool exists = false, readOnlyAttr = false;
    // A failed stat and a missing file both end as the same "does not exist" error.
    if (FileFactory()->Stat(FDatabaseFileName, exists, readOnlyAttr) != 0 || !exists)
        throw EDatabaseError("Database file '" + FDatabaseFileName + "' does not exist");
    for (;;) {
        try {
            OpenHandle();
            AskForRepair();
            return;
        } catch (const ECRVException& e) {
            // The handle is dropped before rethrowing or retrying, so a failed open leaves the
            // database disconnected.
            FHandle.reset();
            if (e.NativeErrorCode() != KWrongPassword || SilentMode || !OnPassword)
                throw;
            bool retry = false;
            OnPassword(*this, retry);
            if (!retry)
                throw;
        } catch (...) {
            FHandle.reset();
            throw;
        }
    }
}

void TCRVDatabase::OpenHandle() {
    TCRVLocalSessionOptions options;
    options.DatabaseName = DatabaseName;
    options.DatabaseFileName = FDatabaseFileName;
    options.Password = TCRVPassword{Password, CryptoAlgorithm};
    options.ReadOnly = ReadOnly;
    options.Exclusive = Exclusive;
    options.MaxSessionCount = MaxConnections;
    options.FileFactory = FileFactory;
    options.MultiUser = MultiUser;
    options.TableLockTimings = TableLockTimings;
    options.RepairMode = RepairMode;
    auto handle = std::make_unique<TCRVLocalSession>(std::move(options));
    handle->Connect();
    FHandle = std::move(handle);
}

void TCRVDatabase::AskForRepair() {
    // Silent mode never offers repair. The handle stays open even if repair is needed.
    if (!FHandle->RepairNeeded() || SilentMode)
        return;
    bool doRepair = false;
    if (OnNeedRepair)
        OnNeedRepair(*this, doRepair);
    if (!doRepair)
        return;
    // Repair runs with the handle closed, and the database is then reconnected with the same
    // options.
    FHandle.reset();
    FRepairMessage.clear();
    RepairDatabase(FRepairMessage);
    OpenHandle();
}

void TCRVDatabase::Close() {
    std::lock_guard lock(FMutex);
    if (!FHandle)
        return;
    // A copy is iterated so the list can change while datasets close.
    const std::vector<TCRVDataSet*> dataSets = FDataSets;
    for (TCRVDataSet* dataSet : dataSets)
        dataSet->Close();
    FDataSets.clear();
    FHandle.reset();
}

void TCRVDatabase::CreateDatabase() {
    std::lock_guard lock(FMutex);
    // Creation is refused while connected. It uses the page, extent and password settings, not the
    // open options.
    if (FHandle)
        throw EDatabaseError("Cannot perform this operation on an open database");
    TCRVDatabaseOptions options;
    options.Password = TCRVPassword{Password, CryptoAlgorithm};
    options.PageSize = PageSize;
    options.PageCountInExtent = PageCountInExtent;
    options.MaxSessionCount = MaxConnections;
    options.FileFactory = FileFactory;
    TCRVDiskDatabaseData(FDatabaseFileName, options).CreateDatabase();
}

void TCRVDatabase::StartTransaction() {
    Handle().StartTransaction();
}

void TCRVDatabase::Commit() {
    Handle().Commit();
}

void TCRVDatabase::Rollback() {
    Handle().Rollback();
}

bool TCRVDatabase::InTransaction() const {
    std::lock_guard lock(FMutex);
    return FHandle && FHandle->InTransaction();
}

TCRVLocalSession& TCRVDatabase::Handle() {
    // Throws when not connected. The returned reference is used after the lock is released.
    std::lock_guard lock(FMutex);
    if (!FHandle)
        throw EDatabaseError("Database is not opened");
    return *FHandle;
}

std::vector<std::string> TCRVDatabase::GetTableNames() {
    TCRVLocalSession& handle = Handle();
    return handle.DatabaseData().GetTablesList();
}

std::vector<TCRVDataSet*> TCRVDatabase::DataSets() {
    std::lock_guard lock(FMutex);
    return FDataSets;
}

void TCRVDatabase::AttachDataSet(TCRVDataSet& dataSet) {
    std::lock_guard lock(FMutex);
    // Attaching the same dataset twice keeps a single entry.
    if (std::find(FDataSets.begin(), FDataSets.end(), &dataSet) == FDataSets.end())
        FDataSets.push_back(&dataSet);
}

void TCRVDatabase::DetachDataSet(TCRVDataSet& dataSet) {
    std::lock_guard lock(FMutex);
    std::erase(FDataSets, &dataSet);
}
