// The integrity database: the database file "tessora.crv" and its five tables, and every
// operation the program performs on them.
//
//   TABLE      KEY (index)          ROWS
//   files      fnhash ("index")     one per recorded file: fnhash, filedt, filesize, filesigned, hash
//   regkeys    keyhash ("1key")     one per recorded key: hkey, keyhash
//   regvalues  keyhash ("index")    one per recorded value: hkey, keyhash, value, valuehash, data, datahash
//   info       ("index")            one row once a snapshot began: created, verify
//   schema     ("index")            one row: major, minor (3.2 for these tables)
//
// Every key is a name hash: 32 upper-case hexadecimal digits. The tables come with the file
// (the template "tessora1.crv"); the program never creates them, it opens, copies and empties.
//
// Lifetime: open() connects the database at fileName(); openTables() opens info, files, regkeys
// and regvalues, which stay open until closeTables() or close() (emptying closes and reopens
// them). Threads: one thread at a time (a stage's worker, or the main thread between stages).
// Errors are the engine's exceptions (ECRVException, ECRVEngineError, EDatabaseError).
#pragma once

#include "integrity/TDatabasePassword.h"
#include "integrity/TFileFacts.h"

#include "CRVMain/CRVDatabase.h"
#include "CRVMain/CRVTable.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

class TProgressView;

// A moment as the tables keep it: local date-time as days since 1899-12-30 to the millisecond.
double toDbTime(const QDateTime& local);
QDateTime fromDbTime(double value);

struct TValueRecord {
    QString datahash;
    QString data;
    QString value;     // the value's name (empty: the default value)
    QString valuehash; // getfnhash of value
};

class TIntegrityDatabase {
public:
    static inline const char* const kPassword = tessora::integrity::kDatabasePassword;
    static constexpr int mymaj = 3;
    static constexpr int mymin = 2;

    TIntegrityDatabase();
    ~TIntegrityDatabase();
    TIntegrityDatabase(const TIntegrityDatabase&) = delete;
    TIntegrityDatabase& operator=(const TIntegrityDatabase&) = delete;

    // A new name closes the database first.
    void setFileName(const QString& path);
    QString fileName() const;
    // Opens the database file (throws when it is missing, no database, damaged or the password
    // does not match).
    void open();
    // Closes the tables, then the database; the file is no longer held.
    void close();
    bool connected() const;
    // The engine admits one process at a time to a database: a second one gets the file
    // read-only. True when that happened to this process (another Tessora process holds the
    // database), as the engine's admission tells it, whatever the file's modes.
    bool inUseElsewhere();
    // True when the database is open read-only though no other process holds it: the file
    // cannot be written by this process (its modes, its owner, a read-only file system).
    bool readOnlyFile();
    void openTables();
    void closeTables();

    // The schema row's numbers; {0, 0} when the table or its row cannot be read.
    std::pair<int, int> readSchemaVersion();

    // The two time stamps of info's first row; 0 for an empty field or no row.
    void getdbinfo(double& c, double& v);
    void setdbinfo_created(double c);
    void setdbinfo_verify(double v);

    // Empties regkeys, regvalues, files and info (definitions kept), reporting the four stages on
    // the panel: closes the four tables, empties, reopens them. An error while emptying is passed
    // on once the tables are open again (as far as they can be).
    void compactExecute(TProgressView& progress);

    void recordFile(const TFileRecord& record);
    std::optional<TFileRecord> findFile(const QString& fnhash);
    // The recorded files whose name hash is not among found.
    qint64 countFilesNotIn(const std::unordered_set<std::string>& found);
    void recordKey(const QString& hkey, const QString& keyhash);
    // The hive name of the key stored under keyhash.
    std::optional<QString> findKey(const QString& keyhash);
    void recordValue(const QString& hkey, const QString& keyhash, const QString& value,
                     const QString& valuehash, const QString& data, const QString& datahash);
    std::optional<TValueRecord> findValue(const QString& keyhash);
    // The number of keys recorded for the hive hkey (one pass over regkeys).
    std::int64_t countKeys(const QString& hkey);
    // Calls visit with the key hash and the name of every value recorded for the hive hkey, in
    // the order they were recorded (one pass over regvalues). visit must not use the tables.
    void forEachValueName(const QString& hkey,
                          const std::function<void(const QString& keyhash, const QString& name)>& visit);

    TCRVDatabase& database() { return FDatabase; }
    TCRVTable& files() { return FFiles; }
    TCRVTable& regkeys() { return FRegKeys; }
    TCRVTable& regvalues() { return FRegValues; }
    TCRVTable& info() { return FInfo; }

private:
    void setdbinfo(const char* field, double value);

    TCRVSession FSession;
    TCRVDatabase FDatabase;
    TCRVTable FInfo;
    TCRVTable FFiles;
    TCRVTable FRegKeys;
    TCRVTable FRegValues;
};
