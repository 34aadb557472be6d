/*
 * Checks that failed outcomes never map to 0, and that a completed verification's counts combine
 * into change bits.
 */
#include "app/main/TExitStatus.h"

#include "snapshot/TSnapshotCommand.h"
#include "verify/TVerifyCommand.h"

#include <gtest/gtest.h>

using namespace tessora::exitstatus;

TEST(ExitStatus, AFailedStageIsNeverSuccess) {
    EXPECT_EQ(ofsnapshot(TSnapshotOutcome::Failed), kFailed);
    EXPECT_EQ(ofsnapshot(TSnapshotOutcome::Completed), kOk);
    TVerifyOutcome failed;
    failed.result = TVerifyOutcome::TResult::StageFailed;
    failed.newfiles = failed.filechanges = 2; // what was found before the failure does not count
    EXPECT_EQ(ofverify(failed, 0), 20);
    TVerifyOutcome changed;
    changed.filechanges = 3;
    changed.newfiles = 1;
    changed.regchanges = 1;
    // 3 changes with 1 new, plus 1 registry change, sets the new, changed and registry bits: 1 | 2
    // | 8 = 11.
    EXPECT_EQ(ofverify(changed, 0), kNewFiles | kChangedFiles | kRegistryChanges);
}
