// Several processes on one database file opened multi-user: writers on different tables and on
// one table, record locks, a reader beside a writer, the locks of a killed process, admission.
// Every test forks; a child reports through its exit code and a pipe.
#include "CRVExcept/CRVExceptTestUtil.h"
#include "CRVMain/CRVDatabaseCheck.h"
#include "CRVMain/CRVTableTestUtil.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A forked process running `body`; it exits with what body answers (100 when body raised).
// The parent and the child talk through two pipes, one character at a time.
class TChild {
public:
    explicit TChild(const std::function<int(TChild&)>& body) {
        if (::pipe(FToChild) != 0 || ::pipe(FFromChild) != 0)
            throw std::runtime_error("pipe failed");
        FPid = ::fork();
        if (FPid < 0)
            throw std::runtime_error("fork failed");
        if (FPid == 0) {
            int code = 100;
            try {
                code = body(*this);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child: %s\n", e.what());
            }
            ::_exit(code);
        }
    }
    ~TChild() {
        if (FPid > 0 && !FReaped) {
            ::kill(FPid, SIGKILL);
            Wait();
        }
        for (int fd : {FToChild[0], FToChild[1], FFromChild[0], FFromChild[1]})
            ::close(fd);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Parent side.
    void Tell(char c) { (void)!::write(FToChild[1], &c, 1); }
    char Hear() { return ReadOne(FFromChild[0]); }
    // The exit code, or 128 + the signal that ended it.
    int Wait() {
        if (!FReaped) {
            ::waitpid(FPid, &FStatus, 0);
            FReaped = true;
        }
        return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus);
    }
    // Whether the child has ended (it is reaped then).
    bool Ended() {
        if (!FReaped && ::waitpid(FPid, &FStatus, WNOHANG) == FPid)
            FReaped = true;
        return FReaped;
    }
    void Kill() { ::kill(FPid, SIGKILL); }

    // Child side.
    void Say(char c) { (void)!::write(FFromChild[1], &c, 1); }
    char Await() { return ReadOne(FToChild[0]); }

private:
    static char ReadOne(int fd) {
        char c = 0;
        return ::read(fd, &c, 1) == 1 ? c : '\0';
    }

    int FToChild[2] = {-1, -1};
    int FFromChild[2] = {-1, -1};
    pid_t FPid = -1;
    bool FReaped = false;
    int FStatus = 0;
};

std::string BodyOf(const std::string& hash) {
    std::string body;
    while (body.size() < 600)
        body += "contents of " + hash + "; ";
    return body;
}

class MultiUserTest : public ::testing::Test {
protected:
    MultiUserTest() : FPath(FDir.File("shared.crv")) {
        TCRVDatabase db;
        db.SetDatabaseFileName(FPath);
        db.MaxConnections = 2; // a parent and one child, or two children
        db.CreateDatabase();
        for (const char* name : {"a", "b"}) {
            TCRVTable table(db);
            table.TableName = name;
            CRVDeclareFilesTable(table);
            table.CreateTable();
        }
    }

    // A multi-user database component on the file, opened, with short waits for the locks
    // the tests expect to be refused.
    void OpenShared(TCRVDatabase& db) {
        db.SetDatabaseFileName(FPath);
        db.MultiUser = true;
        db.TableLockTimings.OpenTries = 5;
        db.TableLockTimings.OpenDelayMS = 20;
        db.TableLockTimings.EditTries = 5;
        db.TableLockTimings.EditDelayMS = 20;
        db.TableLockTimings.RecordTries = 5;
        db.TableLockTimings.RecordDelayMS = 20;
        db.Open();
    }
    static void OpenTable(TCRVTable& table, const std::string& name, bool exclusive = false) {
        table.TableName = name;
        table.Exclusive = exclusive;
        table.Open();
    }
    static void Post(TCRVTable& table, const std::string& hash, std::int64_t size) {
        table.Append();
        table.FieldByName("fnhash").SetAsString(hash);
        table.FieldByName("size").SetAsLargeInt(size);
        table.FieldByName("body").SetAsString(BodyOf(hash));
        table.Post();
    }
    // Every row of a table by hash, checked whole on the way.
    std::map<std::string, std::int64_t> Rows(TCRVDatabase& db, const std::string& name,
                                             std::set<std::int64_t>* autoincs = nullptr) {
        TCRVTable table(db);
        OpenTable(table, name);
        std::map<std::string, std::int64_t> rows;
        for (table.First(); !table.Eof(); table.Next()) {
            const std::string hash = table.FieldByName("fnhash").AsString();
            EXPECT_EQ(table.FieldByName("body").AsString(), BodyOf(hash)) << name << " " << hash;
            EXPECT_TRUE(rows.emplace(hash, table.FieldByName("size").AsLargeInt()).second) << hash;
            if (autoincs) {
                EXPECT_TRUE(autoincs->insert(table.FieldByName("n").AsLargeInt()).second) << hash;
            }
        }
        return rows;
    }

    crvtest::TTempDir FDir;
    std::string FPath;
};

} // namespace

// Two processes post at the same time, to two tables or to one; afterwards every row is there
// whole, the auto-increment values are unique across both, and the file checks clean.
TEST_F(MultiUserTest, WritersInTwoProcessesKeepEveryRow) {
    constexpr int KRows = 300;
    for (const bool oneTable : {false, true}) {
        SCOPED_TRACE(oneTable ? "one table" : "two tables");
        {
            TCRVDatabase db;
            db.SetDatabaseFileName(FPath);
            db.Open();
            for (const char* name : {"a", "b"}) {
                TCRVTable table(db);
                table.TableName = name;
                table.EmptyTable();
            }
        }
        const auto writer = [&](const std::string& tag, const std::string& tableName) {
            return [&, tag, tableName](TChild& self) {
                TCRVDatabase db;
                OpenShared(db);
                TCRVTable table(db);
                OpenTable(table, tableName);
                self.Say('r');
                if (self.Await() != 'g')
                    return 2;
                for (int i = 0; i < KRows; ++i)
                    Post(table, tag + std::to_string(i), i);
                return 0;
            };
        };
        TChild p(writer("p", "a"));
        TChild q(writer("q", oneTable ? "a" : "b"));
        ASSERT_EQ(p.Hear(), 'r');
        ASSERT_EQ(q.Hear(), 'r');
        p.Tell('g');
        q.Tell('g');
        ASSERT_EQ(p.Wait(), 0);
        ASSERT_EQ(q.Wait(), 0);

        TCRVDatabase db;
        db.SetDatabaseFileName(FPath);
        db.Open();
        std::set<std::int64_t> autoincs;
        const auto a = Rows(db, "a", &autoincs);
        autoincs.clear(); // each table counts on its own
        const auto b = Rows(db, "b", &autoincs);
        EXPECT_EQ(a.size() + b.size(), 2u * KRows);
        EXPECT_EQ(a.size(), oneTable ? 2u * KRows : std::size_t{KRows});
        for (int i = 0; i < KRows; ++i) {
            EXPECT_EQ(a.count("p" + std::to_string(i)), 1u) << i;
            EXPECT_EQ((oneTable ? a : b).count("q" + std::to_string(i)), 1u) << i;
        }
        db.Close();
        EXPECT_EQ(CRVCheckDatabase(FPath, {}), std::vector<std::string>{});
    }
}

// A row one process edits is locked for every other session's edit and delete ("Record is
// locked" after the attempts); the other rows are not, and the lock goes with Cancel.
TEST_F(MultiUserTest, ARecordLockRefusesOnlyThatRecord) {
    {
        TCRVDatabase db;
        db.SetDatabaseFileName(FPath);
        db.Open();
        TCRVTable table(db);
        OpenTable(table, "a");
        Post(table, "first", 1);
        Post(table, "second", 2);
    }
    TChild editor([&](TChild& self) {
        TCRVDatabase db;
        OpenShared(db);
        TCRVTable table(db);
        OpenTable(table, "a");
        table.First();
        table.Edit();
        self.Say('e');
        if (self.Await() != 'c')
            return 2;
        table.Cancel();
        self.Say('c');
        return self.Await() == 'q' ? 0 : 3;
    });
    ASSERT_EQ(editor.Hear(), 'e');

    TCRVDatabase db;
    OpenShared(db);
    TCRVTable table(db);
    OpenTable(table, "a");
    table.First();
    EXPECT_EQ(EngineCodeOf([&] { table.Edit(); }), -12);
    EXPECT_EQ(table.State(), TCRVDataSetState::dsBrowse);
    EXPECT_EQ(EngineCodeOf([&] { table.Delete(); }), -12);
    table.Next();
    table.Edit();
    table.FieldByName("size").SetAsLargeInt(20);
    table.Post();
    TCRVTable exclusive(db);
    EXPECT_EQ(CodeOf([&] { OpenTable(exclusive, "a", true); }), 20242) << "this process has it open";

    editor.Tell('c');
    ASSERT_EQ(editor.Hear(), 'c');
    table.First();
    table.Edit();
    table.FieldByName("size").SetAsLargeInt(10);
    table.Post();
    editor.Tell('q');
    EXPECT_EQ(editor.Wait(), 0);
    table.Close();
    EXPECT_EQ(Rows(db, "a"), (std::map<std::string, std::int64_t>{{"first", 10}, {"second", 20}}));
}

// A reader that walks the table while another process posts never meets a half-written row, and
// each walk sees at least the rows the walk before it saw.
TEST_F(MultiUserTest, AReaderBesideAWriterSeesOnlyWholeRows) {
    constexpr int KRows = 200;
    TChild writer([&](TChild& self) {
        TCRVDatabase db;
        OpenShared(db);
        TCRVTable table(db);
        OpenTable(table, "a");
        self.Say('r');
        for (int i = 0; i < KRows; ++i)
            Post(table, "w" + std::to_string(i), i);
        return 0;
    });
    ASSERT_EQ(writer.Hear(), 'r');
    TCRVDatabase db;
    OpenShared(db);
    std::size_t seen = 0;
    int walks = 0;
    for (bool last = false; !last && !::testing::Test::HasFailure(); ++walks) {
        last = writer.Ended(); // the walk after the writer ended must see every row
        const std::size_t now = Rows(db, "a").size();
        ASSERT_GE(now, seen);
        seen = now;
    }
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(seen, std::size_t{KRows});
    RecordProperty("walks", walks);
}

// A process killed while it holds a session slot and an exclusive table lock loses both with
// its file handle: the next open of the table and the next connect go through.
TEST_F(MultiUserTest, LocksOfAKilledProcessVanishWithIt) {
    TChild holder([&](TChild& self) {
        TCRVDatabase db;
        OpenShared(db);
        TCRVTable table(db);
        OpenTable(table, "a", true);
        self.Say('x');
        ::pause();
        return 0;
    });
    ASSERT_EQ(holder.Hear(), 'x');

    TCRVDatabase first;
    OpenShared(first);
    TCRVTable table(first);
    EXPECT_EQ(CodeOf([&] { OpenTable(table, "a"); }), 20209);
    EXPECT_EQ(CodeOf([&] { OpenTable(table, "a", true); }), 20208);
    TCRVDatabase second; // a second session of this process: no slot is left
    EXPECT_EQ(CodeOf([&] { OpenShared(second); }), 20094);

    holder.Kill();
    EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
    OpenTable(table, "a");
    Post(table, "after", 1);
    OpenShared(second);
    EXPECT_EQ(Rows(second, "a").count("after"), 1u);
}

// Single-user and multi-user processes shut each other out: a multi-user session makes a
// single-user process read-only, and a single-user process leaves no slot for a multi-user one.
TEST_F(MultiUserTest, SingleUserAndMultiUserProcessesExcludeEachOther) {
    for (const bool childMultiUser : {true, false}) {
        SCOPED_TRACE(childMultiUser ? "multi-user first" : "single-user first");
        TChild holder([&](TChild& self) {
            TCRVDatabase db;
            if (childMultiUser) {
                OpenShared(db);
            } else {
                db.SetDatabaseFileName(FPath);
                db.Open();
            }
            self.Say('h');
            return self.Await() == 'q' ? 0 : 2;
        });
        ASSERT_EQ(holder.Hear(), 'h');
        TCRVDatabase db;
        if (childMultiUser) {
            db.SetDatabaseFileName(FPath);
            db.Open();
            EXPECT_TRUE(db.Handle().ReadOnly());
            db.Close();
        } else {
            EXPECT_EQ(CodeOf([&] { OpenShared(db); }), 20094);
        }
        holder.Tell('q');
        EXPECT_EQ(holder.Wait(), 0);
    }
}

// Changes inside a transaction reach the file at Commit under RW locks of the changed tables.
// While another process reads the table (holds S), the commit cannot have RW: 20233, nothing is
// written and the transaction stays open; once the reader is done the same commit goes through
// and the other process sees every row.
TEST_F(MultiUserTest, ACommitWaitsForItsRWLocksAndWritesNothingWithoutThem) {
    TChild reader([&](TChild& self) {
        TCRVDatabase db;
        OpenShared(db);
        TCRVLocalSession& handle = db.Handle();
        TCRVTableData& table = handle.OpenTable("a", false);
        if (!table.LockTable(handle.SessionID(), ltS, 1, 0))
            return 2;
        self.Say('s');
        if (self.Await() != 'n')
            return 3;
        self.Say(Rows(db, "a").empty() ? 'n' : 'w'); // the failed commit wrote no row
        if (self.Await() != 'r')
            return 3;
        table.UnlockTable(handle.SessionID(), ltS, false);
        handle.CloseTable("a");
        self.Say('r');
        if (self.Await() != 'c')
            return 4;
        return Rows(db, "a").size() == 2 ? 0 : 5;
    });
    ASSERT_EQ(reader.Hear(), 's');

    TCRVDatabase db;
    OpenShared(db);
    db.Handle().DatabaseData().LockManager().SetTransactionLockRetry(3, 10);
    TCRVTable table(db);
    OpenTable(table, "a");
    db.StartTransaction();
    Post(table, "t1", 1);
    Post(table, "t2", 2);
    EXPECT_EQ(CodeOf([&] { db.Commit(); }), 20233);
    EXPECT_TRUE(db.InTransaction());
    const TCRVTableLockList& locks =
        db.Handle().DatabaseData().LockManager().SessionLocks(db.Handle().SessionID());
    for (const TCRVTableLock& lock : locks.Items())
        EXPECT_NE(lock.LockType, ltRW) << "no RW lock is left after the failed upgrade";
    reader.Tell('n');
    EXPECT_EQ(reader.Hear(), 'n') << "the failed commit wrote rows";

    reader.Tell('r');
    ASSERT_EQ(reader.Hear(), 'r');
    db.Commit();
    EXPECT_FALSE(db.InTransaction());
    for (const TCRVTableLock& lock : locks.Items())
        EXPECT_EQ(lock.LockType, ltIS) << "only the open table's lock is left after the commit";
    reader.Tell('c');
    EXPECT_EQ(reader.Wait(), 0);
}

// Two processes insert, edit and delete rows of one table at random (each its own rows, found
// through the shared index), so pages are split, emptied, freed and reused under the other's
// cache. Afterwards each process's rows are exactly what it last wrote and the file checks clean.
TEST_F(MultiUserTest, MixedChangesFromTwoProcessesLeaveEachRowAsItsWriterLeftIt) {
    constexpr int KSteps = 300;
    const auto worker = [&](char tag, unsigned seed) {
        return [&, tag, seed](TChild& self) {
            TCRVDatabase db;
            OpenShared(db);
            TCRVTable table(db);
            table.TableName = "a";
            table.SetIndexName("index");
            table.Open();
            std::map<std::string, std::int64_t> mine;
            std::minstd_rand random(seed);
            self.Say('r');
            if (self.Await() != 'g')
                return 2;
            for (int step = 0; step < KSteps; ++step) {
                const std::string hash = std::string(1, tag) + std::to_string(random() % 40);
                const TCRVValue key[] = {hash};
                const bool present = mine.count(hash) != 0;
                if (present != table.FindKey(key))
                    return 3; // the index and this process disagree about its own row
                if (!present) {
                    Post(table, hash, step);
                    mine[hash] = step;
                } else if (random() % 3 == 0) {
                    table.Delete();
                    mine.erase(hash);
                } else {
                    table.Edit();
                    table.FieldByName("size").SetAsLargeInt(step);
                    table.Post();
                    mine[hash] = step;
                }
            }
            std::string line;
            for (const auto& [hash, size] : mine)
                line += hash + "=" + std::to_string(size) + ";";
            for (char c : line)
                self.Say(c);
            self.Say('\n');
            return 0;
        };
    };
    TChild p(worker('p', 1));
    TChild q(worker('q', 2));
    ASSERT_EQ(p.Hear(), 'r');
    ASSERT_EQ(q.Hear(), 'r');
    p.Tell('g');
    q.Tell('g');
    std::map<std::string, std::int64_t> expected;
    for (TChild* child : {&p, &q}) {
        std::string line;
        for (char c = child->Hear(); c != '\n' && c != '\0'; c = child->Hear())
            line += c;
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t eq = line.find('=', at), end = line.find(';', at);
            expected[line.substr(at, eq - at)] = std::stoll(line.substr(eq + 1, end - eq - 1));
            at = end + 1;
        }
    }
    ASSERT_EQ(p.Wait(), 0);
    ASSERT_EQ(q.Wait(), 0);
    ASSERT_FALSE(expected.empty());
    TCRVDatabase db;
    db.SetDatabaseFileName(FPath);
    db.Open();
    EXPECT_EQ(Rows(db, "a"), expected);
    db.Close();
    EXPECT_EQ(CRVCheckDatabase(FPath, {}), std::vector<std::string>{});
}

// While another process holds RW on a table (it is posting), every read of this one waits and,
// once its attempts are spent, fails with its own error: a fetch, a key search (20215) and the
// row count (20218). The table's other readers are not held up for good: after the RW lock goes
// the same reads succeed.
TEST_F(MultiUserTest, ReadsGiveUpWithTheirErrorsWhileAnotherProcessHoldsRW) {
    TChild poster([&](TChild& self) {
        TCRVDatabase db;
        OpenShared(db);
        TCRVLocalSession& handle = db.Handle();
        TCRVTableData& table = handle.OpenTable("a", false);
        if (self.Await() != 'w' || !table.LockTable(handle.SessionID(), ltRW, 1, 0))
            return 2;
        self.Say('w');
        if (self.Await() != 'q')
            return 3;
        table.UnlockTable(handle.SessionID(), ltRW, false);
        handle.CloseTable("a");
        self.Say('q');
        return 0;
    });
    TCRVDatabase db;
    db.TableLockTimings.ReadTries = 3;
    db.TableLockTimings.ReadDelayMS = 10;
    OpenShared(db);
    TCRVTable table(db);
    table.TableName = "a";
    table.SetIndexName("index");
    table.Open(); // opening reads the first row too
    poster.Tell('w');
    ASSERT_EQ(poster.Hear(), 'w');
    EXPECT_EQ(CodeOf([&] { table.First(); }), 10026);
    const TCRVValue key[] = {std::string("x")};
    EXPECT_EQ(CodeOf([&] { table.FindKey(key); }), 20215);
    EXPECT_EQ(CodeOf([&] { table.RecordCount(); }), 20218);
    poster.Tell('q');
    ASSERT_EQ(poster.Hear(), 'q');
    EXPECT_EQ(poster.Wait(), 0);
    table.First();
    EXPECT_FALSE(table.FindKey(key));
    EXPECT_EQ(table.RecordCount(), 0);
}

// A session that leaves while still holding a lock (here an X lock taken below the cursors and
// never given up) gives it up as it goes: the process's other sessions can open the table, and
// the next session in the same slot starts with no locks.
TEST_F(MultiUserTest, ASessionThatLeavesGivesUpTheLocksItStillHolds) {
    TCRVDatabase leaving, staying, next;
    OpenShared(leaving);
    OpenShared(staying);
    TCRVLocalSession& handle = leaving.Handle();
    const TCRVSessionID slot = handle.SessionID();
    TCRVTableData& table = handle.OpenTable("a", false);
    ASSERT_TRUE(table.LockTable(slot, ltX, 1, 0));
    handle.CloseTable("a");
    TCRVTable other(staying);
    EXPECT_EQ(CodeOf([&] { OpenTable(other, "a"); }), 20209);
    leaving.Close();

    OpenTable(other, "a");
    OpenShared(next);
    EXPECT_EQ(next.Handle().SessionID(), slot);
    EXPECT_TRUE(next.Handle().DatabaseData().LockManager().SessionLocks(slot).Empty());
}
