// TCRVLocalSession: the database handle a database component holds while it is open. It
// connects one session to the process's database object of its file (created on demand
// through the process-wide list) and opens and closes the shared table objects for its cursors.
//
// TCRVTableDataList: the open table objects of one database object, by table name (ignoring
// case), each with the number of cursors that use it. A table object is created when the first
// cursor opens the table and freed when the last one closes it.
//
// Threads: a handle serves one database component; the table-object list and every table
// operation run under the database object's lock.
#pragma once

#include "CRVBase/CRVBaseFieldManager.h"
#include "CRVDiskEngine/CRVDiskDatabaseData.h"
#include "CRVLocalEngine/CRVTableData.h"

#include <map>
#include <memory>
#include <string>

class TCRVTableDataList {
public:
    // The table object of that table with one more cursor; 20242 when exclusive use is asked
    // for (or held) while other cursors have it open, 30396 when the table list lacks the name.
    TCRVTableData& Acquire(TCRVDiskDatabaseData& database, const std::string& tableName, bool exclusive);
    // One cursor fewer; the last one frees the table object.
    void Release(const std::string& tableName) noexcept;
    // The table object when it is open, else nullptr.
    TCRVTableData* Find(const std::string& tableName);
    // Every open table object, after a rollback.
    void ReloadAfterRollback(TCRVSessionID sessionID);

private:
    std::map<std::string, std::unique_ptr<TCRVTableData>> FTables; // by upper-cased name
};

struct TCRVLocalSessionOptions {
    std::string DatabaseName{};
    std::string DatabaseFileName{};
    TCRVPassword Password{};
    bool ReadOnly = false;
    bool Exclusive = false;
    bool MultiUser = false;
    std::int32_t MaxSessionCount = 2;
    TCRVTableLockTimings TableLockTimings{};
    TCRVOSFileFactory FileFactory = CRVPosixFileFactory();
    // Opened by the repair (TCRVDiskDatabaseData::RepairMode); needs ReadOnly and Exclusive.
    bool RepairMode = false;
};

class TCRVLocalSession : public TCRVAutoincSession {
public:
    explicit TCRVLocalSession(TCRVLocalSessionOptions options);
    ~TCRVLocalSession() override;
    TCRVLocalSession(const TCRVLocalSession&) = delete;
    TCRVLocalSession& operator=(const TCRVLocalSession&) = delete;

    // Connects to the database object of the file (one step of the database component's open):
    // 30445 for a wrong password, 20298 when the file is already open with another password.
    void Connect();
    void Disconnect() noexcept;
    bool Connected() const { return FDatabaseData != nullptr; }

    const TCRVLocalSessionOptions& Options() const { return FOptions; }
    TCRVSessionID SessionID() const { return FSession.SessionID; }
    bool RepairNeeded() const { return FSession.RepairNeeded; }
    bool ReadOnly() const;
    // True when another process holds the database: this single-user connection found the
    // session slots taken, and the engine admitted it read-only. A file that is read-only for
    // this process alone (its modes, its file system) is not this.
    bool HeldByAnotherProcess() const;
    // Transactions: the changes made in one stay this session's own until Commit applies them
    // all at once (in a multi-user database under RW locks of the changed tables) or Rollback
    // drops them. A change that fails inside a transaction drops the transaction's changes
    // with its own: the cursor then rolls the transaction back before it reports the failure.
    bool InTransaction() const { return FSession.InTransaction; }
    bool TransactionBroken() const { return FSession.TransactionBroken; }
    // 20182 "Cannot perform 'StartTransaction' ..." when one is open already.
    void StartTransaction();
    // 20233 when the changed tables cannot be locked (nothing is applied; the transaction
    // stays open). Outside a transaction it does nothing.
    void Commit(bool doFlushBuffers = false);
    void Rollback();
    TCRVDiskDatabaseData& DatabaseData();

    TCRVTableData& OpenTable(const std::string& tableName, bool exclusive);
    void CloseTable(const std::string& tableName) noexcept;
    // The table object when some cursor has it open.
    TCRVTableData* FindOpenTable(const std::string& tableName);

    // TCRVAutoincSession
    bool IsMultiUser() const override { return FSession.MultiUser; }
    void SetLastAutoinc(std::int32_t tableID, std::int32_t fieldNo, std::int64_t value) override {
        FAutoinc.SetLastAutoinc(tableID, fieldNo, value);
    }
    std::optional<std::int64_t> FindLastAutoinc(std::int32_t tableID, std::int32_t fieldNo) const override {
        return FAutoinc.FindLastAutoinc(tableID, fieldNo);
    }

private:
    TCRVTableDataList& Tables();

    TCRVLocalSessionOptions FOptions;
    TCRVDiskSession FSession;
    std::shared_ptr<TCRVDiskDatabaseData> FDatabaseData;
    TCRVSessionAutoincValues FAutoinc;
};
