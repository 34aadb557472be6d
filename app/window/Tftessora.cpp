/*
 * The main window and the progress target the core reports to. The constructor builds the core,
 * the crontab-backed snapshot scheduler and the dialogs, then lays out the header, the command
 * column, the status facts, the operation panel and the alert strip, and wires the menus. FormShow
 * installs the core's hooks and then runs the core's start-up; prepareWindow fills the status once
 * start-up is ready. Each command goes through runCommand, which refuses re-entry and refreshes
 * the status afterwards. A close during a command only stops it, then retries every 100 ms until
 * the core is idle. The seams can replace the messages, the crontab, the folder chooser, the URL
 * opener and the program path.
 */
#include "app/window/Tftessora.h"

#include "dialogs/TDialogParts.h"
#include "dialogs/TRegistryTreeModel.h"
#include "dialogs/TScheduleDialog.h"
#include "dialogs/TWindowMessages.h"
#include "dialogs/Tfabout.h"
#include "dialogs/Tfdbpath.h"
#include "dialogs/Tfilters.h"
#include "dialogs/Tfoptions.h"
#include "integrity/TDatabaseLifecycle.h"
#include "log/TControlEscape.h"
#include "report/TPictures.h"
#include "schedule/TCrontab.h"
#include "schedule/TSnapshotSchedule.h"
#include "update/TUpdateCheck.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Fixed client size; buildMenus makes the window follow its size hint, so the window is this area
// plus the menu bar.
constexpr int kClientWidth = 634;
constexpr int kClientHeight = 395;
const QColor kCream(0xFF, 0xF8, 0xE1);
const QString kWelcome = QStringLiteral("Welcome to Tessora!");

// A 48 by 48 centred picture, used for the logo and the three alert images alike, so the alert
// strip has one height.
QLabel* imageLabel(const QString& resource, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap(resource));
    label->setFixedSize(48, 48);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A fixed width of 170 keeps the three command buttons lined up in their column whatever their
// text.
QPushButton* commandButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(34);
    button->setFixedWidth(170);
    return button;
}

// Both colours are set explicitly, so a label turns black again when the status panel no longer
// flags it.
void setRed(QLabel* label, bool red) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, red ? Qt::red : Qt::black);
    label->setPalette(p);
}

} // namespace

// taskdlg refers to the seam's messages when they are given; otherwise it refers to the window's
// own TWindowMessages, which is created only in that case.
Tftessora::Tftessora(QString programDir, QSettings& settings, TWindowCommands commands, TWindowSeams seams,
                     QWidget* parent)
    : QMainWindow(parent), FCommands(std::move(commands)), FSeams(std::move(seams)), FQSettings(settings),
      FOwnMessages(FSeams.messages ? nullptr : std::make_unique<TWindowMessages>(this)),
      taskdlg(FSeams.messages ? *FSeams.messages : *FOwnMessages) {
    loadPictures();
    // The core gets this window as its progress target; the set... methods at the end are what it
    // calls while an operation runs.
    FCore = std::make_unique<TTessora>(std::move(programDir), settings, taskdlg, *this);
    FCrontab = std::make_unique<TCrontab>(FSeams.crontab);
    FScheduler = std::make_unique<TSnapshotSchedule>(*FCrontab);
    // With no program path given, the schedule entry runs this executable; ScheduleSnapshot1Click
    // hands the path to addschedule.
    if (FSeams.program.isEmpty())
        FSeams.program = QCoreApplication::applicationFilePath();
    buildClient();
    buildMenus();
    // Set again in prepareWindow, once start-up has settled the caption.
    setWindowTitle(FCore->caption());

    // The dialogs, in the order the program creates its windows.
    FFoptions = std::make_unique<Tfoptions>(FCore->settings(), FSeams.messages, this);
    // The About dialog opens its links through open(), so an openUrl seam covers them too.
    FFabout = std::make_unique<Tfabout>(
        FCore->FileVersion, [this](const QUrl& url) { open(url); }, this);
    FFdbpath = std::make_unique<Tfdbpath>(FSeams.messages, this);
    FFilters = std::make_unique<Tfilters>(FSeams.messages, this);
    // Both folder-picking dialogs share the chooser seam, and only when one is given; otherwise
    // they keep their own.
    if (FSeams.chooseFolder) {
        FFdbpath->setChooseFolder(FSeams.chooseFolder);
        FFilters->setChooseFolder(FSeams.chooseFolder);
    }
    // The registry tree of Advanced Settings reads from this source, which runWindow builds from
    // the configured Wine prefix.
    FFilters->setRegistrySource(FSeams.registry);
}

Tftessora::~Tftessora() = default;

void Tftessora::buildClient() {
    FClient = new QWidget(this);
    FClient->setObjectName(QStringLiteral("client"));
    FClient->setFixedSize(kClientWidth, kClientHeight);
    tessora::dialogs::fillBackground(*FClient, Qt::white);
    setCentralWidget(FClient);

    auto* layout = new QVBoxLayout(FClient);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header strip: logo, current operation, the maker's banner.
    auto* header = new QFrame(FClient);
    header->setObjectName(QStringLiteral("header"));
    tessora::dialogs::fillBackground(*header, kCream);
    header->setFixedHeight(72);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 8, 10, 8);
    headerLayout->addWidget(imageLabel(QString::fromLatin1(LogoPicture), header));
    // Shows the welcome text until setCurrentOperation replaces it; stretch factor 1 gives it the
    // width left between logo and banner.
    FCurrentoplabel = new QLabel(kWelcome, header);
    FCurrentoplabel->setObjectName(QStringLiteral("currentoplabel"));
    QFont big = FCurrentoplabel->font();
    big.setPointSize(15);
    big.setItalic(true);
    FCurrentoplabel->setFont(big);
    headerLayout->addWidget(FCurrentoplabel, 1);
    FVisitquillon = new QLabel(header);
    FVisitquillon->setObjectName(QStringLiteral("visitquillon"));
    FVisitquillon->setPixmap(QPixmap(QString::fromLatin1(VisitQuillonPicture)));
    FVisitquillon->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal; eventFilter turns a left-button release on it into
    // visitquillonClick.
    FVisitquillon->installEventFilter(this);
    headerLayout->addWidget(FVisitquillon);
    layout->addWidget(header);
    auto* rule = new QFrame(FClient);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);

    // Middle: the command buttons, and the status area with the operation panel.
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(12, 12, 12, 4);
    middle->setSpacing(16);
    auto* commandsColumn = new QVBoxLayout;
    commandsColumn->setSpacing(8);
    FBuildnewdbbtn = commandButton(QStringLiteral("&Create New Snapshot"), FClient);
    FBuildnewdbbtn->setObjectName(QStringLiteral("buildnewdbbtn"));
    FVerifybtn = commandButton(QStringLiteral("&Verify System"), FClient);
    FVerifybtn->setObjectName(QStringLiteral("verifybtn"));
    FButton1 = commandButton(QStringLiteral("Send &Feedback"), FClient);
    FButton1->setObjectName(QStringLiteral("Button1"));
    commandsColumn->addWidget(FBuildnewdbbtn);
    commandsColumn->addWidget(FVerifybtn);
    commandsColumn->addWidget(FButton1);
    commandsColumn->addStretch();
    middle->addLayout(commandsColumn);

    auto* status = new QVBoxLayout;
    status->setSpacing(6);
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(10);
    QLabel* ageCaption = new QLabel(QStringLiteral("Age:"), FClient);
    QLabel* verifyCaption = new QLabel(QStringLiteral("Verify:"), FClient);
    for (QLabel* c : {ageCaption, verifyCaption}) {
        QFont f = c->font();
        f.setBold(true);
        c->setFont(f);
    }
    // "Unknown" stays until getinfo renders the core's status panel.
    FAgelabel = new QLabel(QStringLiteral("Unknown"), FClient);
    FAgelabel->setObjectName(QStringLiteral("agelabel"));
    FVerifylabel = new QLabel(QStringLiteral("Unknown"), FClient);
    FVerifylabel->setObjectName(QStringLiteral("verifylabel"));
    facts->addWidget(ageCaption, 0, 0);
    facts->addWidget(FAgelabel, 0, 1);
    facts->addWidget(verifyCaption, 1, 0);
    facts->addWidget(FVerifylabel, 1, 1);
    facts->setColumnStretch(1, 1);
    status->addLayout(facts);

    // The operation panel, shown only while an operation runs.
    FPanel6 = new QFrame(FClient);
    FPanel6->setObjectName(QStringLiteral("Panel6"));
    static_cast<QFrame*>(FPanel6)->setFrameShape(QFrame::StyledPanel);
    auto* panel = new QGridLayout(FPanel6);
    panel->setContentsMargins(8, 6, 8, 6);
    panel->setHorizontalSpacing(8);
    panel->setVerticalSpacing(4);
    panel->addWidget(new QLabel(QStringLiteral("Status:"), FPanel6), 0, 0);
    FStatuslabel = new QLabel(FPanel6);
    FStatuslabel->setObjectName(QStringLiteral("statuslabel"));
    panel->addWidget(FStatuslabel, 0, 1);
    panel->addWidget(new QLabel(QStringLiteral("Complete:"), FPanel6), 1, 0);
    FTimeleftlabel = new QLabel(FPanel6);
    FTimeleftlabel->setObjectName(QStringLiteral("timeleftlabel"));
    panel->addWidget(FTimeleftlabel, 1, 1);
    FObjectlabel = new QLabel(FPanel6);
    FObjectlabel->setObjectName(QStringLiteral("objectlabel"));
    // File and key names may hold anything: shown as plain text, never read as markup.
    FObjectlabel->setTextFormat(Qt::PlainText);
    FObjectlabel->setWordWrap(true);
    FObjectlabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FObjectlabel->setFixedHeight(2 * FObjectlabel->fontMetrics().lineSpacing() + 2);
    FObjectlabel->setMinimumWidth(380);
    // Ignored horizontally so a long name cannot widen the fixed client area.
    FObjectlabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    panel->addWidget(FObjectlabel, 2, 0, 1, 2);
    FProgbar = new QProgressBar(FPanel6);
    FProgbar->setObjectName(QStringLiteral("progbar"));
    FProgbar->setRange(0, 100);
    FProgbar->setValue(0);
    panel->addWidget(FProgbar, 3, 0, 1, 2);
    auto* controls = new QHBoxLayout;
    controls->addStretch();
    FPausebtn = new QPushButton(QStringLiteral("&Pause"), FPanel6);
    FResumebtn = new QPushButton(QStringLiteral("&Resume"), FPanel6);
    FStopbtn = new QPushButton(QStringLiteral("&Stop"), FPanel6);
    FPausebtn->setObjectName(QStringLiteral("pausebtn"));
    FResumebtn->setObjectName(QStringLiteral("resumebtn"));
    FStopbtn->setObjectName(QStringLiteral("stopbtn"));
    controls->addWidget(FPausebtn);
    controls->addWidget(FResumebtn);
    controls->addWidget(FStopbtn);
    // Only Pause and Stop show at first; setControls switches the three buttons as the core asks.
    FResumebtn->hide();
    panel->addLayout(controls, 4, 0, 1, 2);
    panel->setColumnStretch(1, 1);
    // Hidden until the core calls setPanelVisible(true) for an operation.
    FPanel6->hide();
    status->addWidget(FPanel6);
    status->addStretch();
    middle->addLayout(status, 1);
    layout->addLayout(middle, 1);

    // Alert strip: at most one of the three images, and the alert text.
    auto* alertRule = new QFrame(FClient);
    alertRule->setFrameShape(QFrame::HLine);
    alertRule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(alertRule);
    auto* alert = new QHBoxLayout;
    alert->setContentsMargins(12, 6, 12, 8);
    alert->setSpacing(10);
    FNewimg = imageLabel(QString::fromLatin1(NewAlertPicture), FClient);
    FVerifyimg = imageLabel(QString::fromLatin1(VerifyAlertPicture), FClient);
    FOkimg = imageLabel(QString::fromLatin1(OkAlertPicture), FClient);
    FNewimg->setObjectName(QStringLiteral("newimg"));
    FVerifyimg->setObjectName(QStringLiteral("verifyimg"));
    FOkimg->setObjectName(QStringLiteral("okimg"));
    // Only the OK image starts visible, matching the default alert text.
    FNewimg->hide();
    FVerifyimg->hide();
    alert->addWidget(FNewimg);
    alert->addWidget(FVerifyimg);
    alert->addWidget(FOkimg);
    // Keeps the text in place whether or not an image is shown.
    auto* imageSpace = new QWidget(FClient);
    // Zero wide, 48 high: keeps the strip's height when clearAlert hides all three images.
    imageSpace->setFixedSize(0, 48);
    alert->addWidget(imageSpace);
    FAlertlabel = new QLabel(QStringLiteral("Everything appears to be normal"), FClient);
    FAlertlabel->setObjectName(QStringLiteral("alertlabel"));
    QFont alertFont = FAlertlabel->font();
    alertFont.setPointSize(alertFont.pointSize() + 2);
    alertFont.setBold(true);
    FAlertlabel->setFont(alertFont);
    alert->addWidget(FAlertlabel, 1);
    layout->addLayout(alert);

    connect(FBuildnewdbbtn, &QPushButton::clicked, this, &Tftessora::buildnewdbbtnClick);
    connect(FVerifybtn, &QPushButton::clicked, this, &Tftessora::verifybtnClick);
    connect(FButton1, &QPushButton::clicked, this, &Tftessora::Button1Click);
    // Pause, Resume and Stop act on the running operation directly, so they bypass runCommand's
    // guard against a second command.
    connect(FPausebtn, &QPushButton::clicked, this, [this] { FCore->ops().pausebtnClick(); });
    connect(FResumebtn, &QPushButton::clicked, this, [this] { FCore->ops().resumebtnClick(); });
    connect(FStopbtn, &QPushButton::clicked, this, [this] { FCore->ops().stopbtnClick(); });
    // A command missing from TWindowCommands leaves its button disabled for good;
    // setCommandsEnabled keeps that rule.
    FBuildnewdbbtn->setEnabled(static_cast<bool>(FCommands.snapshot));
    FVerifybtn->setEnabled(static_cast<bool>(FCommands.verify));
}

void Tftessora::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("&View Last Report"), this, &Tftessora::ViewLastReport1Click);
    file->addAction(QStringLiteral("&View Log"), this, &Tftessora::ViewLog1Click);
    file->addSeparator();
    file->addAction(QStringLiteral("&Exit"), this, &Tftessora::Exit1Click);

    QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
    options->addAction(QStringLiteral("&Basic Settings"), this, &Tftessora::Settings1Click);
    options->addAction(QStringLiteral("&Advanced Settings"), this, &Tftessora::AdvancedSettings1Click);
    options->addSeparator();
    options->addAction(QStringLiteral("&Relocate Database"), this, &Tftessora::RelocateDatabase1Click);
    options->addSeparator();
    QMenu* schedule = options->addMenu(QStringLiteral("Schedule"));
    FScheduleSnapshot1 = schedule->addAction(QStringLiteral("Add Snapshot to S&chedule"), this,
                                             &Tftessora::ScheduleSnapshot1Click);
    FEditScheduledSnapshot1 = schedule->addAction(QStringLiteral("&Edit Snapshot Schedule"), this,
                                                  &Tftessora::EditScheduledSnapshot1Click);
    FRemoveScheduledSnapshot1 = schedule->addAction(QStringLiteral("&Remove Snapshot from Schedule"), this,
                                                    &Tftessora::RemoveScheduledSnapshot1Click);
    // The schedule items start disabled; findtask, run through the core's hook, enables them only
    // where a scheduler exists.
    for (QAction* a : {FScheduleSnapshot1, FEditScheduledSnapshot1, FRemoveScheduledSnapshot1})
        a->setEnabled(false);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("&About"), this, &Tftessora::About1Click);
    help->addAction(QStringLiteral("&Help Topics..."), this, &Tftessora::HelpTopics1Click);
    help->addSeparator();
    help->addAction(QStringLiteral("&Check for Updates"), this, &Tftessora::CheckforUpdates1Click);

    // The client area is fixed; the window is as tall as the menu bar makes it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void Tftessora::centreOnScreen() {
    // adjustSize first, so rect() already has the final size when the centre is computed.
    adjustSize();
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

TTessora::TStartup Tftessora::FormShow(TCommand command) {
    // The hooks must exist before the core's start-up runs, because start-up may call them: find
    // the task, check for updates, run the snapshot.
    FCore->hooks.findtask = [this] { findtask(); };
    FCore->hooks.checkUpdate = [this](bool automatic) { checkUpdate(automatic); };
    // On the snapshot path the hook prepares the window itself; prepareWindow's flag makes the
    // later call after Ready harmless.
    FCore->hooks.snapCommand = [this] {
        prepareWindow();
        // The scheduled run has no one to read a message box: faulty settings go to stderr and
        // the log, and fail the run.
        const QStringList problems = FCore->settingsProblems();
        for (const QString& problem : problems)
            std::fprintf(stderr, "Settings: %s\n", qPrintable(problem));
        if (!problems.isEmpty()) {
            // runWindow ends the scheduled run with lastStatus(), so 1 becomes the exit status and
            // the snapshot never starts.
            FLastStatus = 1;
            return;
        }
        // Unattended: the snapshot command may not wait for the user.
        runCommand(FCommands.snapshot, true);
    };
    const TTessora::TStartup result = FCore->FormShow(command);
    if (result == TTessora::TStartup::Ready)
        prepareWindow();
    return result;
}

void Tftessora::prepareWindow() {
    // Runs once per window, whichever of FormShow or the snapshot hook comes first.
    if (FPrepared)
        return;
    FPrepared = true;
    setWindowTitle(FCore->caption());
    getinfo();
    // Both dialogs start from the options the core has just synced.
    FFoptions->syncoptions(FCore->synced());
    FFilters->syncoptions(FCore->synced());
}

void Tftessora::getinfo() {
    // A failure while reading the status is only logged, so refreshing it never interrupts a
    // command or start-up.
    try {
        const TStatusPanel& status = FCore->refreshStatus();
        double created = 0;
        double verify = 0;
        FCore->db().getdbinfo(created, verify);
        // Whether Verify has anything to compare with, judged afresh: the core's panel keeps a
        // disabled Verify from an earlier reading.
        const bool noSnapshot =
            !::getinfo(created, verify, toDbTime(FCore->ops().now()), TStatusPanel{}).verifybtnEnabled;
        renderStatus(status, noSnapshot);
    } catch (const std::exception& e) {
        FCore->log().addlog(QStringLiteral("Status"), QString::fromLocal8Bit(e.what()));
    }
}

void Tftessora::renderStatus(const TStatusPanel& status, bool noUsableSnapshot) {
    FAgelabel->setText(status.agelabel);
    setRed(FAgelabel, status.ageRed);
    FVerifylabel->setText(status.verifylabel);
    setRed(FVerifylabel, status.verifyRed);
    FAlertlabel->setText(status.alertlabel);
    // At most one image shows because the panel names a single image; None hides all three.
    FNewimg->setVisible(status.image == TAlertImage::NewSnapshot);
    FVerifyimg->setVisible(status.image == TAlertImage::Verify);
    FOkimg->setVisible(status.image == TAlertImage::Ok);
    // This can only disable Verify; enabling is left to setCommandsEnabled and the core.
    if (noUsableSnapshot)
        FVerifybtn->setEnabled(false);
}

void Tftessora::runCommand(const std::function<int(TTessora&, bool)>& command, bool unattended) {
    // Returns quietly for a missing command, a command already running here, or an operation the
    // core still has busy.
    if (!command || FRunning || FCore->ops().busy())
        return;
    FRunning = true;
    try {
        FLastStatus = command(*FCore, unattended);
    } catch (const std::exception& e) {
        // A command that throws counts as status 1, which is what a scheduled run exits with.
        FLastStatus = 1;
        taskdlg.show({kApplicationTitle,
                      QString::fromLocal8Bit(e.what()),
                      {},
                      TMessageButtons::Ok,
                      TMessageIcon::Error});
    }
    // Cleared before the close check, so the closeEvent that close() triggers sees no command
    // running and asks the core to close.
    FRunning = false;
    // A close was asked for during the command: the window now closes instead of refreshing the
    // status.
    if (FClosePending) {
        close();
        return;
    }
    getinfo();
}

void Tftessora::buildnewdbbtnClick() {
    // Button clicks run interactively; only the snapshot hook passes true.
    runCommand(FCommands.snapshot, false);
}

void Tftessora::verifybtnClick() {
    runCommand(FCommands.verify, false);
}

// When relocationRefused turns the request down while the core is busy, the menu handlers that
// call this do nothing.
bool Tftessora::refusedWhileBusy() {
    return relocationRefused(FCore->ops(), taskdlg);
}

void Tftessora::Settings1Click() {
    if (refusedWhileBusy())
        return;
    // Nothing happens unless the dialog is accepted and reports a change.
    if (FFoptions->exec() != QDialog::Accepted || !FFoptions->changed())
        return;
    FCore->reloadoptions();
    // Clearing both stored times to 0 makes the old snapshot count as none, so Verify stays
    // disabled until a new snapshot is made.
    FCore->db().setdbinfo_created(0);
    FCore->db().setdbinfo_verify(0);
    FVerifybtn->setEnabled(false);
    taskdlg.show({QStringLiteral("New Options"),
                  QStringLiteral("You must create a new snapshot after changing options."),
                  {},
                  TMessageButtons::Ok,
                  TMessageIcon::Information});
}

void Tftessora::AdvancedSettings1Click() {
    if (refusedWhileBusy())
        return;
    if (FFilters->exec() != QDialog::Accepted)
        return;
    // Both filter lists are written and synced before the core reloads, so reloadoptions reads the
    // new lists.
    FCore->settings().writelist(tessora::settings::kFolderFilters, FFilters->folderEntries());
    FCore->settings().writelist(tessora::settings::kRegistryFilters, FFilters->registryEntries());
    FCore->settings().sync();
    FCore->reloadoptions();
}

void Tftessora::RelocateDatabase1Click() {
    // The dialog is filled with the current database folder, ending with a slash, before the busy
    // check.
    FFdbpath->prepare(QFileInfo(FCore->options().dbase).absolutePath() + QLatin1Char('/'));
    if (refusedWhileBusy())
        return;
    if (FFdbpath->exec() != QDialog::Accepted)
        return;
    try {
        relocateDatabase(FCore->db(), FCore->ops(), FCore->log(), taskdlg, FCore->settings(),
                         FCore->options().dbase, FFdbpath->newFolder());
    } catch (const std::exception& e) {
        // Reopening the database failed: the tables stay closed until the program restarts.
        FCore->log().addlog(QStringLiteral("Database"), QString::fromLocal8Bit(e.what()));
        taskdlg.show({kApplicationTitle,
                      QString::fromLocal8Bit(e.what()),
                      {},
                      TMessageButtons::Ok,
                      TMessageIcon::Error});
    }
}

void Tftessora::open(const QUrl& url) {
    if (FSeams.openUrl)
        FSeams.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

void Tftessora::ViewLastReport1Click() {
    // reportDir() is joined without a separator, so it is expected to end with one.
    const QString index = FCore->reportDir() + QStringLiteral("index.html");
    // The desktop's open action says nothing about a missing file, so the window does.
    if (!QFileInfo::exists(index)) {
        taskdlg.show({QStringLiteral("View Last Report"),
                      QStringLiteral("There is no report to view at this time."),
                      {},
                      TMessageButtons::Ok,
                      TMessageIcon::Information});
        return;
    }
    open(QUrl::fromLocalFile(index));
}

void Tftessora::ViewLog1Click() {
    // Pending log entries are written first, so the file can exist and hold the current run's
    // entries when it opens.
    FCore->log().writeIfAny();
    const QString file = FCore->log().fileName();
    if (!QFileInfo::exists(file)) {
        taskdlg.show({QStringLiteral("View Log File"),
                      QStringLiteral("There is no log file to view at this time."),
                      {},
                      TMessageButtons::Ok,
                      TMessageIcon::Information});
        return;
    }
    open(QUrl::fromLocalFile(file));
}

void Tftessora::Exit1Click() {
    close();
}

void Tftessora::findtask() {
    if (!FScheduler->available())
        return; // no scheduler on this system: the three items stay disabled
    // has_value alone decides the menu: Add when no task exists, Edit and Remove when one does.
    setScheduleMenu(FScheduler->findtask().has_value());
}

void Tftessora::setScheduleMenu(bool taskExists) {
    FScheduleSnapshot1->setEnabled(!taskExists);
    FEditScheduledSnapshot1->setEnabled(taskExists);
    FRemoveScheduledSnapshot1->setEnabled(taskExists);
}

void Tftessora::apply(const TScheduleOutcome& outcome) {
    // Each part of the outcome is optional: log first, then the menu, then any message.
    if (outcome.log)
        FCore->log().addlog(outcome.log->section, outcome.log->message);
    if (outcome.taskExists)
        setScheduleMenu(*outcome.taskExists);
    if (outcome.message)
        taskdlg.show(*outcome.message);
}

bool Tftessora::editTask(const TSnapshotTime& time) {
    TScheduleDialog properties(this);
    properties.setTime(time);
    // A cancelled dialog leaves the schedule untouched and returns false.
    if (properties.exec() != QDialog::Accepted)
        return false;
    apply(FScheduler->editschedule(properties.time()));
    return true;
}

void Tftessora::ScheduleSnapshot1Click() {
    const TScheduleOutcome outcome = FScheduler->addschedule(FSeams.program);
    // The outcome is applied whether or not the properties were accepted, so the menu follows the
    // added task either way.
    if (outcome.added)
        editTask(TSnapshotTime{}); // the new task's properties, before the confirmation
    apply(outcome);
}

void Tftessora::EditScheduledSnapshot1Click() {
    QString error;
    const std::optional<TSnapshotTask> task = FScheduler->findtask(&error);
    if (!task) {
        // No task and no error: the menu was out of date, and nothing is shown.
        if (!error.isEmpty())
            taskdlg.show({kApplicationTitle, error, {}, TMessageButtons::Ok, TMessageIcon::None});
        return;
    }
    // A task without a readable time opens with the default time; its enabled flag is always taken
    // from the task.
    TSnapshotTime time = task->time.value_or(TSnapshotTime{});
    time.enabled = task->enabled;
    editTask(time);
}

void Tftessora::RemoveScheduledSnapshot1Click() {
    apply(FScheduler->removeschedule());
}

void Tftessora::checkUpdate(bool automatic) {
    // The update host can be overridden in the settings; without the key, the built-in default is
    // used.
    const QString host =
        FQSettings.value(kUpdateHostSetting, QString::fromLatin1(DefaultUpdateHost)).toString();
    const TUpdateChecker checker(host);
    const TUpdateResult result = checker.check(FCore->currentversion, automatic ? TUpdateCheckKind::Automatic
                                                                                : TUpdateCheckKind::Manual);
    // A failed check is logged whether it was automatic or manual; a message shows only when the
    // result carries one.
    if (result.status == TUpdateStatus::Failed)
        FCore->log().addlog(QStringLiteral("Update"), result.error);
    if (result.message)
        taskdlg.show(*result.message);
}

void Tftessora::CheckforUpdates1Click() {
    checkUpdate(false);
}

void Tftessora::About1Click() {
    FFabout->exec();
}

void Tftessora::HelpTopics1Click() {
    open(QUrl::fromLocalFile(helpfile(FCore->programDir())));
}

void Tftessora::Button1Click() {
    // The mailto text is parsed in tolerant mode.
    open(QUrl(feedbackmailto(FCore->FileVersion), QUrl::TolerantMode));
}

void Tftessora::visitquillonClick() {
    open(QUrl(QString::fromLatin1(WebSiteUrl)));
}

bool Tftessora::eventFilter(QObject* watched, QEvent* event) {
    // Only a left-button release on the banner counts as a click; every other event goes on to the
    // base class.
    if (watched == FVisitquillon && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        visitquillonClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Tftessora::closeEvent(QCloseEvent* event) {
    // While a command runs (a stage, or the steps between its stages) only stop it: the database
    // and everything else the command uses stay until it has finished.
    const bool closed = FRunning ? (FCore->ops().stopbtnClick(), false) : FCore->FormClose();
    if (!closed) {
        FClosePending = true;
        FCurrentoplabel->setText(QStringLiteral("Stopping…"));
        event->ignore();
        // closeEvent ignores this close; the retries call close() again until the window can
        // really close.
        retryClose();
        return;
    }
    event->accept();
}

void Tftessora::retryClose() {
    // Polls every 100 ms; each close() goes through closeEvent again, with FClosePending still
    // set.
    QTimer::singleShot(100, this, [this] {
        if (FRunning || FCore->ops().busy())
            retryClose();
        else
            close();
    });
}

// The progress seam.

void Tftessora::setCurrentOperation(const QString& text) {
    // Once a close is pending, "Stopping…" stays on the label.
    if (!FClosePending)
        FCurrentoplabel->setText(text);
}

void Tftessora::setStatus(const QString& text) {
    FStatuslabel->setText(text);
}

void Tftessora::setTimeLeft(const QString& text) {
    FTimeleftlabel->setText(text);
}

void Tftessora::setObject(const QString& text) {
    // Control characters in file and key names are escaped before display.
    FObjectlabel->setText(escapeControls(text));
}

void Tftessora::setProgressRange(int minimum, int maximum) {
    FProgbar->setRange(minimum, maximum);
}

void Tftessora::setProgress(int position) {
    FProgbar->setValue(position);
}

void Tftessora::setPanelVisible(bool visible) {
    FPanel6->setVisible(visible);
}

void Tftessora::setControls(bool pause, bool resume, bool stop) {
    FPausebtn->setVisible(pause);
    FResumebtn->setVisible(resume);
    FStopbtn->setVisible(stop);
}

void Tftessora::setCommandsEnabled(bool snapshot, bool verify) {
    // A command missing from TWindowCommands keeps its button disabled whatever the core asks.
    FBuildnewdbbtn->setEnabled(snapshot && FCommands.snapshot);
    FVerifybtn->setEnabled(verify && FCommands.verify);
}

void Tftessora::clearAlert() {
    // The core's status facts too: the refresh at the operation's end changes the alert only where
    // its rules say so, and otherwise must leave it empty, not bring back the one from before.
    TStatusPanel& status = FCore->statusPanel();
    // The core's panel is cleared as well as the widgets.
    status.alertlabel.clear();
    status.image = TAlertImage::None;
    FAlertlabel->clear();
    FNewimg->hide();
    FVerifyimg->hide();
    FOkimg->hide();
}

void Tftessora::setCopyProgress(const QString& title, qint64 done, qint64 total) {
    // done reaching total hides the dialog; so do zero done and zero total.
    if (done >= total) {
        if (FCopyProgress)
            FCopyProgress->hide();
        return;
    }
    if (!FCopyProgress) {
        // Created on first use and reused for later copies; with no cancel button and window
        // modality, the copy cannot be interrupted from it.
        FCopyProgress = new QProgressDialog(this);
        FCopyProgress->setObjectName(QStringLiteral("copyprogress"));
        FCopyProgress->setCancelButton(nullptr);
        FCopyProgress->setRange(0, 1000);
        FCopyProgress->setMinimumDuration(0);
        FCopyProgress->setWindowModality(Qt::WindowModal);
        FCopyProgress->setAutoClose(false);
        FCopyProgress->setAutoReset(false);
        FCopyProgress->setMinimumWidth(340);
    }
    FCopyProgress->setWindowTitle(title);
    FCopyProgress->setLabelText(title + QStringLiteral("…"));
    // Scaled to 0..1000; 250 MiB done of 1000 MiB gives 250.
    FCopyProgress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
    FCopyProgress->show();
    // The copy runs on this thread: let the window paint between blocks.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
