// A handle that has become unusable is reopened up to three times, a second apart; the pauses
// go through the environment, so the fault twin's clock lets the test run them at once.
#include "CRVDiskEngine/CRVDatabaseFile.h"

#include "CRVDiskEngine/CRVDiskTestUtil.h"

using namespace crvtest;

namespace {

TEST(DatabaseFileEnv, ReopeningAnUnusableHandlePausesThroughTheEnvironment) {
    TTempDir dir;
    const std::string path = dir.File("f.bin");
    WriteBytes(path, std::vector<std::uint8_t>(64, 7));
    auto plan = std::make_shared<TCRVFaultPlan>();
    plan->FakeClock = true;
    TCRVDatabaseFile file(CRVFaultyFileFactory(plan));
    file.OpenFile(path, 0, 0);
    plan->Sticky = true;
    plan->FailReadAt = plan->Reads + 1;
    plan->FailGetSizeAt = plan->GetSizes + 1; // the handle is unusable
    plan->FailOpenAt = plan->Opens + 1;       // and cannot be had again
    std::uint8_t buffer[8];
    EXPECT_EQ(CodeOf([&] { file.ReadBuffer(buffer, sizeof buffer, 0, 10474); }), 10474);
    EXPECT_EQ(plan->Sleeps.load(), 2); // between the three attempts
    EXPECT_EQ(plan->ClockMS.load(), 2000);
}

} // namespace
