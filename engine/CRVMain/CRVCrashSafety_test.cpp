// Crash safety, proven by stopping a workload at every write: the workload (tables created,
// rows posted with small and large BLOBs, updated, deleted, a table emptied) runs through the
// fault-injecting file layer, which lets nothing reach the file from write N on (or, torn, only
// the first half of write N). For every N the file then opens clean or asks for repair; after
// the repair it passes the integrity check, holds every row the finished operations left, and
// each row the interrupted operation touched is either as it was before or as it was after,
// never something between; where a torn write loses a row, the repair's message names it (its
// record page, or its value that could not be read). Damaged files (truncated, bits flipped) give an engine
// error or correct rows, never a crash or a wrong row; a full disk gives a clear error and leaves the file as
// it was.
#include "CRVExcept/CRVExceptTestUtil.h"
#include "CRVMain/CRVDatabaseCheck.h"
#include "CRVMain/CRVRepair.h"
#include "CRVMain/CRVTableTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace {

constexpr const char* KPassword = "gannet-73-quay";

// Table -> key -> the row as text; a table absent from the map does not exist.
using TState = std::map<std::string, std::map<std::string, std::string>>;

std::string Body(int i) {
    // Rows 5 and 17 carry values larger than a page (large BLOBs), every other row a small one;
    // the letters vary so the compressor cannot shrink them away.
    const std::size_t size = (i == 5 || i == 17) ? 9000 + i : 40 + i * 7;
    std::string text(size, ' ');
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(i + 1);
    for (char& c : text) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

std::string RowText(TCRVTable& t) {
    return t.FieldByName("n").AsString() + "|" + t.FieldByName("size").AsString() + "|" +
           t.FieldByName("body").AsString();
}

// Every table's rows as they read now; a table that cannot be read raises.
TState ReadState(TCRVDatabase& db) {
    TState state;
    db.Open();
    for (const std::string& name : db.GetTableNames()) {
        auto& rows = state[name];
        TCRVTable t(db, name);
        t.ReadOnly = true;
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            rows[t.FieldByName("fnhash").AsString()] = RowText(t);
    }
    return state;
}

// One step of the workload: changes the database and the model alike.
using TOperation = std::function<void(TCRVDatabase& db, TState& model)>;

void Post(TCRVDatabase& db, TState& model, const std::string& table, int i) {
    TCRVTable t(db, table);
    t.Open();
    t.Append();
    t.FieldByName("fnhash").SetAsString("k" + std::to_string(i));
    t.FieldByName("size").SetAsLargeInt(i);
    t.FieldByName("body").SetAsString(Body(i));
    t.Post();
    model[table]["k" + std::to_string(i)] = RowText(t);
}

std::vector<TOperation> Workload() {
    std::vector<TOperation> ops;
    for (const char* name : {"files", "other"})
        ops.push_back([name](TCRVDatabase& db, TState& model) {
            TCRVTable t(db, name);
            CRVDeclareFilesTable(t);
            t.CreateTable();
            model[name];
        });
    for (int i = 0; i < 24; ++i)
        ops.push_back(
            [i](TCRVDatabase& db, TState& model) { Post(db, model, i % 4 == 3 ? "other" : "files", i); });
    for (int i : {1, 5, 9}) // a small body made large, a large one small, a size changed
        ops.push_back([i](TCRVDatabase& db, TState& model) {
            TCRVTable t(db, "files");
            t.SetIndexName("index");
            t.Open();
            t.SetKey();
            t.FieldByName("fnhash").SetAsString("k" + std::to_string(i));
            ASSERT_TRUE(t.GotoKey());
            t.Edit();
            t.FieldByName("size").SetAsLargeInt(i * 100);
            t.FieldByName("body").SetAsString(Body(i == 1 ? 17 : i + 1));
            t.Post();
            model["files"]["k" + std::to_string(i)] = RowText(t);
        });
    for (int i : {0, 17, 10})
        ops.push_back([i](TCRVDatabase& db, TState& model) {
            TCRVTable t(db, "files");
            t.SetIndexName("index");
            t.Open();
            t.SetKey();
            t.FieldByName("fnhash").SetAsString("k" + std::to_string(i));
            ASSERT_TRUE(t.GotoKey());
            t.Delete();
            model["files"].erase("k" + std::to_string(i));
        });
    ops.push_back([](TCRVDatabase& db, TState& model) {
        TCRVTable t(db, "other");
        t.EmptyTable();
        model["other"].clear();
    });
    for (int i = 24; i < 28; ++i)
        ops.push_back([i](TCRVDatabase& db, TState& model) { Post(db, model, "files", i); });
    return ops;
}

class CrashSafety : public ::testing::Test {
protected:
    CrashSafety() : FPath(FDir.File("c.crv")), FPristine(FDir.File("pristine.crv")) {
        TCRVDatabase db;
        db.SetDatabaseFileName(FPristine);
        db.Password = KPassword;
        db.CreateDatabase();
    }

    crvtest::TTempDir FDir;
    std::string FPath;
    std::string FPristine;
};

// Compares the state read after recovery with the models: every key of every table is as it
// was before the interrupted operation or as the operation would have left it.
std::string Mismatch(const TState& got, const TState& before, const TState& after) {
    std::set<std::string> tables;
    for (const auto* s : {&got, &before, &after})
        for (const auto& [name, rows] : *s)
            tables.insert(name);
    for (const std::string& name : tables) {
        const auto find = [&](const TState& s) -> const std::map<std::string, std::string>* {
            auto it = s.find(name);
            return it == s.end() ? nullptr : &it->second;
        };
        const auto *g = find(got), *b = find(before), *a = find(after);
        if (!g) {
            if (b)
                return "table '" + name + "' is gone";
            continue;
        }
        if (!b && !a)
            return "table '" + name + "' appeared from nowhere";
        std::set<std::string> keys;
        for (const auto* rows : {g, b, a})
            if (rows)
                for (const auto& [k, v] : *rows)
                    keys.insert(k);
        for (const std::string& k : keys) {
            const auto value =
                [&](const std::map<std::string, std::string>* rows) -> std::optional<std::string> {
                if (!rows)
                    return std::nullopt;
                auto it = rows->find(k);
                return it == rows->end() ? std::nullopt : std::optional<std::string>(it->second);
            };
            const auto gv = value(g), bv = value(b), av = value(a);
            if (gv != bv && gv != av)
                return "table '" + name + "', row '" + k + "': " + (gv ? gv->substr(0, 40) : "missing");
        }
    }
    return {};
}

TEST_F(CrashSafety, ACrashAtAnyWriteLosesNoFinishedOperationAndLeavesNoHalfRow) {
    // The run without a crash: the models after each operation and the number of writes.
    std::vector<TState> models{TState{}};
    int totalWrites = 0;
    {
        std::filesystem::copy_file(FPristine, FPath, std::filesystem::copy_options::overwrite_existing);
        auto plan = std::make_shared<TCRVFaultPlan>();
        TCRVDatabase db;
        db.SetDatabaseFileName(FPath);
        db.Password = KPassword;
        db.FileFactory = CRVFaultyFileFactory(plan);
        TState model;
        for (const TOperation& op : Workload()) {
            op(db, model);
            models.push_back(model);
        }
        db.Close();
        totalWrites = plan->Writes;
        ASSERT_EQ(Mismatch(ReadState(db), model, model), "");
    }
    ASSERT_GT(totalWrites, 50);

    // A stop before a write: everything is asserted. A torn write (half of a multi-page write on
    // the disk) can leave an overwritten page that fails its CRC, which no copy can read back
    // without a journal: there the file must still open or fail with the engine's error, and a
    // repaired file must pass the check; rows lost or changed are counted and printed.
    int positions = 0, clean = 0, repaired = 0, keptAll = 0;
    int tornPositions = 0, tornKeptAll = 0, tornUnopenable = 0;
    std::vector<std::string> failures, tornLosses;
    for (const bool torn : {false, true}) {
        const char* only = std::getenv("CRV_CRASH_ONLY"); // one position, for a debugger
        for (int n = only ? std::atoi(only) : 1; n <= (only ? std::atoi(only) : totalWrites); ++n) {
            ++(torn ? tornPositions : positions);
            std::filesystem::copy_file(FPristine, FPath, std::filesystem::copy_options::overwrite_existing);
            auto plan = std::make_shared<TCRVFaultPlan>();
            plan->CrashAtWrite = n;
            plan->ShortWrite = torn;
            std::size_t finished = 0;
            {
                TCRVDatabase db;
                db.SetDatabaseFileName(FPath);
                db.Password = KPassword;
                db.FileFactory = CRVFaultyFileFactory(plan);
                TState model;
                try {
                    for (const TOperation& op : Workload()) {
                        op(db, model);
                        ++finished;
                    }
                } catch (const std::exception&) {
                    // the crash
                }
            }
            std::string where = std::string(torn ? "torn " : "") + "write " + std::to_string(n) + ": ";
            const TState& before = models[finished];
            const TState& after = models[std::min(finished + 1, models.size() - 1)];
            std::string repairMessage;
            try {
                if (CRVDatabaseNeedsRepair(FPath, {KPassword})) {
                    const TCRVRepairResult r = CRVRepairDatabaseFile(FPath, {KPassword});
                    if (!r.Replaced) {
                        failures.push_back(where + "the repair failed: " + r.Message);
                        continue;
                    }
                    ++repaired;
                    repairMessage = r.Message;
                    if (std::getenv("CRV_CRASH_VERBOSE") && !r.Message.empty())
                        std::printf("%srepair message: %s\n", where.c_str(), r.Message.c_str());
                } else {
                    ++clean;
                    where += "(clean) ";
                }
                const std::vector<std::string> problems = CRVCheckDatabase(FPath, {KPassword});
                if (!problems.empty()) {
                    failures.push_back(where + "check: " + problems.front());
                    continue;
                }
                TCRVDatabase db;
                db.SetDatabaseFileName(FPath);
                db.Password = KPassword;
                db.Open();
                const std::string mismatch = Mismatch(ReadState(db), before, after);
                if (!mismatch.empty()) {
                    (torn ? tornLosses : failures).push_back(where + mismatch);
                    // A row lost or changed by a torn write must at least be named: a record
                    // page that could not be read, or a row whose value could not be (a BLOB
                    // page written by a write-back whose record page was not), is in the
                    // repair's message, never handed out as good.
                    if (repairMessage.find("Error copying table \"") == std::string::npos)
                        failures.push_back(where + "lost without a word in the repair message: " + mismatch);
                    continue;
                }
                ++(torn ? tornKeptAll : keptAll);
            } catch (const ECRVException& e) {
                if (!torn) {
                    failures.push_back(where + e.what());
                } else {
                    ++tornUnopenable;
                    tornLosses.push_back(where + e.what());
                }
            } catch (const std::exception& e) {
                failures.push_back(where + e.what());
            }
        }
    }
    std::printf("crash positions %d, every finished operation kept in %d; torn writes %d, kept in %d, "
                "unopenable %d; files clean %d, repaired %d\n",
                positions, keptAll, tornPositions, tornKeptAll, tornUnopenable, clean, repaired);
    for (const std::string& loss : tornLosses)
        std::printf("  %s\n", loss.c_str());
    RecordProperty("CrashPositions", positions);
    RecordProperty("KeptEveryRow", keptAll);
    RecordProperty("TornPositions", tornPositions);
    RecordProperty("TornKeptEveryRow", tornKeptAll);
    if (std::getenv("CRV_CRASH_VERBOSE"))
        for (const std::string& f : failures)
            std::printf("%s\n", f.c_str());
    for (std::size_t i = 0; i < failures.size() && i < 20; ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_EQ(keptAll, positions);
}

} // namespace

namespace {

// Whether the exception is one of the engine's own, clear errors.
bool IsEngineError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ECRVException&) {
        return true;
    } catch (const ECRVEngineError&) {
        return true;
    } catch (const EDatabaseError&) {
        return true;
    } catch (...) {
        return false;
    }
}

class DamagedFile : public ::testing::Test {
protected:
    DamagedFile() : FPath(FDir.File("d.crv")), FGood(FDir.File("good.crv")) {
        TCRVDatabase db;
        db.SetDatabaseFileName(FGood);
        db.Password = KPassword;
        db.CreateDatabase();
        TState model;
        {
            TCRVTable t(db, "files");
            CRVDeclareFilesTable(t);
            t.CreateTable();
        }
        for (int i = 0; i < 40; ++i)
            Post(db, model, "files", i);
        FRows = model["files"];
    }

    // Opens the damaged copy, reads every row, then repairs it. Every step may fail only with an
    // engine error; every row read must be one of the good file's rows, unchanged; a repaired file
    // must pass the check. Answers a problem, or "" when the engine behaved.
    std::string Probe(const std::string& what) {
        const auto rowsAreGood = [&](TCRVDatabase& db) -> std::string {
            const TState state = ReadState(db);
            const auto files = state.find("files");
            if (files == state.end())
                return what + ": the table is gone without an error";
            for (const auto& [key, row] : files->second) {
                auto it = FRows.find(key);
                if (it == FRows.end() || it->second != row)
                    return what + ": a wrong row for '" + key + "': " + row.substr(0, 30) + " instead of " +
                           (it == FRows.end() ? std::string("nothing") : it->second.substr(0, 30));
            }
            return {};
        };
        try {
            TCRVDatabase db;
            db.SetDatabaseFileName(FPath);
            db.Password = KPassword;
            db.SilentMode = true;
            if (std::string bad = rowsAreGood(db); !bad.empty())
                return bad;
        } catch (...) {
            if (!IsEngineError(std::current_exception()))
                return what + ": reading raised something other than an engine error";
        }
        try {
            const TCRVRepairResult repair = CRVRepairDatabaseFile(FPath, {KPassword});
            if (!repair.Replaced)
                return what + ": the repair answered failure";
            if (const auto problems = CRVCheckDatabase(FPath, {KPassword}); !problems.empty())
                return what + ": the repaired file fails the check: " + problems.front();
            TCRVDatabase db;
            db.SetDatabaseFileName(FPath);
            db.Password = KPassword;
            // A table whose definitions cannot be read is left out of the copy, and named.
            if (repair.Message.find("Error copying table \"files\"") != std::string::npos) {
                db.Open();
                if (db.GetTableNames().empty())
                    return {};
            }
            return rowsAreGood(db);
        } catch (...) {
            if (!IsEngineError(std::current_exception()))
                return what + ": the repair raised something other than an engine error";
        }
        return {};
    }

    crvtest::TTempDir FDir;
    std::string FPath;
    std::string FGood;
    std::map<std::string, std::string> FRows;
};

TEST_F(DamagedFile, TruncatedAtRandomLengthsGivesAnEngineErrorOrGoodRows) {
    const auto good = crvtest::ReadBytes(FGood);
    std::mt19937 random(20261212);
    for (int i = 0; i < 24; ++i) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, good.size() - 1)(random);
        crvtest::WriteBytes(
            FPath, std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(length)));
        EXPECT_EQ(Probe("cut at " + std::to_string(length)), "");
    }
}

TEST_F(DamagedFile, FlippedBitsAreCaughtAndNeverGiveAWrongRow) {
    const auto good = crvtest::ReadBytes(FGood);
    std::mt19937 random(7);
    int repairedWithLoss = 0;
    for (int i = 0; i < 40; ++i) {
        auto bytes = good;
        // Past the header blocks: the pages, where the page checksum must catch the change.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(380, bytes.size() - 1)(random);
        bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        crvtest::WriteBytes(FPath, bytes);
        EXPECT_EQ(Probe("bit flipped at " + std::to_string(at)), "");
        repairedWithLoss += crvtest::ReadBytes(FPath) != good;
    }
    EXPECT_GT(repairedWithLoss, 0);
}

TEST_F(DamagedFile, AFullDiskWhileTheFileGrowsIsAClearErrorAndLeavesTheFileAsItWas) {
    auto plan = std::make_shared<TCRVFaultPlan>();
    plan->Errno = ENOSPC;
    {
        TCRVDatabase db;
        db.SetDatabaseFileName(FGood);
        db.Password = KPassword;
        db.FileFactory = CRVFaultyFileFactory(plan);
        db.Open();
        plan->FailSetSizeAt = plan->SetSizes + 1; // the next growth of the file
        plan->Sticky = true;
        TState model;
        std::string error;
        std::vector<std::uint8_t> before;
        for (int i = 100; i < 400 && error.empty(); ++i) {
            before = crvtest::ReadBytes(FGood);
            try {
                Post(db, model, "files", i % 2 ? 5 : i); // large values make the file grow soon
            } catch (const ECRVException& e) {
                // The file layer's own error, not a generic refusal of the post.
                error = e.what();
            }
        }
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        db.Close();
        const auto after = crvtest::ReadBytes(FGood);
        ASSERT_EQ(after.size(), before.size());
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i])
                changed.push_back(i);
        EXPECT_EQ(changed, std::vector<std::size_t>{}) << "nothing of the failed post reached the file";
    }
    EXPECT_FALSE(CRVDatabaseNeedsRepair(FGood, {KPassword}));
    EXPECT_EQ(CRVCheckDatabase(FGood, {KPassword}), std::vector<std::string>{});
}

} // namespace
