// The database component and its session, the program's way into the engine.
//
//   TCRVSession   a named group of database components, found by DatabaseName.
//   TCRVDatabase  one database file: its name, file name, password and open mode; Open connects
//                 a TCRVLocalSession (the handle) to the process's database object of that file,
//                 Close closes every table component on it first. CreateDatabase makes a new,
//                 empty file.
//
// Questions of opening: a wrong password (native error 30445) asks OnPassword, whose Continue
// set to true retries with the Password it stored; a file that was not closed cleanly asks
// OnNeedRepair (answer false: the database opens as it is; true: RepairDatabase runs, its
// problems are kept in RepairMessage, and the repaired file is opened). With no handler, or in
// SilentMode, the answers are cancel / no.
//
// Repair (RepairDatabase): every table is copied row by row into "<file>.tmp", a new file with
// the source's password, cipher, page size, pages per extent and connection limit; the source is
// only read (see TCRVDiskDatabaseData::RepairMode). Rows whose values cannot be read, or that the
// new file refuses, are named in the message and left out. Only a complete copy, truncated and
// synced, is renamed over the source; a repair that fails, raises or is stopped through
// OnRepairProgress's Continue deletes the ".tmp" file and leaves the source as it was.
//
// Errors without a native code ("Database file '%s' does not exist", "Database open error",
// "DatabaseName property is blank" ...) are raised as EDatabaseError.
//
// Threads: the component's own state is guarded by its mutex, so table components on several
// threads may open it at once; the engine below serialises table operations per database.
#pragma once

#include "CRVCipher/CRVCipher.h"
#include "CRVLocalEngine/CRVLocalSession.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The dataset framework's database error (messages without a native code).
class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCRVDatabase;
class TCRVDataSet;

class TCRVSession {
public:
    explicit TCRVSession(std::string sessionName = "Default") : FSessionName(std::move(sessionName)) {}
    TCRVSession(const TCRVSession&) = delete;
    TCRVSession& operator=(const TCRVSession&) = delete;

    const std::string& SessionName() const { return FSessionName; }
    // The database component of that name (ignoring case), nullptr when none.
    TCRVDatabase* FindDatabase(std::string_view databaseName);
    // Called by database components as they are made and destroyed.
    void AddDatabase(TCRVDatabase& database);
    void RemoveDatabase(TCRVDatabase& database);
    std::recursive_mutex& Mutex() { return FMutex; }

private:
    std::string FSessionName;
    std::recursive_mutex FMutex;
    std::vector<TCRVDatabase*> FDatabases; // GUARDED_BY(FMutex)
};

class TCRVDatabase {
public:
    using TPasswordEvent = std::function<void(TCRVDatabase& sender, bool& Continue)>;
    using TNeedRepairEvent = std::function<void(TCRVDatabase& sender, bool& DoRepair)>;
    using TNotifyEvent = std::function<void(TCRVDatabase& sender)>;
    using TRepairProgressEvent = std::function<void(TCRVDatabase& sender, int percentDone, bool& Continue)>;

    TCRVDatabase() = default;
    explicit TCRVDatabase(TCRVSession& session);
    ~TCRVDatabase();
    TCRVDatabase(const TCRVDatabase&) = delete;
    TCRVDatabase& operator=(const TCRVDatabase&) = delete;

    std::string DatabaseName;
    std::string Password;
    TCRVCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool SilentMode = false;
    std::int32_t MaxConnections = 2;
    // Several processes may use the file at once, each table operation under its table and
    // record locks. A process that opens it single-user holds it alone (the others read only).
    bool MultiUser = false;
    // Attempts and pauses of those locks.
    TCRVTableLockTimings TableLockTimings{};
    std::uint16_t PageSize = 4096;
    std::uint16_t PageCountInExtent = 8;
    TPasswordEvent OnPassword;
    TNeedRepairEvent OnNeedRepair;
    TNotifyEvent BeforeRepair;
    TRepairProgressEvent OnRepairProgress;
    TNotifyEvent AfterRepair;
    // The file layer every open, create and repair of this component goes through.
    TCRVOSFileFactory FileFactory = CRVPosixFileFactory();
    // Set only by the repair for its reading of the source (read-only, exclusive, silent).
    bool RepairMode = false;

    const std::string& DatabaseFileName() const { return FDatabaseFileName; }
    // A different name closes the database first; the same name changes nothing.
    void SetDatabaseFileName(const std::string& fileName);
    TCRVSession* Session() const { return LSession; }

    // Opening an open database does nothing; closing a closed one does nothing.
    void Open();
    void Close();
    bool Connected() const;
    // Creates a new, empty database file with the component's password, page size and pages
    // per extent (the component must be closed; an existing file is refused, 10461 or the
    // file layer's error).
    void CreateDatabase();

    // The repair of the component's file (the component must be closed): true when the file
    // has been replaced by its repaired copy; `message` collects the problems met, one per line
    // ("Terminated by User." when stopped, "Unknown error" for a failure without a text).
    // Errors that stop the repair (20303 too little free space, a source the engine cannot open)
    // are raised after the ".tmp" file is deleted.
    bool RepairDatabase(std::string& message);
    // Copies every table, in table-list order, into the new file `targetFileName` (which must
    // not exist), made with this database's settings. In repair mode the source is read as the
    // repair reads it and row failures only join `message`; otherwise the first failure stops
    // the copy. Progress 0 .. 100 goes to OnRepairProgress (table i of n owns
    // [i*100/n, (i+1)*100/n]). True on success (outside repair mode: only with an empty message).
    bool InternalCopyDatabase(const std::string& targetFileName, std::string& message, bool repairMode);
    // Transactions of the open database (see TCRVLocalSession): the changes between
    // StartTransaction and Commit reach the file together, or not at all after Rollback.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Cuts the free pages off the end of the open database's file.
    void TruncateDatabase();
    // The problems of the repair that the last Open ran (empty when none ran or none were met).
    const std::string& RepairMessage() const { return FRepairMessage; }

    // The handle of the open database (EDatabaseError "Database is not opened" when closed).
    TCRVLocalSession& Handle();
    std::vector<std::string> GetTableNames();
    // Table components using the database; they register as they open and close.
    std::vector<TCRVDataSet*> DataSets();
    void AttachDataSet(TCRVDataSet& dataSet);
    void DetachDataSet(TCRVDataSet& dataSet);

private:
    void OpenHandle();
    void AskForRepair();

    TCRVSession* LSession = nullptr;
    std::string FDatabaseFileName;
    std::string FRepairMessage;
    mutable std::recursive_mutex FMutex;
    std::unique_ptr<TCRVLocalSession> FHandle; // GUARDED_BY(FMutex)
    std::vector<TCRVDataSet*> FDataSets;       // GUARDED_BY(FMutex)
};
