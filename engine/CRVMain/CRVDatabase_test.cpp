// The database component: passwords and their callback, the repair question, closing, names,
// and two threads on two tables of one database.
#include "CRVMain/CRVDatabase.h"

#include "CRVExcept/CRVExceptTestUtil.h"
#include "CRVMain/CRVTableTestUtil.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Used both to create the fixture's database and as the right answer given by OnPassword.
constexpr const char* KPassword = "805lamprey947";

class EncryptedDatabaseTest : public CRVDatabaseFixture {
protected:
    EncryptedDatabaseTest() : CRVDatabaseFixture(KPassword) {}
};

} // namespace

TEST_F(EncryptedDatabaseTest, WrongPasswordAsksTheHandlerAndRetries) {
    {
        TCRVTable files(Database);
        CreateFiles(files);
        AddRow(files, "A", 7);
    }
    Database.Close();

    TCRVDatabase other;
    other.SetDatabaseFileName(FPath);
    other.Password = "wrong";
    // With no OnPassword handler, the wrong password is cancelled at once, and the component stays
    // closed.
    EXPECT_EQ(CodeOf([&] { other.Open(); }), 30445) << "no handler: cancel";
    EXPECT_FALSE(other.Connected());

    int asked = 0;
    // First call: retry with another wrong password. Second call (asked == 2): retry with the
    // right one, so the open succeeds. A third call would cancel.
    other.OnPassword = [&](TCRVDatabase& sender, bool& retry) {
        ++asked;
        retry = asked < 3;
        sender.Password = asked == 2 ? KPassword : "still wrong";
    };
    other.Open();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(other.Connected());
    TCRVTable files(other, "files");
    files.Open();
    EXPECT_EQ(files.FieldByName("size").AsLargeInt(), 7);

    // A third component with another password while the file is open with the right one.
    TCRVDatabase third;
    third.SetDatabaseFileName(FPath);
    third.Password = "different";
    // While the file is open under the right password, a different password fails with 20298, not
    // 30445, and no handler is asked.
    EXPECT_EQ(CodeOf([&] { third.Open(); }), 20298);

    other.Close();
    asked = 0;
    other.Password = "x";
    // Answering no retry ends the open after one question, with the password error.
    other.OnPassword = [&](TCRVDatabase&, bool& retry) {
        ++asked;
        retry = false;
    };
    EXPECT_EQ(CodeOf([&] { other.Open(); }), 30445) << "cancelled in the handler";
    EXPECT_EQ(asked, 1);
}

TEST_F(CRVDatabaseFixture, MissingFileAndNamesAndClosing) {
    TCRVDatabase missing;
    missing.SetDatabaseFileName(FPath + ".none");
    EXPECT_THROW(missing.Open(), EDatabaseError);

    TCRVTable files(Database);
    CreateFiles(files);
    // A table component registers on the database once it is open.
    EXPECT_EQ(Database.DataSets().size(), 1u);
    Database.Close();
    EXPECT_FALSE(files.Active()) << "closing the database closes its tables";
    files.Open();
    Database.SetDatabaseFileName(FPath);
    EXPECT_TRUE(files.Active()) << "the same name changes nothing";
    // Renaming closes the database and its tables; the name is set back so the fixture's file is
    // used again.
    Database.SetDatabaseFileName(FPath + ".other");
    EXPECT_FALSE(files.Active());
    EXPECT_FALSE(Database.Connected());
    Database.SetDatabaseFileName(FPath);

    TCRVTable blank(Database);
    EXPECT_THROW(blank.Open(), EDatabaseError);

    TCRVSession session("S");
    TCRVDatabase named(session);
    named.DatabaseName = "Tessora";
    // The lookup ignores case: "tessora" finds the component named "Tessora".
    EXPECT_EQ(session.FindDatabase("tessora"), &named);
    EXPECT_EQ(session.FindDatabase("other"), nullptr);
}

TEST_F(CRVDatabaseFixture, AFileNotClosedCleanlyAsksOnNeedRepair) {
    {
        TCRVTable files(Database);
        CreateFiles(files);
        AddRow(files, "A", 1);
    }
    // A write-back that never finished: WriteChangesState (header byte 42) left at 1.
    std::filesystem::copy_file(FPath, FPath + ".crash", std::filesystem::copy_options::overwrite_existing);
    {
        std::fstream file(FPath + ".crash", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(42);
        file.put(1);
    }
    TCRVDatabase crashed;
    crashed.SetDatabaseFileName(FPath + ".crash");
    int asked = 0;
    crashed.OnNeedRepair = [&](TCRVDatabase&, bool& doRepair) {
        ++asked;
        doRepair = false;
    };
    // Answering no still opens the file, and the handle keeps reporting that a repair is needed.
    crashed.Open();
    ASSERT_TRUE(crashed.Handle().RepairNeeded()) << "the copy should need repair";
    EXPECT_EQ(asked, 1);
    TCRVTable files(crashed, "files");
    files.Open();
    EXPECT_EQ(files.RecordCount(), 1) << "answering no opens the file as it is";
    crashed.Close();

    crashed.OnNeedRepair = [](TCRVDatabase&, bool& doRepair) { doRepair = true; };
    // Answering yes repairs the copy before opening it; an empty RepairMessage means no row was
    // lost.
    crashed.Open();
    EXPECT_FALSE(crashed.Handle().RepairNeeded()) << "answering yes opens the repaired file";
    EXPECT_EQ(crashed.RepairMessage(), "");
    TCRVTable repaired(crashed, "files");
    repaired.Open();
    EXPECT_EQ(repaired.RecordCount(), 1);
    crashed.Close();
    // A finished repair leaves no ".tmp" file beside the database.
    EXPECT_FALSE(std::filesystem::exists(FPath + ".crash.tmp"));
    std::filesystem::remove(FPath + ".crash");
}

TEST_F(EncryptedDatabaseTest, TwoThreadsOnTwoTablesOfOneDatabase) {
    {
        TCRVTable a(Database, "a");
        CRVDeclareFilesTable(a);
        a.CreateTable();
        TCRVTable b(Database, "b");
        CRVDeclareFilesTable(b);
        b.CreateTable();
    }
    constexpr int KRows = 400;
    // Each thread has its own table component on the shared Database component, so the database's
    // mutex is what the threads share.
    auto work = [&](const char* name) {
        TCRVTable table(Database, name);
        table.SetIndexName("index");
        table.Open();
        for (int i = 0; i < KRows; ++i) {
            AddRow(table, name + std::to_string(i), i);
            table.SetKey();
            // The key looked up was posted at step i/2, which is at most i, so it must already
            // exist: at i = 5, "a2" is looked up.
            table.FieldByName("fnhash").SetAsString(name + std::to_string(i / 2));
            EXPECT_TRUE(table.GotoKey());
        }
    };
    std::thread first(work, "a");
    std::thread second(work, "b");
    first.join();
    second.join();
    Database.Close();
    for (const char* name : {"a", "b"}) {
        TCRVTable table(Database, name);
        table.Open();
        EXPECT_EQ(table.RecordCount(), KRows);
        std::int64_t sum = 0;
        for (table.First(); !table.Eof(); table.Next())
            sum += table.FieldByName("size").AsLargeInt();
        // The sizes are 0 to 399, so each table must sum to 400 * 399 / 2 = 79800.
        EXPECT_EQ(sum, std::int64_t{KRows} * (KRows - 1) / 2);
    }
}
