// What a failed stage leaves behind, for both commands: the command's outcome, the snapshot's and
// the verification's stamps, no report, no "Complete" status, and the error under "Error". A
// selected hive that has gone missing fails the registry stage like any other error.
#include "snapshot/TSnapshotCommand.h"
#include "tests/support/TRegistryTestUtil.h"
#include "verify/TVerifyCommand.h"
#include "verify/TWineRegistryStages.h"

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
// MissingHive: the real registry stages, the selected hive's file removed before the command.
enum class TFailing { FileStage, RegistryStage, MissingHive };

struct TOutcomeRow {
    const char* name;
    TCommandRun command;
    TFailing failing;
};

struct OutcomeFixture : TRegistryFixture, ::testing::WithParamInterface<TOutcomeRow> {
    TFailingRegistry registry;
    TWineRegistryStages wine;

    void SetUp() override {
        TRegistryFixture::SetUp();
        put("a", "alpha");
        put("sub/b", "beta");
        writereg("user.reg", "[Software\\\\Vendor] 1700000000\n\"Version\"=\"1.0\"\n");
        sethives({"HKEY_CURRENT_USER"});
        start();
        if (GetParam().failing == TFailing::MissingHive)
            core->registry = &wine;
        else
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

    if (row.failing == TFailing::MissingHive) {
        ASSERT_TRUE(QFile::remove(prefix + "user.reg"));
    }
    if (row.command == TCommandRun::Snapshot) {
        ASSERT_NE(row.failing, TFailing::FileStage);
        registry.failSnapshot = row.failing == TFailing::RegistryStage;
        EXPECT_EQ(buildnewdbbtnClick(*core, true), TSnapshotOutcome::Failed);
        EXPECT_EQ(stamps().first, 0); // the old baseline is gone, the new one is partial
        EXPECT_FALSE(core->statusPanel().verifybtnEnabled);
        EXPECT_TRUE(view.calls.contains("status Create New Snapshot Failed."));
    } else {
        if (row.failing == TFailing::RegistryStage)
            registry.failVerify = true;
        else if (row.failing == TFailing::FileStage)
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
    if (row.failing == TFailing::MissingHive) {
        const QString shown = messages.shown.back().instruction + messages.shown.back().content;
        EXPECT_TRUE(shown.contains("HKEY_CURRENT_USER")) << shown.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, OutcomeFixture,
    ::testing::Values(TOutcomeRow{"SnapshotRegistryStage", TCommandRun::Snapshot, TFailing::RegistryStage},
                      TOutcomeRow{"VerifyFileStage", TCommandRun::Verify, TFailing::FileStage},
                      TOutcomeRow{"VerifyRegistryStage", TCommandRun::Verify, TFailing::RegistryStage},
                      TOutcomeRow{"SnapshotMissingHive", TCommandRun::Snapshot, TFailing::MissingHive},
                      TOutcomeRow{"VerifyMissingHive", TCommandRun::Verify, TFailing::MissingHive}),
    [](const auto& row) { return std::string(row.param.name); });
