// The waits between lock attempts go through the database's environment: with the fault twin's
// clock a refused lock runs its whole course of attempts (4500 x 20 ms) without real waiting.
#include "CRVDiskEngine/CRVDiskPageManager.h"

#include "CRVDiskEngine/CRVDiskTestUtil.h"

using namespace crvtest;

namespace {

TEST(DiskPageManagerEnv, ARefusedLockWaitsItsWholeCourseOnTheEnvironmentsClock) {
    TTempDir dir;
    const std::string path = dir.File("c.crv");
    auto plan = std::make_shared<TCRVFaultPlan>();
    plan->FakeClock = true;
    const TCRVOSFileFactory files = CRVFaultyFileFactory(plan);
    {
        TCRVDiskPageManager creator(files);
        creator.CreateAndOpenDatabase(path, {}, 4096, 8);
        creator.CloseDatabase();
    }
    const auto open = [&](TCRVDiskPageManager& pm) {
        bool readOnly = false, repairNeeded = false, multiUser = false;
        pm.OpenDatabase(path, {}, readOnly, repairNeeded, false, multiUser);
    };
    TCRVDiskPageManager holder(files), waiter(files);
    open(holder);
    open(waiter);
    ASSERT_EQ(waiter.LockTryCount(), 4500);
    ASSERT_EQ(waiter.LockDelayMS(), 20);
    holder.LockTables();
    plan->Sleeps = 0;
    const std::int64_t start = plan->ClockMS;
    EXPECT_EQ(CodeOf([&] { waiter.LockTables(); }), 20210);
    EXPECT_EQ(plan->Sleeps.load(), 4500);
    EXPECT_EQ(plan->ClockMS.load() - start, 4500 * 20);

    // Released meanwhile: the next attempt gets it without a pause.
    holder.UnlockTables();
    plan->Sleeps = 0;
    EXPECT_NO_THROW(waiter.LockTables());
    EXPECT_EQ(plan->Sleeps.load(), 0);
    waiter.UnlockTables();
}

} // namespace
