// The main window: the program as the user sees it. A thin view over the core (TTessora): it
// owns the core and the four dialogs, renders the status facts, shows the operation panel through
// the progress seam, and routes every menu item and button to the core's commands.
//
// Layout: a fixed 634 x 395 client area below the menu bar; a cream header strip (logo,
// currentoplabel, the maker's banner), the command buttons in the left column, the status
// captions with the operation panel (Panel6) below them, and the alert strip at the bottom.
//
// The two long commands ("&Create New Snapshot", "&Verify System") are handed in by whoever builds
// the window (TWindowCommands); a command not handed in leaves its button disabled.
//
// Closing while a stage runs: FormClose asks the stage to stop and the window stays open,
// showing "Stopping…", until the command that runs it has finished; then it closes. Nothing the
// worker uses is freed before.
//
// Usage (main):
//     Tftessora window(programFolder(), settings, commands);
//     window.show();                                     // or showMinimized() for "/snap"
//     if (window.FormShow(command) == TTessora::TStartup::Ended) return 1;
//     if (window.core().autoclose) { window.close(); return 0; }
//     return app.exec();
#pragma once

#include "base/TProgressView.h"
#include "base/TUserMessages.h"
#include "core/TStatusPanel.h"
#include "core/TTessora.h"
#include "schedule/TSnapshotTask.h"

#include <QMainWindow>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QSettings;
class QWidget;
class TCrontab;
class Tfabout;
class Tfdbpath;
class Tfilters;
class Tfoptions;
class TRegistrySource;
class TSnapshotSchedule;
struct TScheduleOutcome;

// The two long commands, set by main. unattended: the run started with "/snap" (no question, no
// completion message). Each returns the exit status a run started for it ends with (the
// scheduled "/snap" run ends after its snapshot with that status).
struct TWindowCommands {
    std::function<int(TTessora& core, bool unattended)> snapshot;
    std::function<int(TTessora& core, bool unattended)> verify;
};

// What tests (or another front end) replace.
struct TWindowSeams {
    // Every message of the window and its dialogs (null: a QMessageBox over each window).
    TUserMessages* messages = nullptr;
    // The desktop's open action (default: QDesktopServices::openUrl).
    std::function<void(const QUrl&)> openUrl;
    // The folder chooser of the dialogs (default: QFileDialog::getExistingDirectory).
    std::function<QString(QWidget* parent, const QString& caption)> chooseFolder;
    // The registry the Advanced Settings tree shows (null: the hives without keys).
    std::shared_ptr<TRegistrySource> registry;
    // The crontab command the schedule runs (a fake one in tests).
    QString crontab = QStringLiteral("crontab");
    // The program the scheduled task runs (default: this executable).
    QString program;
};

// The setting that names the update server ("host" or "host:port"); the update check's default
// host when it is not set.
inline const QString kUpdateHostSetting = QStringLiteral("Options/updatehost");

class Tftessora : public QMainWindow, public TProgressView {
    Q_OBJECT
public:
    Tftessora(QString programDir, QSettings& settings, TWindowCommands commands, TWindowSeams seams = {},
              QWidget* parent = nullptr);
    ~Tftessora() override;

    // The start-up sequence; the window is shown (or minimised) before.
    TTessora::TStartup FormShow(TCommand command = TCommand::None);
    TTessora& core() { return *FCore; }
    // Places the window in the middle of its screen.
    void centreOnScreen();
    // Refreshes the status facts from the database and renders them.
    void getinfo();
    // Renders status facts: labels, colours, the alert image; verifybtn only ever disabled here.
    void renderStatus(const TStatusPanel& status, bool noUsableSnapshot);
    // A close was asked while a stage ran; the window closes once the command has finished.
    bool closePending() const { return FClosePending; }
    // The status the last command returned (0 before any).
    int lastStatus() const { return FLastStatus; }

    // Handlers.
    void buildnewdbbtnClick();
    void verifybtnClick();
    void Settings1Click();
    void AdvancedSettings1Click();
    void RelocateDatabase1Click();
    void ViewLastReport1Click();
    void ViewLog1Click();
    void Exit1Click();
    void ScheduleSnapshot1Click();
    void EditScheduledSnapshot1Click();
    void RemoveScheduledSnapshot1Click();
    void About1Click();
    void HelpTopics1Click();
    void CheckforUpdates1Click();
    void Button1Click(); // Send Feedback
    void visitquillonClick();

    // The progress seam (main thread).
    void setCurrentOperation(const QString& text) override;
    void setStatus(const QString& text) override;
    void setTimeLeft(const QString& text) override;
    void setObject(const QString& text) override;
    void setProgressRange(int minimum, int maximum) override;
    void setProgress(int position) override;
    void setPanelVisible(bool visible) override;
    void setControls(bool pause, bool resume, bool stop) override;
    void setCommandsEnabled(bool snapshot, bool verify) override;
    void setCopyProgress(const QString& title, qint64 done, qint64 total) override;
    void clearAlert() override;

    // Controls, for tests and the screenshot harness.
    QLabel* currentoplabel() const { return FCurrentoplabel; }
    QLabel* agelabel() const { return FAgelabel; }
    QLabel* verifylabel() const { return FVerifylabel; }
    QLabel* alertlabel() const { return FAlertlabel; }
    QLabel* newimg() const { return FNewimg; }
    QLabel* verifyimg() const { return FVerifyimg; }
    QLabel* okimg() const { return FOkimg; }
    QPushButton* buildnewdbbtn() const { return FBuildnewdbbtn; }
    QPushButton* verifybtn() const { return FVerifybtn; }
    QPushButton* feedbackbtn() const { return FButton1; }
    QWidget* Panel6() const { return FPanel6; }
    QLabel* statuslabel() const { return FStatuslabel; }
    QLabel* timeleftlabel() const { return FTimeleftlabel; }
    QLabel* objectlabel() const { return FObjectlabel; }
    QProgressBar* progbar() const { return FProgbar; }
    QPushButton* pausebtn() const { return FPausebtn; }
    QPushButton* resumebtn() const { return FResumebtn; }
    QPushButton* stopbtn() const { return FStopbtn; }
    QWidget* client() const { return FClient; }
    QAction* ScheduleSnapshot1() const { return FScheduleSnapshot1; }
    QAction* EditScheduledSnapshot1() const { return FEditScheduledSnapshot1; }
    QAction* RemoveScheduledSnapshot1() const { return FRemoveScheduledSnapshot1; }
    Tfoptions& fopt() { return *FFoptions; }
    Tfilters& filters() { return *FFilters; }
    Tfdbpath& fdbpath() { return *FFdbpath; }
    Tfabout& fabout() { return *FFabout; }
    QLabel* visitquillon() const { return FVisitquillon; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildClient();
    void buildMenus();
    // Caption, status and dialogs filled from the core (after the start-up has read the settings).
    void prepareWindow();
    // Runs one of the two commands; closes the window afterwards when that was asked meanwhile.
    void runCommand(const std::function<int(TTessora&, bool)>& command, bool unattended);
    // The busy rule's refusal ("You cannot change options while an operation is progress.").
    bool refusedWhileBusy();
    // Closes the window once no command and no stage runs any more.
    void retryClose();
    void open(const QUrl& url);
    // The start-up's look for the scheduled task: the menu follows whether it exists.
    void findtask();
    // Enables Add, or Edit and Remove, as the task exists or not.
    void setScheduleMenu(bool taskExists);
    // Logs, sets the menu and shows the message a schedule command returned.
    void apply(const TScheduleOutcome& outcome);
    // The task's properties dialog; false when cancelled.
    bool editTask(const TSnapshotTime& time);
    // The update check; the automatic one at start-up is silent when the program is up to date.
    void checkUpdate(bool automatic);

    TWindowCommands FCommands;
    TWindowSeams FSeams;
    QSettings& FQSettings;
    std::unique_ptr<TUserMessages> FOwnMessages;
    TUserMessages& taskdlg;
    std::unique_ptr<TTessora> FCore;
    bool FPrepared = false;
    bool FClosePending = false;
    bool FRunning = false;
    int FLastStatus = 0;

    QWidget* FClient = nullptr;
    QLabel* FCurrentoplabel = nullptr;
    QLabel* FAgelabel = nullptr;
    QLabel* FVerifylabel = nullptr;
    QLabel* FAlertlabel = nullptr;
    QLabel* FNewimg = nullptr;
    QLabel* FVerifyimg = nullptr;
    QLabel* FOkimg = nullptr;
    QPushButton* FBuildnewdbbtn = nullptr;
    QPushButton* FVerifybtn = nullptr;
    QPushButton* FButton1 = nullptr;
    QWidget* FPanel6 = nullptr;
    QLabel* FStatuslabel = nullptr;
    QLabel* FTimeleftlabel = nullptr;
    QLabel* FObjectlabel = nullptr;
    QProgressBar* FProgbar = nullptr;
    QPushButton* FPausebtn = nullptr;
    QPushButton* FResumebtn = nullptr;
    QPushButton* FStopbtn = nullptr;
    QAction* FScheduleSnapshot1 = nullptr;
    QAction* FEditScheduledSnapshot1 = nullptr;
    QAction* FRemoveScheduledSnapshot1 = nullptr;
    QProgressDialog* FCopyProgress = nullptr;
    QLabel* FVisitquillon = nullptr;
    std::unique_ptr<TCrontab> FCrontab;
    std::unique_ptr<TSnapshotSchedule> FScheduler;

    // The dialogs, created after the main window in the program's order and living as long.
    std::unique_ptr<Tfoptions> FFoptions;
    std::unique_ptr<Tfabout> FFabout;
    std::unique_ptr<Tfdbpath> FFdbpath;
    std::unique_ptr<Tfilters> FFilters;
};
