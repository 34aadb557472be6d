// The repair by copy: what the copy keeps (tables, indexes, rows, BLOBs, auto-increment values,
// the file's settings), what stops it (the user, too little room) and that a stopped repair
// leaves the source as it was.
#include "CRVMain/CRVRepair.h"

#include "CRVDiskEngine/CRVDiskDatabaseData.h"
#include "CRVDiskEngine/CRVDiskPageManager.h"
#include "CRVExcept/CRVExceptTestUtil.h"
#include "CRVMain/CRVDatabaseCheck.h"
#include "CRVMain/CRVTableTestUtil.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

// Every database here is created and opened with this one password, and each repair, check and
// read call below passes it again.
constexpr const char* KPassword = "tern-52-harbour";

// Marks the file as left in the middle of a write-back (WriteChangesState, header byte 42).
void MarkNotClosedCleanly(const std::string& path) {
    // Opened for reading and writing, which does not truncate, so only the one header byte written
    // below changes and every page stays byte for byte as it was.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(42);
    // Setting the byte to 1 makes CRVDatabaseNeedsRepair report true, as the first test asserts
    // before it repairs.
    file.put(1);
}

class RepairTest : public ::testing::Test {
protected:
    // FDir is declared before FPath, so it is constructed first; the initializer list relies on
    // that to name "r.crv" inside the fresh temporary directory each test gets.
    RepairTest() : FPath(FDir.File("r.crv")) {}

    // A database with a "files" table of `rows` rows (every third with a body) and an empty
    // "other" table with two indexes.
    void Build(int rows, std::uint16_t pageSize = 4096, std::int32_t maxConnections = 2) {
        TCRVDatabase db;
        db.SetDatabaseFileName(FPath);
        db.Password = KPassword;
        // Page size and maximum connections are file settings, so they must be set before
        // CreateDatabase; the second test passes 8192 and 5 instead of the defaults 4096 and 2, so
        // it can tell kept settings apart from defaults.
        db.PageSize = pageSize;
        db.MaxConnections = maxConnections;
        db.CreateDatabase();
        TCRVTable files(db, "files");
        CRVDeclareFilesTable(files);
        files.CreateTable();
        files.Open();
        for (int i = 0; i < rows; ++i) {
            files.Append();
            files.FieldByName("fnhash").SetAsString("h" + std::to_string(i));
            files.FieldByName("size").SetAsLargeInt(i * 1000);
            if (i % 3 == 0)
                files.FieldByName("body").SetAsString(std::string(200 + i, static_cast<char>('a' + i % 26)));
            files.Post();
        }
        // A hole in the auto-increment numbers: the copy must keep the numbers, not renumber.
        if (rows > 0) {
            files.First();
            // This leaves rows - 1 rows: 699 of 700, and 9 of 10 in the left-over tmp test. The
            // 700-row test later expects a new row to get 701, which shows the copy kept the
            // numbers and did not renumber them.
            files.Delete();
        }
        files.Close();
        TCRVTable other(db, "other");
        using A = TCRVAdvancedFieldType;
        other.FieldDefs = {{.Name = "a", .Type = A::aftInteger},
                           {.Name = "b", .Type = A::aftString, .Size = 10}};
        other.IndexDefs = {{.Name = "pk", .Columns = {{.FieldName = "a"}}, .Primary = true},
                           {.Name = "byb", .Columns = {{.FieldName = "b"}}}};
        other.CreateTable();
    }

    // "fnhash|n|size|body" of every row in physical order.
    std::vector<std::string> Rows() {
        TCRVDatabase db;
        db.SetDatabaseFileName(FPath);
        db.Password = KPassword;
        // Rows opens its own component over FPath, so it reads what the file holds and shares no
        // state with Build's component, which is gone by then.
        db.SilentMode = true;
        TCRVTable files(db, "files");
        files.Open();
        std::vector<std::string> rows;
        for (files.First(); !files.Eof(); files.Next())
            rows.push_back(files.FieldByName("fnhash").AsString() + "|" + files.FieldByName("n").AsString() +
                           "|" + files.FieldByName("size").AsString() + "|" +
                           files.FieldByName("body").AsString());
        return rows;
    }

    crvtest::TTempDir FDir;
    std::string FPath;
};

TEST_F(RepairTest, EmptyTablesComeBackWithTheirIndexesAndTheTmpFileIsGone) {
    Build(0);
    MarkNotClosedCleanly(FPath);
    // The repair is only meaningful on a file that reports it needs one, so a failed mark stops
    // the test here.
    ASSERT_TRUE(CRVDatabaseNeedsRepair(FPath, {KPassword}));
    const TCRVRepairResult r = CRVRepairDatabaseFile(FPath, {KPassword});
    EXPECT_TRUE(r.Replaced);
    EXPECT_EQ(r.Message, "");
    EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
    EXPECT_FALSE(CRVDatabaseNeedsRepair(FPath, {KPassword}));
    // CRVCheckDatabase returns the problems it finds, and an empty list means the repaired file
    // passes its check.
    EXPECT_EQ(CRVCheckDatabase(FPath, {KPassword}), std::vector<std::string>{});

    TCRVDatabase db;
    db.SetDatabaseFileName(FPath);
    db.Password = KPassword;
    db.Open();
    EXPECT_EQ(db.GetTableNames(), (std::vector<std::string>{"files", "other"}));
    TCRVTable other(db, "other");
    other.Open();
    EXPECT_EQ(other.RecordCount(), 0);
    ASSERT_EQ(other.TableIndexDefs().Count(), 2);
    EXPECT_TRUE(other.TableIndexDefs().GetIndexDefByName("pk")->Primary);
    // The primary key still refuses a duplicate: the constraints came along.
    other.Append();
    other.FieldByName("a").SetAsInteger(1);
    other.Post();
    other.Append();
    other.FieldByName("a").SetAsInteger(1);
    // The second row with a = 1 duplicates the primary key, so its Post must throw.
    EXPECT_THROW(other.Post(), ECRVEngineError);
}

TEST_F(RepairTest, RowsBlobsNumbersAndTheFileSettingsAreKept) {
    Build(700, 8192, 5);
    // The snapshot is taken before the mark, while the file is still sound, so it is the reference
    // the repaired rows must equal.
    const std::vector<std::string> before = Rows();
    MarkNotClosedCleanly(FPath);
    std::vector<int> progress;
    const TCRVRepairResult r =
        CRVRepairDatabaseFile(FPath, {KPassword}, [&](int percent, bool&) { progress.push_back(percent); });
    ASSERT_TRUE(r.Replaced) << r.Message;
    EXPECT_EQ(r.Message, "");
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(CRVCheckDatabase(FPath, {KPassword}), std::vector<std::string>{});
    // There are two tables, so the progress range is shared between them; sorted values ending at
    // 100 show the parts are reported in order and the whole range is used.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_LE(progress.front(), 50) << "the first table owns the first half";

    TCRVDatabaseOptions options;
    options.Password = {KPassword};
    options.ReadOnly = true;
    TCRVDiskDatabaseData data(FPath, options);
    TCRVDiskSession session;
    // Initialized to true so that a false after ConnectSession proves the repaired file no longer
    // asks for repair.
    bool repairNeeded = true;
    data.ConnectSession(session, repairNeeded);
    EXPECT_FALSE(repairNeeded);
    EXPECT_EQ(data.PageSize(), 8192);
    EXPECT_EQ(data.MaxSessionCount(), 5);
    EXPECT_TRUE(data.Encrypted());
    data.DisconnectSession(session);

    // A new row continues after the highest number the copy kept.
    TCRVDatabase db;
    db.SetDatabaseFileName(FPath);
    db.Password = KPassword;
    TCRVTable files(db, "files");
    files.Open();
    files.Append();
    files.FieldByName("fnhash").SetAsString("new");
    files.Post();
    // The rows were numbered 1 to 700 and the first was deleted, leaving 699. The new row gets
    // 701, one past the highest kept number, and not 700.
    EXPECT_EQ(files.FieldByName("n").AsLargeInt(), 701);
}

TEST_F(RepairTest, StoppingLeavesTheSourceAsItWasAndRemovesTheTmpFile) {
    Build(200);
    MarkNotClosedCleanly(FPath);
    // Read after the mark, so the comparison below includes the mark byte: a stopped repair must
    // not even clear it.
    const auto bytes = crvtest::ReadBytes(FPath);
    const TCRVRepairResult r =
        CRVRepairDatabaseFile(FPath, {KPassword}, [](int, bool& goOn) { goOn = false; });
    EXPECT_FALSE(r.Replaced);
    EXPECT_NE(r.Message.find("Terminated by User."), std::string::npos) << r.Message;
    EXPECT_EQ(crvtest::ReadBytes(FPath), bytes);
    EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
}

TEST_F(RepairTest, TooLittleRoomIsRefusedBeforeAnythingIsWritten) {
    Build(50);
    MarkNotClosedCleanly(FPath);
    const auto bytes = crvtest::ReadBytes(FPath);
    auto plan = std::make_shared<TCRVFaultPlan>();
    // The room offered is one byte less than the current file size, so the copy cannot fit and the
    // repair must refuse it with 20303 before it writes anything.
    plan->AvailableBytes = static_cast<std::int64_t>(bytes.size()) - 1;
    TCRVDatabase db;
    db.SetDatabaseFileName(FPath);
    db.Password = KPassword;
    // The component's file access goes through the plan. That is why this test calls
    // RepairDatabase on a component, because CRVRepairDatabaseFile takes only a name and a
    // password.
    db.FileFactory = CRVFaultyFileFactory(plan);
    std::string message;
    EXPECT_EQ(CodeOf([&] { db.RepairDatabase(message); }), 20303);
    EXPECT_EQ(crvtest::ReadBytes(FPath), bytes);
    EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
}

TEST_F(RepairTest, ALeftOverTmpFileDoesNotStopTheRepair) {
    Build(10);
    MarkNotClosedCleanly(FPath);
    crvtest::WriteBytes(FPath + ".tmp", {1, 2, 3});
    EXPECT_TRUE(CRVRepairDatabaseFile(FPath, {KPassword}).Replaced);
    // Ten rows built, minus the one Build deletes.
    EXPECT_EQ(Rows().size(), 9u);
}

// A record page that cannot be deciphered: its rows are out of reach, and the message says which
// page was skipped; every other row is kept and the repaired file is sound.
TEST_F(RepairTest, ARecordPageThatCannotBeReadIsNamedInTheMessage) {
    Build(300);
    TCRVPageNo damaged = KCRVNoPage;
    std::size_t rowsThere = 0, rowsBefore = 0;
    {
        TCRVDatabase db;
        db.SetDatabaseFileName(FPath);
        db.Password = KPassword;
        TCRVTable files(db, "files");
        files.Open();
        std::map<TCRVPageNo, std::size_t> perPage;
        for (files.First(); !files.Eof(); files.Next())
            ++perPage[files.Bookmark().RecordID.PageNo];
        // At least three pages are required, so the damaged page is neither the first nor the last
        // one holding rows.
        ASSERT_GE(perPage.size(), 3u);
        damaged = std::next(perPage.begin())->first;
        rowsThere = std::next(perPage.begin())->second;
        rowsBefore = static_cast<std::size_t>(files.RecordCount());
    }
    std::int64_t offset = 0;
    {
        TCRVDiskPageManager pm;
        bool readOnly = true, repairNeeded = false, multiUser = false;
        // The page manager is opened read-only, and only to learn the byte offset where the chosen
        // page starts in the file.
        pm.OpenDatabase(FPath, {KPassword}, readOnly, repairNeeded, false, multiUser);
        offset = pm.PageOffset(damaged);
        pm.CloseDatabase();
    }
    auto bytes = crvtest::ReadBytes(FPath);
    // This flips one bit 100 bytes past the page header, inside the page's data, so the page can
    // no longer be deciphered.
    bytes[static_cast<std::size_t>(offset) + KCRVPageHeaderSize + 100] ^= 0x10;
    crvtest::WriteBytes(FPath, bytes);
    // The mark comes after WriteBytes, because the bytes were read before the file was marked and
    // rewriting them would otherwise clear the mark.
    MarkNotClosedCleanly(FPath);

    const TCRVRepairResult r = CRVRepairDatabaseFile(FPath, {KPassword});
    ASSERT_TRUE(r.Replaced);
    EXPECT_NE(r.Message.find("Error copying table \"files\". The rows of record page " +
                             std::to_string(damaged) + " were skipped"),
              std::string::npos)
        << r.Message;
    // Only the damaged page's rows are lost: for example, 299 rows with 40 on that page must leave
    // 259.
    EXPECT_EQ(Rows().size(), rowsBefore - rowsThere);
    EXPECT_EQ(CRVCheckDatabase(FPath, {KPassword}), std::vector<std::string>{});
}

} // namespace
