/*
 * Drives the program's start and end around the integrity database. FormShow loads the options,
 * offers a repair of a database whose last write-back did not finish, and opens the database. It
 * then checks the schema and opens the tables, fills the status panel and synchronizes the options
 * with the fixed drives before calling whichever hooks are set. refreshStatus runs the database's
 * two time stamps through getinfo and keeps the result in FStatus across calls. FormClose refuses
 * to close while an operation is busy, asking it to stop instead, and otherwise writes the log and
 * closes the database once.
 */
#include "core/TTessora.h"

#include "core/TTessoraVersion.h"
#include "integrity/TDatabaseRepair.h"
#include "platform/mounts/TFixedDrives.h"
#include "platform/userpaths/TUserPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>

// Uses the platform's program home, else the executable's folder, made absolute and cleaned.
// cleanPath drops a trailing slash except on the root, so one is added back and callers can append
// file names directly.
QString programFolder() {
    QString dir =
        QFile::decodeName(tessora::platform::userPath(tessora::platform::TUserPath::ProgramHome).c_str());
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    dir = QDir::cleanPath(QDir(dir).absolutePath());
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

// Removes the dots and reads the rest as one decimal number, so "1.2.3" gives 123. An empty
// result, any non-digit, a conversion failure or a value above 65535 all give 0.
std::uint16_t buildNumber(const QString& fileVersion) {
    const QString digits = QString(fileVersion).remove(QLatin1Char('.'));
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }))
        return 0;
    bool ok = false;
    const qulonglong n = digits.toULongLong(&ok);
    return ok && n <= 0xFFFF ? static_cast<std::uint16_t>(n) : 0;
}

namespace {

const QString kStartup = QStringLiteral("Startup");

} // namespace

TTessora::TTessora(QString programDir, QSettings& settings, TUserMessages& messages, TProgressView& view)
    : FileVersion(QStringLiteral(TESSORA_FILE_VERSION)), currentversion(buildNumber(FileVersion)),
      FProgramDir(std::move(programDir)), FMessages(messages), FSettings(settings, FProgramDir),
      FLog(FProgramDir + QStringLiteral("tessora.log")), FOps(view, messages) {}

TTessora::~TTessora() = default;

QString TTessora::caption() const {
    return QStringLiteral("Tessora v%1 BETA").arg(FileVersion);
}

// A database whose last write-back did not finish is offered for repair before it is opened
// (unattended runs repair without asking). The repair copies the rows into a new file and renames
// it over the old one only when complete, so a failed or refused repair leaves the file as it was;
// it is then opened as it is.
void TTessora::repairIfNeeded() {
    try {
        if (!databaseneedsrepair(FOptions.dbase))
            return;
    } catch (const std::exception&) {
        return; // opening it will say what is wrong
    }
    // Anything but Yes leaves the file unrepaired, and openDatabase then opens it as it is.
    if (!unattended &&
        FMessages.show(
            {kApplicationTitle,
             QStringLiteral("Database file was not correctly closed last time. Do you want to repair it?"),
             {},
             TMessageButtons::YesNo,
             TMessageIcon::Question}) != TMessageResult::Yes)
        return;
    const QString section = QStringLiteral("Database");
    FLog.addlog(section, QStringLiteral("Repairing ") + FOptions.dbase);
    try {
        TProgressView& view = FOps.view();
        const TDatabaseRepairResult result = repairdatabase(FOptions.dbase, [&view](int percent) {
            view.setCopyProgress(QStringLiteral("Repairing Database"), percent, 100);
        });
        FLog.addlog(section,
                    result.replaced ? QStringLiteral("Repair completed.") : QStringLiteral("Repair failed."));
        // Each non-empty line of the repair's message is logged on its own. The whole message is
        // shown HTML-escaped with its newlines turned into <br>, so markup characters in it
        // display as text.
        const QString message = result.message.trimmed();
        for (const QString& line : message.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            FLog.addlog(section, line.trimmed());
        if (!message.isEmpty()) {
            FMessages.show({kApplicationTitle,
                            QStringLiteral("The database was repaired with these problems:"),
                            message.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")),
                            TMessageButtons::Ok, TMessageIcon::Warning});
        }
    } catch (const std::exception& e) {
        // An exception from the repair is only logged, and the caller still goes on to open the
        // file.
        FLog.addlog(section, QStringLiteral("Repair failed: ") + QString::fromUtf8(e.what()));
    }
}

void TTessora::databaseError() {
    FLog.addlog(kStartup, QStringLiteral("Database is missing or corrupt."));
    FMessages.show({QStringLiteral("Database Error"),
                    QStringLiteral("The database is either corrupt or missing!"),
                    QStringLiteral("Please re-install to continue using Tessora"), TMessageButtons::Ok,
                    TMessageIcon::Error});
}

// The repair runs first so that the open sees the repaired file. Any exception from naming or
// opening the file shows the database error and returns false.
bool TTessora::openDatabase() {
    repairIfNeeded();
    try {
        FDb.setFileName(FOptions.dbase);
        FDb.open();
        return true;
    } catch (const std::exception&) {
        databaseError();
        return false;
    }
}

// Returns Ended at the first failure among opening, the schema check and the table opening, and
// nothing after that step runs.
TTessora::TStartup TTessora::FormShow(TCommand command) {
    FLog.addlog(kStartup, QStringLiteral("Tessora BUILD %1 BETA").arg(FileVersion));
    FOptions = FSettings.loadoptions();
    FLog.addlog(kStartup, QStringLiteral("Initializing Database."));
    FLog.addlog(kStartup, QStringLiteral("Database location: ") + FOptions.dbase);
    if (!openDatabase())
        return TStartup::Ended;
    if (!checkschema(FDb, FLog, FMessages, FOps.view(), templatePath()))
        return TStartup::Ended;
    try {
        FDb.openTables();
    } catch (const std::exception&) {
        // A file with the right schema row but without its tables is as unusable as a damaged one.
        databaseError();
        return TStartup::Ended;
    }
    FLog.addlog(kStartup, QStringLiteral("Version: %1").arg(currentversion));
    // The panel is reset before refreshStatus, so labels that getinfo leaves alone show "Unknown"
    // rather than text from an earlier start.
    FStatus = TStatusPanel{};
    FOps.view().setCurrentOperation(QStringLiteral("Welcome to Tessora!"));
    refreshStatus();

    withDefaults(FOptions);
    FLog.addlog(kStartup, QStringLiteral("Synchronizing Options."));
    FSynced = syncoptions(FOptions, tessora::platform::fixedDrives());

    // Nothing is raised here: main narrowed the sets, and the reading stages hold the read
    // privilege only while they read (TReadPrivilege).
    FLog.addlog(kStartup, QStringLiteral("Requesting Elevated Priveleges."));

    FLog.addlog(kStartup, QStringLiteral("Initializing Scheduler."));
    if (hooks.findtask)
        hooks.findtask();

    // autoclose is cleared on every FormShow and set only by the snapshot command. It also
    // suppresses the automatic update check, so a scheduled snapshot run never checks for updates.
    autoclose = false;
    FLog.addlog(kStartup, QStringLiteral("Checking for Commandline Arguments."));
    if (command == TCommand::Snapshot) {
        autoclose = true;
        if (hooks.snapCommand)
            hooks.snapCommand();
    }
    if (FOptions.autocheck && !autoclose) {
        FLog.addlog(kStartup, QStringLiteral("Auto Checking for Updates."));
        if (hooks.checkUpdate)
            hooks.checkUpdate(true);
    }
    return TStartup::Ready;
}

// An empty drive list becomes the root folder and an empty hive list becomes HKEY_CURRENT_USER.
// hivesdefaulted is taken before the append, because the list is no longer empty afterwards.
void TTessora::withDefaults(TOptions& options) {
    if (options.drives.isEmpty())
        options.drives.append(QStringLiteral("/"));
    options.hivesdefaulted = options.hives.isEmpty();
    if (options.hives.isEmpty())
        options.hives.append(QStringLiteral("HKEY_CURRENT_USER"));
}

QStringList TTessora::settingsProblems() {
    const QStringList problems = FSettings.listProblems();
    for (const QString& problem : problems)
        FLog.addlog(QStringLiteral("Settings"), problem);
    return problems;
}

void TTessora::reloadoptions() {
    FOptions = FSettings.loadoptions();
    withDefaults(FOptions);
}

// The previous FStatus is passed in, so labels the rules leave alone keep their last values.
// created and verify start at 0, the value getinfo reads as none.
const TStatusPanel& TTessora::refreshStatus() {
    double created = 0;
    double verify = 0;
    FDb.getdbinfo(created, verify);
    FStatus = getinfo(created, verify, toDbTime(FOps.now()), FStatus);
    return FStatus;
}

// A second call after a finished close returns true at once. While an operation runs, it asks the
// operation to stop and returns false, so the caller can retry later. A failure to close the
// database is only printed to stderr, and the close still counts as done.
bool TTessora::FormClose() {
    if (FClosed)
        return true;
    if (FOps.busy()) {
        FOps.stopbtnClick();
        return false;
    }
    FOps.abort = true;
    FLog.addlog(QStringLiteral("End Session"), QStringLiteral("Shutting down Tessora."));
    FLog.write();
    try {
        FDb.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessora: closing the database failed: %s\n", e.what());
    }
    FClosed = true;
    return true;
}
