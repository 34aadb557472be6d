// The engine against SQLite on rows shaped like the integrity database's "files" table:
//   fnhash STRING(32) (32 upper-case hexadecimal digits), filedt DATETIME, filesize LARGEINT,
//   filesigned BOOLEAN, hash STRING(64); index "index" on fnhash.
// Three stores, each in a file of its own in the temporary folder (or --dir): the engine without a
// password, the engine with the program's password (Rijndael_128 enciphered pages), and SQLite.
// Each gets N appends, one Post per row (every Post is applied to the file when it returns, no
// fsync; SQLite in autocommit with synchronous=OFF, the same promise), then N exact look-ups by
// fnhash through the index, first in insertion order, then in a random order. Every look-up is
// checked against the row it must find. Last, the N rows go into a second table in transactions
// of B rows (--batch, default 1000; SQLite: BEGIN ... COMMIT).
//
//   build/<dir>/bench/engine_vs_sqlite_bench [--rows=N] [--runs=R] [--batch=B] [--dir=DIR]
//                                            [--only=plain|cipher|sqlite]
// N defaults to 100000. Prints rows per second of each store and the ratios engine / SQLite, by wall
// time and by the process's CPU time (user + system; on a shared machine the steadier of the two).
// --runs=R runs the three stores R times, in turn, and prints the median of each figure.
#include "CRVMain/CRVTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* KProgramPassword = "805lamprey947";

struct TFileRow {
    std::string FnHash;
    double FileDt;
    std::int64_t FileSize;
    bool FileSigned;
    std::string Hash;
};

std::string Hex(std::mt19937_64& rng, std::size_t digits) {
    std::string text(digits, '0');
    for (char& c : text)
        c = "0123456789ABCDEF"[rng() % 16];
    return text;
}

std::vector<TFileRow> MakeRows(std::size_t n) {
    std::mt19937_64 rng(20261211);
    std::vector<TFileRow> rows(n);
    for (auto& row : rows) {
        row.FnHash = Hex(rng, 32);
        row.FileDt = CRVEncodeDateTime(2000 + static_cast<int>(rng() % 26), 1 + static_cast<int>(rng() % 12),
                                       1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                                       static_cast<int>(rng() % 60), static_cast<int>(rng() % 60),
                                       static_cast<int>(rng() % 1000));
        row.FileSize = static_cast<std::int64_t>(rng() % (std::uint64_t{1} << 40));
        row.FileSigned = rng() % 4 == 0;
        row.Hash = Hex(rng, 64);
    }
    return rows;
}

// Rows per second of wall time and of the process's CPU time.
struct TRate {
    double Wall = 0;
    double Cpu = 0;
};

struct TTimings {
    TRate Append;
    TRate AppendBatched;
    TRate LookupInOrder;
    TRate LookupRandom;
};

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TRate RowsPerSecond(std::size_t n, const std::function<void()>& work) {
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = CpuSeconds() - cpuStart;
    const auto rows = static_cast<double>(n);
    return {rows / took.count(), cpu > 0 ? rows / cpu : 0};
}

// Every row looked up once in insertion order, then once in `randomOrder`.
void TimeLookUps(const std::vector<TFileRow>& rows, const std::vector<std::size_t>& randomOrder,
                 const std::function<void(const TFileRow&)>& lookUp, TTimings& timings) {
    timings.LookupInOrder = RowsPerSecond(rows.size(), [&] {
        for (const auto& row : rows)
            lookUp(row);
    });
    timings.LookupRandom = RowsPerSecond(rows.size(), [&] {
        for (std::size_t i : randomOrder)
            lookUp(rows[i]);
    });
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// A file removed when the run ends.
struct TScratchFile {
    explicit TScratchFile(std::filesystem::path path) : Path(std::move(path)) { Remove(); }
    ~TScratchFile() { Remove(); }
    void Remove() const {
        std::error_code ec;
        std::filesystem::remove(Path, ec);
        std::filesystem::remove(Path.string() + "-journal", ec);
    }
    std::filesystem::path Path;
};

// The "files" table's shape, under `name`, created and opened on its index.
void CreateFilesTable(TCRVTable& table) {
    using A = TCRVAdvancedFieldType;
    table.FieldDefs = {{.Name = "fnhash", .Type = A::aftString, .Size = 32},
                       {.Name = "filedt", .Type = A::aftDateTime},
                       {.Name = "filesize", .Type = A::aftLargeint},
                       {.Name = "filesigned", .Type = A::aftBoolean},
                       {.Name = "hash", .Type = A::aftString, .Size = 64}};
    table.IndexDefs = {{.Name = "index", .Columns = {{.FieldName = "fnhash"}}}};
    table.CreateTable();
    table.SetIndexName("index");
    table.Open();
}

// Every row appended, one Post each; with `batch` > 0 the posts run in transactions of that many
// rows (the last one shorter), else each Post is applied on its own.
void AppendRows(TCRVDatabase& database, TCRVTable& table, const std::vector<TFileRow>& rows,
                std::size_t batch) {
    TCRVField& fnhash = table.FieldByName("fnhash");
    TCRVField& filedt = table.FieldByName("filedt");
    TCRVField& filesize = table.FieldByName("filesize");
    TCRVField& filesigned = table.FieldByName("filesigned");
    TCRVField& hash = table.FieldByName("hash");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (batch > 0 && i % batch == 0)
            database.StartTransaction();
        const TFileRow& row = rows[i];
        table.Append();
        fnhash.SetAsString(row.FnHash);
        filedt.SetAsDateTime(row.FileDt);
        filesize.SetAsLargeInt(row.FileSize);
        filesigned.SetAsBoolean(row.FileSigned);
        hash.SetAsString(row.Hash);
        table.Post();
        if (batch > 0 && (i + 1 == rows.size() || (i + 1) % batch == 0))
            database.Commit();
    }
    if (table.RecordCount() != static_cast<std::int64_t>(rows.size()))
        Fail("engine: row count after the appends is wrong");
}

TTimings RunEngine(const std::vector<TFileRow>& rows, const std::vector<std::size_t>& randomOrder,
                   const std::filesystem::path& path, const std::string& password, std::size_t batch) {
    TScratchFile file(path);
    TCRVDatabase database;
    database.SetDatabaseFileName(path.string());
    database.Password = password;
    database.CreateDatabase();

    TCRVTable table(database, "files");
    CreateFilesTable(table);
    TTimings timings;
    timings.Append = RowsPerSecond(rows.size(), [&] { AppendRows(database, table, rows, 0); });

    TCRVField& fnhash = table.FieldByName("fnhash");
    TCRVField& filedt = table.FieldByName("filedt");
    TCRVField& filesize = table.FieldByName("filesize");
    auto lookUp = [&](const TFileRow& row) {
        table.SetKey();
        fnhash.SetAsString(row.FnHash);
        if (!table.GotoKey() || filesize.AsLargeInt() != row.FileSize || filedt.AsDateTime() != row.FileDt)
            Fail("engine: look-up of " + row.FnHash + " did not find its row");
    };
    TimeLookUps(rows, randomOrder, lookUp, timings);
    table.Close();

    TCRVTable batched(database, "files_batched");
    CreateFilesTable(batched);
    timings.AppendBatched = RowsPerSecond(rows.size(), [&] { AppendRows(database, batched, rows, batch); });
    batched.Close();
    database.Close();
    return timings;
}

// RAII over the few SQLite handles the run needs.
struct TSqliteDb {
    explicit TSqliteDb(const std::string& path) {
        if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK)
            Fail("sqlite: cannot open " + path);
    }
    ~TSqliteDb() { sqlite3_close(Db); }
    void Exec(const char* sql) const {
        if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(std::string("sqlite: ") + sqlite3_errmsg(Db));
    }
    sqlite3* Db = nullptr;
};

struct TSqliteStatement {
    TSqliteStatement(const TSqliteDb& db, const char* sql) {
        if (sqlite3_prepare_v2(db.Db, sql, -1, &Stmt, nullptr) != SQLITE_OK)
            Fail(std::string("sqlite: ") + sqlite3_errmsg(db.Db));
    }
    ~TSqliteStatement() { sqlite3_finalize(Stmt); }
    sqlite3_stmt* Stmt = nullptr;
};

TTimings RunSqlite(const std::vector<TFileRow>& rows, const std::vector<std::size_t>& randomOrder,
                   const std::filesystem::path& path, std::size_t batch) {
    TScratchFile file(path);
    TTimings timings;
    TSqliteDb db(path.string());
    db.Exec("PRAGMA synchronous=OFF");
    auto createTable = [&](const std::string& name) {
        db.Exec(("CREATE TABLE " + name +
                 " (fnhash VARCHAR(32), filedt REAL, filesize INTEGER, filesigned INTEGER, hash VARCHAR(64))")
                    .c_str());
        db.Exec(("CREATE INDEX \"" + name + "_index\" ON " + name + " (fnhash)").c_str());
    };
    // With `perCommit` > 0 the inserts run in transactions of that many rows, else in autocommit.
    auto appendRows = [&](const std::string& name, std::size_t perCommit) {
        TSqliteStatement insert(db, ("INSERT INTO " + name + " VALUES (?, ?, ?, ?, ?)").c_str());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (perCommit > 0 && i % perCommit == 0)
                db.Exec("BEGIN");
            const TFileRow& row = rows[i];
            sqlite3_bind_text(insert.Stmt, 1, row.FnHash.data(), static_cast<int>(row.FnHash.size()),
                              SQLITE_STATIC);
            sqlite3_bind_double(insert.Stmt, 2, row.FileDt);
            sqlite3_bind_int64(insert.Stmt, 3, row.FileSize);
            sqlite3_bind_int(insert.Stmt, 4, row.FileSigned ? 1 : 0);
            sqlite3_bind_text(insert.Stmt, 5, row.Hash.data(), static_cast<int>(row.Hash.size()),
                              SQLITE_STATIC);
            if (sqlite3_step(insert.Stmt) != SQLITE_DONE)
                Fail(std::string("sqlite: ") + sqlite3_errmsg(db.Db));
            sqlite3_reset(insert.Stmt);
            if (perCommit > 0 && (i + 1 == rows.size() || (i + 1) % perCommit == 0))
                db.Exec("COMMIT");
        }
    };
    createTable("files");
    timings.Append = RowsPerSecond(rows.size(), [&] { appendRows("files", 0); });
    TSqliteStatement select(db, "SELECT filedt, filesize, filesigned, hash FROM files WHERE fnhash = ? "
                                "ORDER BY rowid LIMIT 1");
    auto lookUp = [&](const TFileRow& row) {
        sqlite3_bind_text(select.Stmt, 1, row.FnHash.data(), static_cast<int>(row.FnHash.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(select.Stmt) != SQLITE_ROW || sqlite3_column_int64(select.Stmt, 1) != row.FileSize ||
            sqlite3_column_double(select.Stmt, 0) != row.FileDt)
            Fail("sqlite: look-up of " + row.FnHash + " did not find its row");
        sqlite3_reset(select.Stmt);
    };
    TimeLookUps(rows, randomOrder, lookUp, timings);
    createTable("files_batched");
    timings.AppendBatched = RowsPerSecond(rows.size(), [&] { appendRows("files_batched", batch); });
    return timings;
}

struct TOptions {
    std::size_t Rows = 100000;
    std::size_t Runs = 1;
    std::size_t Batch = 1000;
    std::filesystem::path Dir = std::filesystem::temp_directory_path();
    std::string Only;
};

std::optional<TOptions> ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--rows="))
            options.Rows = std::strtoull(argv[i] + 7, nullptr, 10);
        else if (arg.starts_with("--batch="))
            options.Batch = std::strtoull(argv[i] + 8, nullptr, 10);
        else if (arg.starts_with("--runs="))
            options.Runs = std::strtoull(argv[i] + 7, nullptr, 10);
        else if (arg.starts_with("--dir="))
            options.Dir = std::string(arg.substr(6));
        else if (arg.starts_with("--only="))
            options.Only = std::string(arg.substr(7));
        else
            return std::nullopt;
    }
    if (options.Rows == 0 || options.Runs == 0 || options.Batch == 0)
        return std::nullopt;
    return options;
}

// The median of each figure over the runs of one store (none when the store was not run).
std::optional<TTimings> Median(std::vector<TTimings> runs) {
    if (runs.empty())
        return std::nullopt;
    auto median = [&](TRate TTimings::*op, double TRate::*clock) {
        std::vector<double> values;
        for (const auto& t : runs)
            values.push_back((t.*op).*clock);
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    TTimings m;
    for (TRate TTimings::*op :
         {&TTimings::Append, &TTimings::AppendBatched, &TTimings::LookupInOrder, &TTimings::LookupRandom})
        m.*op = {median(op, &TRate::Wall), median(op, &TRate::Cpu)};
    return m;
}

void PrintLine(const char* what, const std::optional<TTimings>& plain, const std::optional<TTimings>& cipher,
               const std::optional<TTimings>& sqlite, TRate TTimings::*op, double TRate::*clock) {
    auto value = [&](const std::optional<TTimings>& t) { return ((*t).*op).*clock; };
    auto cell = [&](const std::optional<TTimings>& t) {
        if (t)
            std::printf(" %14.0f", value(t));
        else
            std::printf(" %14s", "-");
    };
    auto ratio = [&](const std::optional<TTimings>& t) {
        if (t && sqlite && value(sqlite) > 0)
            std::printf(" %12.3f", value(t) / value(sqlite));
        else
            std::printf(" %12s", "-");
    };
    std::printf("%-22s", what);
    cell(plain);
    cell(cipher);
    cell(sqlite);
    ratio(plain);
    ratio(cipher);
    std::printf("\n");
}

void PrintTable(const char* clockName, const std::optional<TTimings>& plain,
                const std::optional<TTimings>& cipher, const std::optional<TTimings>& sqlite,
                double TRate::*clock) {
    std::printf("rows per %s second\n", clockName);
    std::printf("%-22s %14s %14s %14s %12s %12s\n", "operation", "engine", "engine+cipher", "sqlite",
                "engine/sql", "cipher/sql");
    PrintLine("append + post", plain, cipher, sqlite, &TTimings::Append, clock);
    PrintLine("append in transactions", plain, cipher, sqlite, &TTimings::AppendBatched, clock);
    PrintLine("lookup insertion order", plain, cipher, sqlite, &TTimings::LookupInOrder, clock);
    PrintLine("lookup random order", plain, cipher, sqlite, &TTimings::LookupRandom, clock);
}

} // namespace

int main(int argc, char** argv) {
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--rows=N] [--runs=R] [--batch=B] [--dir=DIR] [--only=plain|cipher|sqlite]\n",
                     argv[0]);
        return 2;
    }
    const auto rows = MakeRows(options->Rows);
    std::vector<std::size_t> randomOrder(rows.size());
    std::iota(randomOrder.begin(), randomOrder.end(), std::size_t{0});
    std::shuffle(randomOrder.begin(), randomOrder.end(), std::mt19937_64(42));

    const std::string tag = "engine_vs_sqlite_" + std::to_string(getpid());
    auto wanted = [&](std::string_view name) { return options->Only.empty() || options->Only == name; };
    std::vector<TTimings> plainRuns, cipherRuns, sqliteRuns;
    try {
        for (std::size_t run = 0; run < options->Runs; ++run) {
            if (wanted("plain"))
                plainRuns.push_back(
                    RunEngine(rows, randomOrder, options->Dir / (tag + "_plain.crv"), "", options->Batch));
            if (wanted("cipher"))
                cipherRuns.push_back(RunEngine(rows, randomOrder, options->Dir / (tag + "_cipher.crv"),
                                               KProgramPassword, options->Batch));
            if (wanted("sqlite"))
                sqliteRuns.push_back(
                    RunSqlite(rows, randomOrder, options->Dir / (tag + ".sqlite"), options->Batch));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const auto plain = Median(plainRuns);
    const auto cipher = Median(cipherRuns);
    const auto sqlite = Median(sqliteRuns);

    std::printf("rows: %zu, runs: %zu (medians; ratio = engine / SQLite)\n", rows.size(), options->Runs);
    PrintTable("wall", plain, cipher, sqlite, &TRate::Wall);
    PrintTable("CPU (user + system)", plain, cipher, sqlite, &TRate::Cpu);
    return 0;
}
