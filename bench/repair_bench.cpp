// The repair of a database whose "files" table (the integrity database's shape: fnhash
// STRING(32), filedt DATETIME, filesize LARGEINT, filesigned BOOLEAN, hash STRING(64); index on
// fnhash) holds N rows, against the time it took to post those rows one by one.
// Counters: post_s (posting the rows), repair_s (the whole repair), repair_per_post.
//   ./repair_bench --benchmark_filter=Repair/100000
#include "CRVMain/CRVRepair.h"
#include "CRVMain/CRVTable.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Produces the given number of hex digits from a seed by repeated mixing, taking one digit per
// round from the low four bits. The same seed always yields the same text, so every run posts the
// same rows.
std::string Hex(std::uint64_t seed, int digits) {
    static const char* KDigits = "0123456789ABCDEF";
    std::string out;
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    while (static_cast<int>(out.size()) < digits) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDULL;
        x ^= x >> 29;
        out += KDigits[x & 15];
    }
    return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Repair(benchmark::State& state) {
    const auto rows = static_cast<int>(state.range(0));
    // mkdtemp fills in the XXXXXX in place and returns the new folder's path. Each iteration
    // removes and recreates the database file inside that folder.
    std::string tmpl = (std::filesystem::temp_directory_path() / "crvrepair-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(tmpl.data());
    const std::string path = (dir / "files.crv").string();
    const TCRVPassword password{"805lamprey947", craRijndael_128};
    for (auto _ : state) {
        std::filesystem::remove(path);
        double postSeconds = 0;
        {
            TCRVDatabase db;
            db.SetDatabaseFileName(path);
            db.Password = password.Password;
            db.CreateDatabase();
            TCRVTable table(db, "files");
            using A = TCRVAdvancedFieldType;
            table.FieldDefs = {{.Name = "fnhash", .Type = A::aftString, .Size = 32},
                               {.Name = "filedt", .Type = A::aftDateTime},
                               {.Name = "filesize", .Type = A::aftLargeint},
                               {.Name = "filesigned", .Type = A::aftBoolean},
                               {.Name = "hash", .Type = A::aftString, .Size = 64}};
            table.IndexDefs = {{.Name = "index", .Columns = {{.FieldName = "fnhash"}}}};
            table.CreateTable();
            table.Open();
            const auto start = std::chrono::steady_clock::now();
            // Row i gets a date of 45000.5 plus i days, a size of i times 4096, the signed flag on
            // every third row, and hex strings of 32 and 64 digits that fill the two string
            // columns to their sizes.
            for (int i = 0; i < rows; ++i) {
                table.Append();
                table.FieldByName("fnhash").SetAsString(Hex(static_cast<std::uint64_t>(i), 32));
                table.FieldByName("filedt").SetAsDateTime(45000.5 + i);
                table.FieldByName("filesize").SetAsLargeInt(i * 4096LL);
                table.FieldByName("filesigned").SetAsBoolean(i % 3 == 0);
                table.FieldByName("hash").SetAsString(Hex(static_cast<std::uint64_t>(i) + 7777777, 64));
                table.Post();
            }
            // Leaving the block destroys the table and the database, so the file is closed before
            // the flag byte is written.
            postSeconds = Seconds(start);
        }
        {
            // The file is opened in place for reading and writing, so only that one byte changes.
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(42); // WriteChangesState: a write-back that never finished
            file.put(1);
        }
        const auto start = std::chrono::steady_clock::now();
        const TCRVRepairResult result = CRVRepairDatabaseFile(path, password);
        const double repairSeconds = Seconds(start);
        // A repair that reports any message counts as a failure, even when the file was replaced.
        if (!result.Replaced || !result.Message.empty())
            state.SkipWithError(("the repair failed: " + result.Message).c_str());
        // With UseManualTime, the repair alone is the iteration's time. repair_per_post relates it
        // to the cost of posting, so 2 s of posting and 0.5 s of repair gives 0.25.
        state.SetIterationTime(repairSeconds);
        state.counters["post_s"] = postSeconds;
        state.counters["repair_s"] = repairSeconds;
        state.counters["repair_per_post"] = repairSeconds / postSeconds;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

BENCHMARK(Repair)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
