// A BLOB field stream whose value outgrows memory moves it into a temporary file made by the
// database's own environment, so a fault there (no file, a failing write) is the engine's clear
// error: the value in hand is refused, nothing of the database changes, and the next value goes
// through.
#include "CRVBaseEngine/CRVDiskTableData.h"

#include "CRVDiskEngine/CRVDiskPageManager.h"
#include "CRVDiskEngine/CRVDiskTestUtil.h"
#include "CRVTypes/CRVRecordLayout.h"

#include <gtest/gtest.h>

namespace {

constexpr TCRVSessionID KSession = 0;

TEST(BlobFieldStreamEnv, AFaultInTheTemporaryFileIsAnEngineError) {
    crvtest::TTempDir dir;
    auto plan = std::make_shared<TCRVFaultPlan>();
    TCRVDiskPageManager pages(CRVFaultyFileFactory(plan));
    pages.CreateAndOpenDatabase(dir.File("b.crv"), {}, 4096, 8);
    TCRVFieldDefs defs;
    defs.Add("data", TCRVAdvancedFieldType::aftBlob);
    TCRVDiskTableData table(pages, 3, "files", defs);
    table.InitRecordSizes();
    table.CreateStorage(KSession);
    pages.ApplyChanges(KSession);
    table.DisableTempFiles = false;
    const std::vector<std::uint8_t> value(DefaultTemporaryLimit + 4096, 0x5A);

    struct TCase {
        const char* What;
        int TCRVFaultPlan::*Counter;
        int TCRVFaultPlan::*FailAt;
        int Code;
    };
    const TCase cases[] = {
        {"the temporary file cannot be made", &TCRVFaultPlan::Opens, &TCRVFaultPlan::FailOpenAt, 30361},
        {"the temporary file refuses a write", &TCRVFaultPlan::Writes, &TCRVFaultPlan::FailWriteAt, 10475},
    };
    for (const TCase& c : cases) {
        std::vector<std::byte> row = defs.Layout().NewRecord();
        auto stream = table.InternalCreateBlobStream(KSession, row, 0, bomWrite);
        (*plan).*c.FailAt = (*plan).*c.Counter + 1;
        EXPECT_EQ(CodeOf([&] { stream->Write(value.data(), static_cast<std::int64_t>(value.size())); }),
                  c.Code)
            << c.What;
        (*plan).*c.FailAt = 0;
        EXPECT_FALSE(pages.SessionHasChanges(KSession)) << c.What;
    }

    // Without a fault the value goes through a temporary file of the same environment.
    const int opensBefore = plan->Opens;
    std::vector<std::byte> row = defs.Layout().NewRecord();
    auto stream = table.InternalCreateBlobStream(KSession, row, 0, bomWrite);
    stream->Write(value.data(), static_cast<std::int64_t>(value.size()));
    EXPECT_EQ(plan->Opens, opensBefore + 1);
    stream->Finish();
    TCRVRecordID id{};
    ASSERT_TRUE(table.InsertRecord(KSession, row, id));
    table.BlobManager().ClearBlobsInRecordBuffer(row, true);
    pages.ApplyChanges(KSession);
    auto back = table.InternalCreateBlobStream(KSession, row, 0, bomRead);
    std::vector<std::uint8_t> read(static_cast<std::size_t>(back->GetSize()));
    ASSERT_EQ(read.size(), value.size());
    back->Read(read.data(), back->GetSize());
    EXPECT_EQ(read, value);
    table.BlobManager().ClearBlobsInRecordBuffer(row, true);
    pages.CloseDatabase();
}

} // namespace
