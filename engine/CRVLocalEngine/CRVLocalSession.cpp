/*
 * Connects one session to a shared disk database object and runs its transactions and table
 * opening against it. TCRVLocalSession holds the session state and a shared pointer to the
 * database object, and takes that object's lock around each step. TCRVTableDataList lives on the
 * database object, so every session connected to it shares one table object per table. Connect
 * must come before any transaction or table call. Disconnect rolls back an open transaction and
 * frees the shared table list when the last session leaves.
 */
#include "CRVLocalEngine/CRVLocalSession.h"

#include "CRVExcept/CRVExcept.h"
#include "CRVTypes/CRVText.h"

// --- TCRVTableDataList ---

TCRVTableData& TCRVTableDataList::Acquire(TCRVDiskDatabaseData& database, const std::string& tableName,
                                          bool exclusive) {
    // Table names ignore case, so "Orders" and "ORDERS" share one key, one table object and one
    // cursor count.
    const std::string key = CRVUpperCaseName(tableName);
    auto it = FTables.find(key);
    if (it != FTables.end()) {
        TCRVTableData& table = *it->second;
        // The conflict goes both ways: asking for exclusive use while any cursor has the table
        // open, or asking for any use while a cursor holds it exclusively, raises 20242 and leaves
        // the count unchanged.
        if (exclusive || table.OpenedExclusive)
            CRVRaise(20242, tableName);
        ++table.CursorCount;
        return table;
    }
    // If database.OpenTable or the table object's constructor throws, nothing is added to the map.
    auto table = std::make_unique<TCRVTableData>(database, database.OpenTable(tableName));
    table->CursorCount = 1;
    table->OpenedExclusive = exclusive;
    // The reference is taken before the pointer moves into the map; the object stays owned by the
    // map until the last Release erases it.
    TCRVTableData& ref = *table;
    FTables.emplace(key, std::move(table));
    return ref;
}

// A name with no open table object is ignored.
void TCRVTableDataList::Release(const std::string& tableName) noexcept {
    auto it = FTables.find(CRVUpperCaseName(tableName));
    if (it == FTables.end())
        return;
    // An exclusive table has one cursor, so only the last release can end exclusive use.
    if (--it->second->CursorCount <= 0)
        FTables.erase(it);
}

TCRVTableData* TCRVTableDataList::Find(const std::string& tableName) {
    auto it = FTables.find(CRVUpperCaseName(tableName));
    return it == FTables.end() ? nullptr : it->second.get();
}

void TCRVTableDataList::ReloadAfterRollback(TCRVSessionID sessionID) {
    for (auto& [name, table] : FTables)
        table->ReloadAfterRollback(sessionID);
}

// --- TCRVLocalSession ---

TCRVLocalSession::TCRVLocalSession(TCRVLocalSessionOptions options) : FOptions(std::move(options)) {}

TCRVLocalSession::~TCRVLocalSession() {
    Disconnect();
}

// Connecting an already connected handle does nothing.
void TCRVLocalSession::Connect() {
    if (FDatabaseData)
        return;
    TCRVDatabaseOptions options;
    options.Password = FOptions.Password;
    options.ReadOnly = FOptions.ReadOnly;
    options.MaxSessionCount = FOptions.MaxSessionCount;
    options.FileFactory = FOptions.FileFactory;
    options.TableLockTimings = FOptions.TableLockTimings;
    auto data = CRVAcquireDiskDatabaseData(FOptions.DatabaseFileName, options);
    TCRVDatabaseLock lock(*data);
    // Once another session has opened an encrypted file, its password is fixed, and a differing
    // one raises 20298.
    if (data->IsOpened() && data->Encrypted() && data->Password().Password != FOptions.Password.Password)
        CRVRaise(20298);
    FSession = TCRVDiskSession{};
    FSession.Exclusive = FOptions.Exclusive;
    FSession.MultiUser = FOptions.MultiUser;
    bool repairNeeded = false;
    // ConnectSession fills in FSession, its session id among them, and reports whether the file
    // needs repair.
    data->ConnectSession(FSession, repairNeeded);
    FSession.RepairNeeded = repairNeeded;
    data->RepairMode = FOptions.RepairMode;
    // FDatabaseData is set only here, so a throw anywhere above leaves Connected() false and drops
    // this handle's reference to the database object.
    FDatabaseData = std::move(data);
}

void TCRVLocalSession::Disconnect() noexcept {
    if (!FDatabaseData)
        return;
    // The rollback runs while FDatabaseData is still set, because Rollback reaches the database
    // object through DatabaseData.
    if (FSession.InTransaction) {
        try {
            Rollback();
        } catch (...) {
            // The changes go with the session whatever the outcome.
        }
    }
    // Moving the pointer out makes Connected() false from here on, even if the steps below throw.
    auto data = std::move(FDatabaseData);
    TCRVDatabaseLock lock(*data);
    try {
        // When this is the last session, the shared table list is freed before the session is
        // disconnected.
        if (data->SessionCount() <= 1 && data->TableDataList)
            data->TableDataList.reset();
        data->DisconnectSession(FSession);
    } catch (...) {
        // The file is closed by the database object whatever the outcome.
    }
}

bool TCRVLocalSession::ReadOnly() const {
    return FOptions.ReadOnly || (FDatabaseData && FDatabaseData->ReadOnly());
}

bool TCRVLocalSession::HeldByAnotherProcess() const {
    return FDatabaseData && !FDatabaseData->MultiUser() && !FDatabaseData->SingleUserConnected();
}

TCRVDiskDatabaseData& TCRVLocalSession::DatabaseData() {
    if (!FDatabaseData)
        CRVRaise(30399);
    return *FDatabaseData;
}

// The list is created on first use and kept on the database object, so every session connected to
// it sees the same table objects.
TCRVTableDataList& TCRVLocalSession::Tables() {
    TCRVDiskDatabaseData& data = DatabaseData();
    if (!data.TableDataList)
        data.TableDataList = std::make_shared<TCRVTableDataList>();
    return *data.TableDataList;
}

void TCRVLocalSession::StartTransaction() {
    TCRVDatabaseLock lock(DatabaseData());
    if (FSession.InTransaction)
        CRVRaise(20182, "StartTransaction");
    FSession.InTransaction = true;
    FSession.TransactionBroken = false;
}

void TCRVLocalSession::Commit(bool doFlushBuffers) {
    TCRVDiskDatabaseData& data = DatabaseData();
    TCRVDatabaseLock lock(data);
    if (!FSession.InTransaction)
        return;
    // A broken transaction is never committed: it is rolled back first and then 20233 is raised,
    // so Commit returns with no transaction open.
    if (FSession.TransactionBroken) {
        Rollback();
        CRVRaise(20233);
    }
    data.Commit(FSession.SessionID, doFlushBuffers);
    FSession.InTransaction = false;
}

void TCRVLocalSession::Rollback() {
    TCRVDiskDatabaseData& data = DatabaseData();
    TCRVDatabaseLock lock(data);
    if (!FSession.InTransaction)
        return;
    // If the rollback throws, the session still leaves its transaction, TransactionBroken keeps
    // its value, and the error is passed on.
    try {
        data.Rollback(FSession.SessionID);
    } catch (...) {
        FSession.InTransaction = false;
        throw;
    }
    FSession.InTransaction = false;
    FSession.TransactionBroken = false;
    // Each open table object reloads its counters after the rollback and bumps its indexes'
    // TableState.
    if (data.TableDataList)
        data.TableDataList->ReloadAfterRollback(FSession.SessionID);
}

TCRVTableData& TCRVLocalSession::OpenTable(const std::string& tableName, bool exclusive) {
    // DatabaseData raises 30399 on a disconnected handle before Tables can create a list.
    TCRVDatabaseLock lock(DatabaseData());
    return Tables().Acquire(*FDatabaseData, tableName, exclusive);
}

void TCRVLocalSession::CloseTable(const std::string& tableName) noexcept {
    // Closing after Disconnect does nothing instead of raising.
    if (!FDatabaseData)
        return;
    TCRVDatabaseLock lock(*FDatabaseData);
    if (FDatabaseData->TableDataList)
        FDatabaseData->TableDataList->Release(tableName);
}

TCRVTableData* TCRVLocalSession::FindOpenTable(const std::string& tableName) {
    TCRVDatabaseLock lock(DatabaseData());
    return Tables().Find(tableName);
}
