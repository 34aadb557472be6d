/*
 * Implements the integrity database over the engine's session, database and table objects. One
 * database and four long-lived tables are built together, and the record, find, count and scan
 * methods move a table's cursor and index to read or write one row at a time. File rows go through
 * the fact table of TFileFacts, so storing and loading follow its order; registry rows are written
 * field by field. Date-times cross the engine as day counts converted by toDbTime and fromDbTime.
 */
#include "integrity/TIntegrityDatabase.h"

#include "base/TProgressView.h"

#include <QFile>

#include <cmath>

double toDbTime(const QDateTime& local) {
    const QDate d = local.date();
    const QTime t = local.time();
    // Takes the fields of the local time as given; no time zone conversion is done before
    // encoding.
    return CRVEncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

QDateTime fromDbTime(double value) {
    // The whole part counts days (negative before 1899-12-30); the fraction is the time of day,
    // whatever the sign.
    const double days = std::trunc(value);
    // Example: -1.25 gives days -1 and a fraction of 0.25, so 1899-12-29 at 06:00; 46000.5 gives
    // day 46000 at 12:00. Rounding to whole milliseconds absorbs the double's error.
    const auto ms = static_cast<qint64>(std::llround(std::fabs(value - days) * 86400000.0));
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    return QDateTime(date, QTime(0, 0)).addMSecs(ms);
}

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString text(const TCRVField& field) {
    return QString::fromStdString(field.AsString());
}

// Appends one row of `table`: `fill` sets its fields, the post keeps it. A row that cannot be
// posted is cancelled, so it is not kept and the next one starts clean; the error goes on.
template <class TFill> void appendrow(TCRVTable& table, TFill&& fill) {
    try {
        table.Append();
        fill();
        table.Post();
    } catch (...) {
        // Cancel runs only when the table is still in insert state.
        if (table.State() == TCRVDataSetState::dsInsert)
            table.Cancel();
        throw;
    }
}

} // namespace

TIntegrityDatabase::TIntegrityDatabase()
    : FDatabase(FSession), FInfo(FDatabase, "info"), FFiles(FDatabase, "files"),
      FRegKeys(FDatabase, "regkeys"), FRegValues(FDatabase, "regvalues") {
    FDatabase.DatabaseName = "Tessora";
    FDatabase.Password = kPassword;
    FDatabase.Exclusive = false;
    FDatabase.MaxConnections = 2;
    FInfo.SetIndexName("index");
    FFiles.SetIndexName("index");
    // regkeys gets no index here; findKey selects "1key" on first use.
    FRegValues.SetIndexName("index");
}

TIntegrityDatabase::~TIntegrityDatabase() {
    // Any exception is swallowed, since a destructor that throws would end the program.
    try {
        close();
    } catch (...) {
        // closing at the end of the program has no one left to tell
    }
}

void TIntegrityDatabase::setFileName(const QString& path) {
    FDatabase.SetDatabaseFileName(QFile::encodeName(path).toStdString());
}

QString TIntegrityDatabase::fileName() const {
    return QFile::decodeName(QByteArray::fromStdString(FDatabase.DatabaseFileName()));
}

void TIntegrityDatabase::open() {
    FDatabase.Open();
}

void TIntegrityDatabase::close() {
    closeTables();
    FDatabase.Close();
}

bool TIntegrityDatabase::connected() const {
    return FDatabase.Connected();
}

bool TIntegrityDatabase::inUseElsewhere() {
    // Connected is checked first, so the handle is only queried while the database is open; a
    // closed database reports false.
    return FDatabase.Connected() && FDatabase.Handle().HeldByAnotherProcess();
}

bool TIntegrityDatabase::readOnlyFile() {
    return FDatabase.Connected() && FDatabase.Handle().ReadOnly() &&
           !FDatabase.Handle().HeldByAnotherProcess();
}

void TIntegrityDatabase::openTables() {
    for (TCRVTable* t : {&FInfo, &FFiles, &FRegKeys, &FRegValues})
        t->Open();
}

void TIntegrityDatabase::closeTables() {
    for (TCRVTable* t : {&FInfo, &FFiles, &FRegKeys, &FRegValues})
        t->Close();
}

std::pair<int, int> TIntegrityDatabase::readSchemaVersion() {
    try {
        // A local table object opened read-only and closed again, so the schema table never stays
        // open next to the four others.
        TCRVTable schema(FDatabase, "schema");
        schema.ReadOnly = true;
        schema.SetIndexName("index");
        schema.Open();
        const std::pair<int, int> version{schema.FieldByName("major").AsInteger(),
                                          schema.FieldByName("minor").AsInteger()};
        schema.Close();
        return version;
    } catch (const std::exception&) {
        // Any standard exception, as when the table or row cannot be read, turns into {0, 0},
        // which checkschema treats as a mismatch.
        return {0, 0};
    }
}

void TIntegrityDatabase::getdbinfo(double& c, double& v) {
    FInfo.First();
    c = FInfo.FieldByName("created").AsDateTime();
    v = FInfo.FieldByName("verify").AsDateTime();
}

void TIntegrityDatabase::setdbinfo(const char* field, double value) {
    FInfo.First();
    FInfo.Edit(); // on an empty table this begins the one row
    FInfo.FieldByName(field).SetAsDateTime(value);
    FInfo.Post();
}

void TIntegrityDatabase::setdbinfo_created(double c) {
    setdbinfo("created", c);
}

void TIntegrityDatabase::setdbinfo_verify(double v) {
    setdbinfo("verify", v);
}

void TIntegrityDatabase::compactExecute(TProgressView& progress) {
    // Tables are closed before emptying, regvalues first; the emptying then runs in a different
    // order, regkeys first.
    for (TCRVTable* t : {&FRegValues, &FRegKeys, &FFiles, &FInfo})
        t->Close();
    try {
        progress.setProgressRange(0, 4);
        int stage = 0;
        for (TCRVTable* t : {&FRegKeys, &FRegValues, &FFiles, &FInfo}) {
            t->EmptyTable();
            ++stage;
            // stage counts 1 to 4 against the range 0 to 4, so after regvalues the panel shows
            // "Stage (2/4)" and the bar is half full.
            progress.setTimeLeft(QStringLiteral("Stage (%1/4)").arg(stage));
            progress.setProgress(stage);
        }
    } catch (...) {
        // The tables are opened again, so the caller can still clear the snapshot's stamp.
        try {
            for (TCRVTable* t : {&FRegValues, &FRegKeys, &FFiles, &FInfo})
                t->Open();
        } catch (...) {
            // the emptying's own error is the one to tell
        }
        // Rethrows the emptying's error unchanged after the best-effort reopen; the progress shown
        // stays at the last finished stage.
        throw;
    }
    for (TCRVTable* t : {&FRegValues, &FRegKeys, &FFiles, &FInfo})
        t->Open();
}

void TIntegrityDatabase::recordFile(const TFileRecord& r) {
    appendrow(FFiles, [&] {
        // The key is set first, then every fact in table order, each through its own store
        // function.
        FFiles.FieldByName(kFileKeyField).SetAsString(utf8(r.fnhash));
        for (const TFileFact& fact : fileFacts())
            fact.store(FFiles.FieldByName(fact.field), r);
    });
}

std::optional<TFileRecord> TIntegrityDatabase::findFile(const QString& fnhash) {
    FFiles.SetKey();
    FFiles.FieldByName(kFileKeyField).SetAsString(utf8(fnhash));
    // Searches on the "index" set in the constructor; the cursor stays on the found row, whose
    // fields are then loaded.
    if (!FFiles.GotoKey())
        return std::nullopt;
    TFileRecord r;
    r.fnhash = fnhash;
    for (const TFileFact& fact : fileFacts())
        fact.load(FFiles.FieldByName(fact.field), r);
    return r;
}

qint64 TIntegrityDatabase::countFilesNotIn(const std::unordered_set<std::string>& found) {
    qint64 missing = 0;
    // Walks the whole files table, moving its cursor; an empty set counts every row and an empty
    // table gives 0.
    for (FFiles.First(); !FFiles.Eof(); FFiles.Next()) {
        if (!found.count(FFiles.FieldByName(kFileKeyField).AsString()))
            ++missing;
    }
    return missing;
}

void TIntegrityDatabase::recordKey(const QString& hkey, const QString& keyhash) {
    appendrow(FRegKeys, [&] {
        FRegKeys.FieldByName("hkey").SetAsString(utf8(hkey));
        FRegKeys.FieldByName("keyhash").SetAsString(utf8(keyhash));
    });
}

std::optional<QString> TIntegrityDatabase::findKey(const QString& keyhash) {
    // The index is switched only when it differs, so repeated lookups do not set it again.
    if (FRegKeys.IndexName() != "1key")
        FRegKeys.SetIndexName("1key");
    FRegKeys.SetKey();
    FRegKeys.FieldByName("keyhash").SetAsString(utf8(keyhash));
    if (!FRegKeys.GotoKey())
        return std::nullopt;
    return text(FRegKeys.FieldByName("hkey"));
}

void TIntegrityDatabase::recordValue(const QString& hkey, const QString& keyhash, const QString& value,
                                     const QString& valuehash, const QString& data, const QString& datahash) {
    appendrow(FRegValues, [&] {
        FRegValues.FieldByName("hkey").SetAsString(utf8(hkey));
        FRegValues.FieldByName("keyhash").SetAsString(utf8(keyhash));
        FRegValues.FieldByName("value").SetAsString(utf8(value));
        FRegValues.FieldByName("valuehash").SetAsString(utf8(valuehash));
        FRegValues.FieldByName("data").SetAsString(utf8(data));
        FRegValues.FieldByName("datahash").SetAsString(utf8(datahash));
    });
}

std::optional<TValueRecord> TIntegrityDatabase::findValue(const QString& keyhash) {
    // Makes sure the keyhash search runs on "index" whatever index regvalues has at the time.
    if (FRegValues.IndexName() != "index")
        FRegValues.SetIndexName("index");
    FRegValues.SetKey();
    FRegValues.FieldByName("keyhash").SetAsString(utf8(keyhash));
    if (!FRegValues.GotoKey())
        return std::nullopt;
    return TValueRecord{text(FRegValues.FieldByName("datahash")), text(FRegValues.FieldByName("data")),
                        text(FRegValues.FieldByName("value")), text(FRegValues.FieldByName("valuehash"))};
}

namespace {

// Walks table in the order its rows were written, then puts back the index it had.
template <typename F> void scanrecorded(TCRVTable& table, F&& visit) {
    const std::string index = table.IndexName();
    // An empty index name walks rows in recorded order; the old name is restored on both the
    // normal and the exception path.
    table.SetIndexName("");
    try {
        for (table.First(); !table.Eof(); table.Next())
            visit();
    } catch (...) {
        table.SetIndexName(index);
        throw;
    }
    table.SetIndexName(index);
}

} // namespace

std::int64_t TIntegrityDatabase::countKeys(const QString& hkey) {
    const std::string wanted = utf8(hkey);
    std::int64_t count = 0;
    // The comparison's bool adds 0 or 1, so count is the number of matching rows.
    scanrecorded(FRegKeys, [&] { count += FRegKeys.FieldByName("hkey").AsString() == wanted; });
    return count;
}

void TIntegrityDatabase::forEachValueName(
    const QString& hkey, const std::function<void(const QString& keyhash, const QString& name)>& visit) {
    const std::string wanted = utf8(hkey);
    // visit runs while the cursor is mid-walk and the index is cleared, which is why it must not
    // touch the tables.
    scanrecorded(FRegValues, [&] {
        if (FRegValues.FieldByName("hkey").AsString() == wanted)
            visit(text(FRegValues.FieldByName("keyhash")), text(FRegValues.FieldByName("value")));
    });
}
