// The program's core: everything the main window owns except the window itself. It runs the
// start-up sequence (settings, database, schema, status, privileges, command line) and the
// closing steps, and holds the shared state the commands use: the settings, the log, the
// operation control and the integrity database.
//
// The front end (the window, or the terminal) implements the two seams, creates one TTessora,
// calls FormShow once and FormClose at the end. The scheduler look-up, the command "/snap" and
// the automatic update check are hooks, set by whoever provides them.
//
// Threads: main thread only, except what the stages do through ops().
#pragma once

#include "core/TCommand.h"
#include "core/TStatusPanel.h"
#include "integrity/TDatabaseLifecycle.h"
#include "integrity/TIntegrityDatabase.h"
#include "log/TEventLog.h"
#include "operation/TOperationControl.h"
#include "settings/TSettingsStore.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The program's folder with a trailing "/": $TESSORA_HOME when set (and the process gained no
// privileges at exec: see TUserPaths.h), else the executable's folder.
QString programFolder();
// The build number of a "a.b.c.d" version: its digits read as one decimal number ("0.1.0.56"
// gives 1056); 0 when that is no number or does not fit 16 bits.
std::uint16_t buildNumber(const QString& fileVersion);

class TTessora;
struct TRegistryResult;

// The registry stages of the snapshot and the verification, run on a worker thread by the
// commands. Provided by the registry layer; without one, the commands record and report no
// registry at all.
class TRegistryStages {
public:
    virtual ~TRegistryStages() = default;
    // Records the selected hives (regkeys, regvalues).
    virtual void newregdbthreadExecute(TTessora& core) = 0;
    // Compares the selected hives with the records; what changed goes into result.
    virtual void verifyregthreadExecute(TTessora& core, TRegistryResult& result) = 0;
};

class TTessora {
public:
    struct THooks {
        std::function<void()> findtask;                  // look up the scheduled snapshot
        std::function<void()> snapCommand;               // the command line asked for "/snap"
        std::function<void(bool automatic)> checkUpdate; // the update check
        std::function<void(const QString& path)> open;   // open a file with its program (not waited for)
    };

    enum class TStartup { Ready, Ended };

    // programDir ends with "/". settings is the store to read and write.
    TTessora(QString programDir, QSettings& settings, TUserMessages& messages, TProgressView& view);
    ~TTessora();
    TTessora(const TTessora&) = delete;
    TTessora& operator=(const TTessora&) = delete;

    // The start-up sequence. Ended: the database could not be used; the program ends at once
    // (no log file is written then).
    TStartup FormShow(TCommand command = TCommand::None);
    // The closing steps. While a stage runs, only asks it to stop and returns false: call again
    // once ops().busy() is false. True when closed.
    bool FormClose();

    // Refreshes the status facts from the database's time stamps.
    const TStatusPanel& refreshStatus();
    const TStatusPanel& status() const { return FStatus; }
    // "Tessora v0.1.0.60 BETA".
    QString caption() const;

    THooks hooks;
    TRegistryStages* registry = nullptr;
    const QString FileVersion;
    const std::uint16_t currentversion;
    bool autoclose = false;
    // No one is there to answer (the schedule's or a script's run): a database that was not
    // closed cleanly is repaired without asking.
    bool unattended = false;

    TStatusPanel& statusPanel() { return FStatus; }

    TOptions& options() { return FOptions; }
    // Re-reads the settings after a dialog saved them, with the start-up's in-memory defaults
    // ("/" and "HKEY_CURRENT_USER" for empty lists), so a snapshot never runs over nothing.
    void reloadoptions();
    const TSyncedOptions& synced() const { return FSynced; }
    // The faults of the stored lists (TSettingsStore::listProblems), each logged under "Settings".
    // A command started from the command line stops on them rather than walk what the settings
    // never meant (an empty drive item would read as "/").
    QStringList settingsProblems();
    TSettingsStore& settings() { return FSettings; }
    TEventLog& log() { return FLog; }
    TOperationControl& ops() { return FOps; }
    TIntegrityDatabase& db() { return FDb; }
    TUserMessages& messages() { return FMessages; }
    const QString& programDir() const { return FProgramDir; }
    QString templatePath() const { return FProgramDir + QStringLiteral("tessora1.crv"); }
    QString reportDir() const { return FProgramDir + QStringLiteral("report/"); }

private:
    bool openDatabase();
    void repairIfNeeded();
    void databaseError();
    static void withDefaults(TOptions& options);

    const QString FProgramDir;
    TUserMessages& FMessages;
    TSettingsStore FSettings;
    TEventLog FLog;
    TOperationControl FOps;
    TIntegrityDatabase FDb;
    TOptions FOptions;
    TSyncedOptions FSynced;
    TStatusPanel FStatus;
    bool FClosed = false;
};
