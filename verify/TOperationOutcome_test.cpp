// What a failed stage leaves behind, for both commands: the command's outcome, the snapshot's and
// the verification's stamps, no report, no "Complete" status, and the error under "Error".
#include "snapshot/TSnapshotCommand.h"
#include "tests/support/TCommandTestUtil.h"
#include "verify/TVerifyCommand.h"

#include <QRegularExpression>

#include <stdexcept>

namespace {

// Registry stages that fail where the row says.
struct TFailingRegistry final : TRegistryStages {
    bool failSnapshot = false;
    bool failVerify = false;
    void newregdbthreadExecute(TTessora&) override {
        if (failSnapshot)
            throw std::runtime_error("registry hive unreadable");
    }
    void verifyregthreadExecute(TTessora&, TRegistryResult&) override {
        if (failVerify)
            throw std::runtime_error("registry hive unreadable");
    }
};

enum class TCommandRun { Snapshot, Verify };
enum class TFailing { FileStage, RegistryStage };

struct TOutcomeRow {
    const char* name;
    TCommandRun command;
    TFailing failing;
};

struct OutcomeFixture : TCommandFixture, ::testing::WithParamInterface<TOutcomeRow> {
    TFailingRegistry registry;

    void SetUp() override {
        TCommandFixture::SetUp();
        put("a", "alpha");
        put("sub/b", "beta");
        start();
        core->registry = &registry;
    }
    std::pair<double, double> stamps() {
        double created = -1;
        double verified = -1;
        core->db().getdbinfo(created, verified);
        return {created, verified};
    }
    bool reportSaved() const { return QDir(home + "report").exists(); }
};

} // namespace

// A snapshot and a verification that completed, then the row's command with the row's stage
// failing.
TEST_P(OutcomeFixture, AFailedStageFailsItsCommand) {
    const TOutcomeRow row = GetParam();
    ASSERT_EQ(buildnewdbbtnClick(*core, true), TSnapshotOutcome::Completed);
    ASSERT_EQ(verifybtnClick(*core, true).result, TVerifyOutcome::TResult::Completed);
    QDir(home + "report").removeRecursively();
    const auto before = stamps();
    ASSERT_NE(before.first, 0);
    ASSERT_NE(before.second, 0);
    view.calls.clear();
    messages.shown.clear();

    if (row.command == TCommandRun::Snapshot) {
        ASSERT_EQ(row.failing, TFailing::RegistryStage);
        registry.failSnapshot = true;
        EXPECT_EQ(buildnewdbbtnClick(*core, true), TSnapshotOutcome::Failed);
        EXPECT_EQ(stamps().first, 0); // the old baseline is gone, the new one is partial
        EXPECT_FALSE(core->statusPanel().verifybtnEnabled);
        EXPECT_TRUE(view.calls.contains("status Create New Snapshot Failed."));
    } else {
        if (row.failing == TFailing::RegistryStage)
            registry.failVerify = true;
        else
            core->db().files().Close(); // the records cannot be read: counting the missing files fails
        const TVerifyOutcome outcome = verifybtnClick(*core, true);
        core->db().files().Open();
        EXPECT_EQ(outcome.result, TVerifyOutcome::TResult::StageFailed);
        EXPECT_TRUE(outcome.reportPath.isEmpty());
        EXPECT_EQ(stamps(), before);
        EXPECT_TRUE(view.calls.contains("status Verify System Failed."));
    }
    EXPECT_FALSE(reportSaved());
    EXPECT_TRUE(view.calls.filter("Complete.").isEmpty()) << view.calls.join("\n").toStdString();
    EXPECT_FALSE(logBodies().filter(QRegularExpression("^Error: .+")).isEmpty())
        << logBodies().join("\n").toStdString();
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_EQ(messages.shown.back().icon, TMessageIcon::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, OutcomeFixture,
    ::testing::Values(TOutcomeRow{"SnapshotRegistryStage", TCommandRun::Snapshot, TFailing::RegistryStage},
                      TOutcomeRow{"VerifyFileStage", TCommandRun::Verify, TFailing::FileStage},
                      TOutcomeRow{"VerifyRegistryStage", TCommandRun::Verify, TFailing::RegistryStage}),
    [](const auto& row) { return std::string(row.param.name); });
