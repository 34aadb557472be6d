/*
 * Tests the main window through its seams, with no real message boxes, browser or crontab. The
 * fixture copies the template database into a fresh temporary folder and builds the window with
 * recording messages, a recorder for opened URLs, a crontab command and a fixed program path, then
 * runs the start-up. Tests call the handlers directly. Where a handler opens a modal dialog, a
 * zero-delay timer set beforehand works that dialog from inside its exec(). Long commands are
 * lambdas that run a stage through the core's operation control, and the window's refusals, close
 * handling and status rendering are checked against them.
 */
#include "app/window/Tftessora.h"
#include "dialogs/Tfabout.h"
#include "dialogs/Tfdbpath.h"
#include "dialogs/Tfilters.h"
#include "dialogs/Tfoptions.h"
#include "tests/support/TRecordingFrontEnd.h"
#include "update/TUpdateCheck.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Each test gets its own QTemporaryDir, so nothing written by one test is seen by another. home
// ends in a slash because file names are appended to it directly, as in home + "tessora.log".
struct WindowFixture : ::testing::Test {
    QTemporaryDir dir;
    QString home = dir.path() + "/";
    // An INI file inside the test folder, so tests can read stored keys back with qs.value, for
    // example Filters/Folders/count.
    QSettings qs{dir.filePath("Tessora.conf"), QSettings::IniFormat};
    TRecordingMessages messages;
    QList<QUrl> opened;
    std::unique_ptr<Tftessora> window;
    QString crontab = "/nonexistent/crontab"; // no scheduler unless a test gives one

    void SetUp() override {
        // Both database files are made from the template; setPermissions leaves each copy readable
        // and writable by the owner, whatever mode the template had.
        for (const char* f : {"tessora1.crv", "tessora.crv"}) {
            ASSERT_TRUE(QFile::copy(TESSORA_TEMPLATE, home + f));
            QFile::setPermissions(home + f, QFile::ReadOwner | QFile::WriteOwner);
        }
        // With the automatic update check off, the start-up adds no message; the update test sets
        // 1 and sees exactly one message at start.
        qs.setValue("Options/autocheck", 0);
    }
    void start(TWindowCommands commands = {}) {
        // Missing commands are replaced by ones returning 0, because a command not handed in
        // leaves its button disabled (see the last test).
        if (!commands.snapshot)
            commands.snapshot = [](TTessora&, bool) { return 0; };
        if (!commands.verify)
            commands.verify = [](TTessora&, bool) { return 0; };
        TWindowSeams seams;
        seams.messages = &messages;
        // Opened URLs are only recorded, so help, log, report, mail and web links can be checked
        // by value.
        seams.openUrl = [this](const QUrl& url) { opened << url; };
        // The crontab is copied into the seams here, so a test that changes crontab must do so
        // before calling start.
        seams.crontab = crontab;
        seams.program = "/opt/tessora/tessora";
        window = std::make_unique<Tftessora>(home, qs, std::move(commands), std::move(seams));
        window->show();
        // ASSERT_EQ in this helper returns only from start, not from the calling test.
        ASSERT_EQ(window->FormShow({}), TTessora::TStartup::Ready);
    }
    // Sets the two time stamps as days before now (negative: 0, none) and starts the program
    // again, so the status panel is filled from them as at a start.
    void startWithStamps(double createdDaysAgo, double verifyDaysAgo) {
        // The stamps are written through the first window's database. The window is then closed
        // and built again, because the status panel is filled from the stamps at start-up.
        // Example: createdDaysAgo 4 stores now - 4; -1 stores 0, which reads as no stamp.
        start();
        const double now = toDbTime(QDateTime::currentDateTime());
        window->core().db().setdbinfo_created(createdDaysAgo < 0 ? 0 : now - createdDaysAgo);
        window->core().db().setdbinfo_verify(verifyDaysAgo < 0 ? 0 : now - verifyDaysAgo);
        // close succeeds here because no stage is running.
        ASSERT_TRUE(window->close());
        window.reset();
        start();
    }
    // Joins each recorded message as "title: instruction", so a whole sequence of messages can be
    // compared in one assertion.
    QStringList shown() const {
        QStringList out;
        for (const TMessage& m : messages.shown)
            out << m.title + ": " + m.instruction;
        return out;
    }
    // Red is judged by the label's WindowText palette colour, which is where the status rendering
    // sets it.
    static bool isRed(const QLabel* label) { return label->palette().color(QPalette::WindowText) == Qt::red; }
    // Runs body once the next modal dialog has started (the handler is waiting in exec()).
    static void whenModal(std::function<void()> body) { QTimer::singleShot(0, std::move(body)); }
};

// Checks the fixed client size, the caption built from FileVersion, the welcome text and the full
// menu tree.
TEST_F(WindowFixture, LayoutCaptionAndMenusAreThoseOfTheProgram) {
    start();
    EXPECT_EQ(window->client()->size(), QSize(634, 395));
    EXPECT_EQ(window->windowTitle(), "Tessora v" + window->core().FileVersion + " BETA");
    EXPECT_EQ(window->currentoplabel()->text(), "Welcome to Tessora!");
    QStringList menus;
    for (QAction* top : window->menuBar()->actions()) {
        QStringList items;
        for (QAction* a : top->menu()->actions()) {
            // Separators show as "-". Submenu items get a ">" prefix and a "(disabled)" suffix, so
            // enabled state is part of the compared text.
            items << (a->isSeparator() ? "-" : a->text());
            if (a->menu())
                for (QAction* s : a->menu()->actions())
                    items << ">" + s->text() + (s->isEnabled() ? "" : " (disabled)");
        }
        menus << top->text() + ": " + items.join(" | ");
    }
    // All three schedule items are disabled here because the fixture's crontab path does not
    // exist, so findtask cannot report either state.
    EXPECT_EQ(menus,
              QStringList({"File: &View Last Report | &View Log | - | &Exit",
                           "Options: &Basic Settings | &Advanced Settings | - | &Relocate Database | - | "
                           "Schedule | >Add Snapshot to S&chedule (disabled) | >&Edit Snapshot Schedule "
                           "(disabled) | >&Remove Snapshot from Schedule (disabled)",
                           "Help: &About | &Help Topics... | - | &Check for Updates"}));
    EXPECT_EQ(window->buildnewdbbtn()->text(), "&Create New Snapshot");
    EXPECT_EQ(window->verifybtn()->text(), "&Verify System");
    EXPECT_EQ(window->feedbackbtn()->text(), "Send &Feedback");
    // The operation panel stays hidden until setPanelVisible(true) is called through the progress
    // seam.
    EXPECT_FALSE(window->Panel6()->isVisible());
}

// A table of stamp ages against the expected labels, colours, alert text, image and verify button.
// The rows show 6 days old turning the age red while 4 does not, and 7 days since verify turning
// it red while 2 does not. The {6, 1} row asks for a snapshot with no image at all.
TEST_F(WindowFixture, StatusPanelRendersTheStampsAsTheRulesSay) {
    struct Case {
        double created, verify; // days ago; -1: none
        const char* age;
        bool ageRed;
        const char* verifyText;
        bool verifyRed;
        const char* alert;
        const char* image; // "new", "verify", "ok" or "" for none
        bool verifyEnabled;
    };
    const Case cases[] = {
        {-1, -1, "Unknown", false, "Unknown", false, "Please create a new snapshot.", "new", false},
        {4, 7, "Database is 4 days old.", false, "7 days since last verify.", true,
         "Please verify the system.", "verify", true},
        {6, 1, "Database is 6 days old.", true, "1 days since last verify.", false,
         "Please create a new snapshot.", "", true},
        {400, 365, "Unknown", false, "Unknown", false, "Please create a new snapshot.", "new", false},
        {1, 2, "Database is 1 days old.", false, "2 days since last verify.", false,
         "Everything appears to be normal", "ok", true},
    };
    // SCOPED_TRACE tags each failure with its created/verify pair, so a failing row can be
    // identified.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.created << "/" << c.verify);
        QTemporaryDir caseDir;
        home = caseDir.path() + "/";
        // Every case repeats SetUp in its own folder, so no case starts from stamps a previous
        // case left in the database.
        SetUp();
        startWithStamps(c.created, c.verify);
        EXPECT_EQ(window->agelabel()->text(), c.age);
        EXPECT_EQ(isRed(window->agelabel()), c.ageRed);
        EXPECT_EQ(window->verifylabel()->text(), c.verifyText);
        EXPECT_EQ(isRed(window->verifylabel()), c.verifyRed);
        EXPECT_EQ(window->alertlabel()->text(), c.alert);
        const QString image = window->newimg()->isVisible()      ? "new"
                              : window->verifyimg()->isVisible() ? "verify"
                              : window->okimg()->isVisible()     ? "ok"
                                                                 : "";
        EXPECT_EQ(image, c.image);
        // At most one of the three alert images may be visible at once.
        EXPECT_LE(window->newimg()->isVisible() + window->verifyimg()->isVisible() +
                      window->okimg()->isVisible(),
                  1);
        EXPECT_EQ(window->verifybtn()->isEnabled(), c.verifyEnabled);
        // The window is destroyed before caseDir goes out of scope and removes the folder the
        // window was using.
        ASSERT_TRUE(window->close());
        window.reset();
    }
}

// An operation that runs one stage until released, with the window's refusals tried meanwhile.
TEST_F(WindowFixture, SettingsAndRelocationAreRefusedWhileAStageRuns) {
    // Atomic because the stage loop reads it on the worker thread while the timer callback writes
    // it on the main thread.
    std::atomic<bool> release{false};
    TWindowCommands commands;
    commands.snapshot = [&](TTessora& core, bool) {
        core.ops().runandwait([&] {
            while (!release)
                QThread::msleep(5);
        });
        return 0;
    };
    start(std::move(commands));
    // This timer can only fire because runandwait keeps the event loop turning while the stage
    // runs. release is set last, otherwise the stage never ends and buildnewdbbtnClick never
    // returns.
    QTimer::singleShot(20, [&] {
        window->Settings1Click();
        window->AdvancedSettings1Click();
        window->RelocateDatabase1Click();
        EXPECT_FALSE(window->fopt().isVisible());
        EXPECT_FALSE(window->filters().isVisible());
        EXPECT_FALSE(window->fdbpath().isVisible());
        release = true;
    });
    window->buildnewdbbtnClick();
    const QString refusal = "Error: You cannot change options while an operation is progress.";
    // Each of the three handlers gives the same refusal, and none of them opened its dialog.
    EXPECT_EQ(shown(), QStringList({refusal, refusal, refusal}));
    EXPECT_EQ(messages.shown[0].icon, TMessageIcon::Error);
}

TEST_F(WindowFixture, BasicSettingsSaveWithAMoveDiscardsTheStampsAndDisablesVerify) {
    startWithStamps(1, 1);
    ASSERT_TRUE(window->verifybtn()->isEnabled());
    whenModal([&] {
        Tfoptions& d = window->fopt();
        // Selects the first available hive and adds it before saving. Changing the hive list is
        // what forces a new snapshot.
        d.availreglb()->item(0)->setSelected(true);
        d.addreg()->click();
        d.savebtn()->click();
    });
    window->Settings1Click();
    EXPECT_EQ(shown(), QStringList({"Success: Your selections have been saved.",
                                    "New Options: You must create a new snapshot after changing options."}));
    double created = -1, verify = -1;
    window->core().db().getdbinfo(created, verify);
    // A save that changes the snapshot options resets both stamps to 0, and verify is then
    // disabled until a new snapshot exists.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(verify, 0);
    EXPECT_FALSE(window->verifybtn()->isEnabled());
    EXPECT_EQ(window->core().options().hives, QStringList({"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}));
    EXPECT_EQ(window->agelabel()->text(), "Database is 1 days old."); // the panel is not refreshed
}

TEST_F(WindowFixture, BasicSettingsSaveOfTheCheckBoxAloneKeepsTheStamps) {
    startWithStamps(1, 1);
    // Changing only the update check box keeps the stamps and shows a single message.
    whenModal([&] {
        window->fopt().autocheckcb()->setChecked(true);
        window->fopt().savebtn()->click();
    });
    window->Settings1Click();
    EXPECT_EQ(shown(), QStringList({"Success: Your selections have been saved."}));
    double created = 0, verify = 0;
    window->core().db().getdbinfo(created, verify);
    EXPECT_GT(created, 0);
    EXPECT_TRUE(window->verifybtn()->isEnabled());
    // The new autocheck value goes to the settings but the core's options keep the old value until
    // the next start.
    EXPECT_FALSE(window->core().options().autocheck); // read back at the next start only
}

TEST_F(WindowFixture, AdvancedSettingsSaveWritesBothListsAndRereadsThem) {
    start();
    whenModal([&] {
        // Preset 7 fills the folder filter with /var/log and registry preset 0 fills the Volatile
        // Environment key, as the checks below expect.
        window->filters().presetscomboSelect(7);
        window->filters().regpresetscomboSelect(0);
        window->filters().savebtn()->click();
    });
    window->AdvancedSettings1Click();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(window->core().options().folderfilter, QStringList({"/var/log"}));
    // Saving the filters leaves drives at the default "/" because none were stored before.
    EXPECT_EQ(window->core().options().drives, QStringList({"/"})); // none saved yet: the default stays
    EXPECT_EQ(window->core().options().registryfilter,
              QStringList({"HKEY_CURRENT_USER\\Volatile Environment"}));
    qs.sync();
    EXPECT_EQ(qs.value("Filters/Folders/count").toInt(), 1);

    // A second run of the same dialog removes the only entry from each list, then saves. Both
    // lists come back empty and the stored registry count is 0.
    whenModal([&] {
        window->filters().folderfilters()->item(0)->setSelected(true);
        window->filters().removefolderClick();
        window->filters().regfilters()->item(0)->setSelected(true);
        window->filters().removekeyClick();
        window->filters().savebtn()->click();
    });
    window->AdvancedSettings1Click();
    EXPECT_TRUE(window->core().options().folderfilter.isEmpty());
    EXPECT_TRUE(window->core().options().registryfilter.isEmpty());
    EXPECT_EQ(qs.value("Filters/Registry/count").toInt(), 0);
}

TEST_F(WindowFixture, RelocationNeedsAnExistingFolderAndThenMovesTheDatabase) {
    start();
    QTemporaryDir target;
    whenModal([&] {
        Tfdbpath& d = window->fdbpath();
        EXPECT_EQ(d.currentdbp()->text(), home);
        EXPECT_TRUE(d.newdbp()->text().isEmpty());
        d.newdbp()->setText(target.path() + "/missing");
        // A folder that does not exist is refused with a message, and the dialog stays open, so
        // the second save in the same modal run is the one that relocates.
        d.savebtn()->click(); // refused, the dialog stays
        d.newdbp()->setText(target.path());
        d.savebtn()->click();
    });
    window->RelocateDatabase1Click();
    EXPECT_EQ(shown(), QStringList({"Change Database Location: The new database path must exist.",
                                    "Relocate Database: The database relocation was successful!"}));
    // The database keeps its file name tessora.crv in the new folder, and the core is connected to
    // it again afterwards.
    EXPECT_EQ(window->core().options().dbase, target.path() + "/tessora.crv");
    EXPECT_TRUE(QFile::exists(target.path() + "/tessora.crv"));
    EXPECT_TRUE(window->core().db().connected());
}

TEST_F(WindowFixture, ClosingWhileAStageRunsStopsItAndClosesOnceTheCommandHasFinished) {
    bool stageStopped = false;
    bool databaseOpenAfterStage = false;
    TWindowCommands commands;
    commands.snapshot = [&](TTessora& core, bool) {
        // The operation control is reset before the stage, so checkpoint keeps returning true
        // until a stop is asked.
        core.ops().resetForOperation();
        core.ops().runandwait([&] {
            // The stage loops until checkpoint returns false, which happens once the close request
            // below has asked it to stop.
            while (core.ops().checkpoint())
                QThread::msleep(5);
            stageStopped = true;
        });
        databaseOpenAfterStage = core.db().connected(); // the command's last steps still have it
        // Returns 1 so lastStatus can show the command's own status after the delayed close.
        return 1;
    };
    start(std::move(commands));
    // At 30 ms the stage is still running. close is refused, a close is pending and the window
    // shows "Stopping…".
    QTimer::singleShot(30, [&] {
        EXPECT_FALSE(window->close());
        EXPECT_TRUE(window->closePending());
        EXPECT_EQ(window->currentoplabel()->text(), "Stopping…");
    });
    window->buildnewdbbtnClick();
    EXPECT_EQ(window->lastStatus(), 1);
    EXPECT_TRUE(stageStopped);
    EXPECT_TRUE(databaseOpenAfterStage);
    // Once the command returns, the window closes itself. The database is disconnected only then,
    // after the command's last steps had used it, and the log has been written.
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->core().db().connected());
    EXPECT_TRUE(QFile::exists(home + "tessora.log"));
}

TEST_F(WindowFixture, AnOperationClearsTheAlertAndAFreshSnapshotLeavesItClear) {
    TWindowCommands commands;
    commands.snapshot = [](TTessora& core, bool) {
        // view() is the window itself, so clearing the alert here empties the alert strip and
        // hides all images.
        core.ops().view().clearAlert();
        core.db().setdbinfo_created(toDbTime(QDateTime::currentDateTime()));
        // Re-renders the status from the fresh stamp. The alert is not refilled with a request for
        // the snapshot just taken.
        core.refreshStatus();
        return 0;
    };
    start(std::move(commands));
    ASSERT_EQ(window->alertlabel()->text(), "Please create a new snapshot.");
    ASSERT_TRUE(window->newimg()->isVisible());
    window->buildnewdbbtnClick();
    EXPECT_EQ(window->agelabel()->text(), "Database is 0 days old.");
    EXPECT_EQ(window->alertlabel()->text(), ""); // not the request for a snapshot just taken
    EXPECT_FALSE(window->newimg()->isVisible() || window->verifyimg()->isVisible() ||
                 window->okimg()->isVisible());
}

TEST_F(WindowFixture, ViewLogWritesTheLogFirstAndAMissingReportIsSaid) {
    start();
    // The log file exists after the click, so the log is written before its URL is opened.
    window->ViewLog1Click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(home + "tessora.log"));
    EXPECT_TRUE(QFile::exists(home + "tessora.log"));
    window->ViewLastReport1Click();
    // With no report/index.html the handler shows a message instead of opening anything. Once an
    // empty index exists, that file's URL is opened.
    EXPECT_EQ(shown(), QStringList({"View Last Report: There is no report to view at this time."}));
    QDir().mkpath(home + "report");
    QFile index(home + "report/index.html");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.close();
    window->ViewLastReport1Click();
    EXPECT_EQ(opened.last(), QUrl::fromLocalFile(home + "report/index.html"));
}

TEST_F(WindowFixture, ProgressSeamDrivesTheOperationPanel) {
    start();
    TProgressView& view = *window;
    view.setPanelVisible(true);
    view.setCurrentOperation("Creating New Snapshot");
    view.setStatus("Collecting file data...");
    view.setTimeLeft("(1/3) Calculating...");
    view.setObject("/home/");
    view.setProgressRange(0, 100);
    view.setProgress(42);
    view.setControls(false, true, true);
    view.setCommandsEnabled(false, false);
    view.clearAlert();
    EXPECT_TRUE(window->alertlabel()->text().isEmpty());
    EXPECT_FALSE(window->newimg()->isVisible() || window->verifyimg()->isVisible() ||
                 window->okimg()->isVisible());
    EXPECT_TRUE(window->Panel6()->isVisible());
    EXPECT_EQ(window->currentoplabel()->text(), "Creating New Snapshot");
    EXPECT_EQ(window->statuslabel()->text(), "Collecting file data...");
    EXPECT_EQ(window->timeleftlabel()->text(), "(1/3) Calculating...");
    EXPECT_EQ(window->objectlabel()->text(), "/home/");
    // A name is plain text: markup is shown as written, control characters escaped.
    view.setObject("/tmp/<img src=\"x\"><b>bold</b>\n\x1b[2J");
    EXPECT_EQ(window->objectlabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->objectlabel()->text(), "/tmp/<img src=\"x\"><b>bold</b>\\n\\x1b[2J");
    EXPECT_FALSE(window->pausebtn()->isVisible());
    EXPECT_TRUE(window->resumebtn()->isVisible());
    EXPECT_FALSE(window->buildnewdbbtn()->isEnabled());
    EXPECT_FALSE(window->verifybtn()->isEnabled());
    // The panel's buttons act on the operation control.
    window->resumebtn()->click();
    EXPECT_FALSE(window->core().ops().paused());

    // A file copy shows its own progress window until the last block.
    view.setCopyProgress("Relocating Database", 400, 1000);
    // The copy window is found by its object name. It shows while done < total and hides once done
    // reaches total (1000 of 1000).
    auto* copy = window->findChild<QProgressDialog*>("copyprogress");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isVisible());
    EXPECT_EQ(copy->windowTitle(), "Relocating Database");
    EXPECT_EQ(copy->value(), 400);
    view.setCopyProgress("Relocating Database", 1000, 1000);
    EXPECT_FALSE(copy->isVisible());
}

TEST_F(WindowFixture, ScheduleCommandsKeepTheMenuInStepWithTheCrontabLine) {
    // A crontab command that keeps the table in a file beside it.
    crontab = home + "crontab";
    QFile script(crontab);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The fake crontab handles "-l" by printing the table file, or by failing with "no crontab"
    // and exit status 1 when there is none. It handles "-" by writing standard input into the
    // table file.
    script.write(
        "#!/bin/sh\nt=\"$(dirname \"$0\")/table\"\n"
        "case \"$1\" in\n"
        "  -l) if [ -f \"$t\" ]; then cat \"$t\"; else echo \"no crontab for tester\" >&2; exit 1; fi ;;\n"
        "  -) cat >\"$t\" ;;\n"
        "esac\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto table = [this] {
        QFile f(home + "table");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    start();
    EXPECT_TRUE(window->ScheduleSnapshot1()->isEnabled());
    EXPECT_FALSE(window->EditScheduledSnapshot1()->isEnabled());

    whenModal([] {
        auto* properties = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(properties, nullptr);
        properties->findChild<QTimeEdit*>()->setTime(QTime(5, 30));
        properties->accept();
    });
    window->ScheduleSnapshot1Click();
    // The task line is minute, hour, three stars, the quoted program and /snap, followed by a
    // marker comment: 05:30 gives "30 5 * * *".
    EXPECT_EQ(table(), "30 5 * * * '/opt/tessora/tessora' /snap # Tessora System Snapshot\n");
    EXPECT_EQ(shown(), QStringList({"Add Task: The task has been added."}));
    EXPECT_FALSE(window->ScheduleSnapshot1()->isEnabled());
    EXPECT_TRUE(window->EditScheduledSnapshot1()->isEnabled());
    EXPECT_TRUE(window->RemoveScheduledSnapshot1()->isEnabled());

    // The next start finds the task.
    ASSERT_TRUE(window->close());
    window.reset();
    start();
    EXPECT_FALSE(window->ScheduleSnapshot1()->isEnabled());
    EXPECT_TRUE(window->RemoveScheduledSnapshot1()->isEnabled());

    whenModal([] {
        auto* properties = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(properties, nullptr);
        // The edit dialog opens at the time read back from the task's line in the table.
        EXPECT_EQ(properties->findChild<QTimeEdit*>()->time(), QTime(5, 30)); // the task's own time
        properties->findChild<QTimeEdit*>()->setTime(QTime(6, 15));
        properties->findChild<QCheckBox*>()->setChecked(false);
        properties->accept();
    });
    window->EditScheduledSnapshot1Click();
    // Unchecking the check box keeps the line but comments it out with a leading "#", at the new
    // time 06:15.
    EXPECT_EQ(table(), "#15 6 * * * '/opt/tessora/tessora' /snap # Tessora System Snapshot\n");

    window->RemoveScheduledSnapshot1Click();
    // Removing the task leaves the table empty, and the menu returns to offering only Add.
    EXPECT_EQ(table(), "");
    EXPECT_EQ(shown().last(), "Remove Task: The task has been removed.");
    EXPECT_TRUE(window->ScheduleSnapshot1()->isEnabled());
    EXPECT_FALSE(window->EditScheduledSnapshot1()->isEnabled());
}

TEST_F(WindowFixture, UpdateCheckThatCannotConnectSaysSoAtStartUpAndFromTheMenu) {
    qs.setValue("Options/autocheck", 1);
    // Port 1 on the loopback address has no listener, so the check fails to connect. With
    // autocheck on, the failure is shown at start.
    qs.setValue(kUpdateHostSetting, "127.0.0.1:1"); // nothing listens there
    start();
    const QString unable = "Check for Updates: " + TUpdateMessages::unableToConnect().instruction;
    EXPECT_EQ(shown(), QStringList({unable}));
    window->CheckforUpdates1Click();
    // The menu's check shows the same failure, so a failed connection is reported both
    // automatically and on request.
    EXPECT_EQ(shown(), QStringList({unable, unable}));
}

TEST_F(WindowFixture, HelpFeedbackBannerAndAboutOpenWhatTheySay) {
    start();
    window->HelpTopics1Click();
    window->feedbackbtn()->click();
    QTest::mouseClick(window->visitquillon(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 3);
    // Order of opens: the local help file, then a mailto whose subject carries FileVersion, then
    // the site named by WebSiteUrl.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(home + "tessora.html"));
    EXPECT_EQ(opened[1].scheme(), "mailto");
    EXPECT_EQ(opened[1].toEncoded().toStdString(),
              "mailto://feedback@tessora.invalid?subject=%22Feedback%20on%20" +
                  window->core().FileVersion.toStdString() + "%22");
    EXPECT_EQ(opened[2], QUrl(QString::fromLatin1(WebSiteUrl)));
    bool aboutShown = false;
    whenModal([&] {
        // The About dialog must be the active modal widget, and clicking its close button lets
        // About1Click return.
        aboutShown = QApplication::activeModalWidget() == &window->fabout();
        window->fabout().closeButton()->click();
    });
    window->About1Click();
    EXPECT_TRUE(aboutShown);
    // A non-null pixmap for newimg shows the images load without any file in the test folder.
    EXPECT_FALSE(window->newimg()->pixmap().isNull()); // the pictures are compiled in
}

// Builds the window without the fixture or FormShow, and hands in only verify.
TEST(WindowCommands, ACommandNotHandedInLeavesItsButtonDisabled) {
    QTemporaryDir dir;
    QSettings qs(dir.filePath("Tessora.conf"), QSettings::IniFormat);
    TRecordingMessages messages;
    TWindowSeams seams;
    seams.messages = &messages;
    TWindowCommands commands;
    commands.verify = [](TTessora&, bool) { return 0; };
    Tftessora window(dir.path() + "/", qs, commands, seams);
    EXPECT_FALSE(window.buildnewdbbtn()->isEnabled());
    EXPECT_TRUE(window.verifybtn()->isEnabled());
    // Enabling both commands through the seam still leaves the snapshot button disabled, because
    // no snapshot command was handed in.
    window.setCommandsEnabled(true, true);
    EXPECT_FALSE(window.buildnewdbbtn()->isEnabled());
}

} // namespace
