/*
 * Runs the program without a window: it builds the core over terminal messages and progress,
 * starts it, runs the command, prints the status when no command was given, then closes. SIGINT
 * and SIGTERM press the Stop button for the run's whole life. Everything that decides the exit
 * status is gathered into a TTerminalRun, which main turns into a number.
 */
#include "app/terminal/TTerminalMain.h"

#include "app/terminal/TStopSignals.h"
#include "app/terminal/TTerminalFrontEnd.h"
#include "core/TTessora.h"

#include <QSettings>

#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

void printUsage() {
    // The exit statuses listed here mirror the constants in TExitStatus.h, so a change there needs
    // the same change in this text.
    std::fputs("Usage: tessora [/snap | /verify]\n"
               "       tessora --help | --version\n"
               "\n"
               "Tessora keeps a baseline of the files on the selected drives (size, last-write time,\n"
               "embedded signature, SHA-256) and of the selected registry hives in one encrypted\n"
               "database, and verifies the system against it.\n"
               "\n"
               "  (no command)  show the state of the snapshot and of the last verification\n"
               "  /snap         take a new snapshot without asking (for the schedule)\n"
               "  /verify       verify the system against the snapshot and write the report\n"
               "  --help        show this text\n"
               "  --version     show the program's version\n"
               "\n"
               "Exit status of /verify: the sum of 1 new files, 2 changed files, 4 missing files,\n"
               "8 registry changes (0: nothing changed); or 16 no usable snapshot, 17 database\n"
               "unusable, 18 report not written, 19 database in use, 20 a stage failed (the report\n"
               "was not written), 128 + signal when stopped. /snap: 0 done, 1 stopped or failed.\n"
               "\n"
               "Files: tessora.crv (the database), tessora1.crv (its template), tessora.log and\n"
               "report/ in the program's folder ($TESSORA_HOME, else the executable's folder).\n"
               "Settings: ~/.config/Quillon Development/Tessora.conf. See tessora(1).\n",
               stdout);
}

QString statusReport(TTessora& core, bool colour) {
    const TStatusPanel& s = core.status();
    auto shown = [colour](const QString& text, bool red) {
        // Wraps the text in ANSI red only when colour is on and the field is flagged red.
        return colour && red ? QStringLiteral("\033[31m") + text + QStringLiteral("\033[0m") : text;
    };
    QString out;
    out += core.caption() + QLatin1Char('\n');
    out += QStringLiteral("Database: ") + core.db().fileName() + QLatin1Char('\n');
    out += QStringLiteral("Age:      ") + shown(s.agelabel, s.ageRed) + QLatin1Char('\n');
    out += QStringLiteral("Verify:   ") + shown(s.verifylabel, s.verifyRed) + QLatin1Char('\n');
    out += QStringLiteral("Status:   ") + s.alertlabel + QLatin1Char('\n');
    out += QStringLiteral("\nTake a new snapshot:   tessora /snap\n"
                          "Verify the system:     tessora /verify\n");
    return out;
}

namespace {

void printSummary(const TVerifyOutcome& o) {
    // filechanges includes the new files, so the changed count is their difference: 5 changes with
    // 2 new prints "2 new, 3 changed".
    std::printf("Files: %u new, %u changed, %lld missing since the snapshot\n", o.newfiles,
                o.filechanges - o.newfiles, static_cast<long long>(o.missingfiles));
    std::printf("Registry: %u changes\n", o.regchanges);
    if (o.unreadable > 0)
        std::printf("Entries that could not be read (%lld)\n", static_cast<long long>(o.unreadable));
    if (!o.reportPath.isEmpty())
        std::printf("Report: %s\n", qPrintable(o.reportPath));
    if (o.stampSkipped)
        std::printf("Not stamped: the database file is read-only, so the time of this verification "
                    "was not recorded\n");
    std::fflush(stdout);
}

// The general error report of a command: an error nothing else caught (a disk that fails under
// the database, say) is shown and fails the run, and the closing steps still run and keep the
// log, instead of the process ending without either.
void reported(TTessora& core, TTerminalRun& run, const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        core.log().addlog(QStringLiteral("Error"), QString::fromUtf8(e.what()));
        core.messages().show(
            {kApplicationTitle, QString::fromUtf8(e.what()), {}, TMessageButtons::Ok, TMessageIcon::Error});
        // Marking the run Failed gives exit status 1, and the caller's closing steps still run
        // because the exception stops here.
        run.end = TTerminalRun::TEnd::Failed;
    }
}

// The settings' faults, one line each on the terminal; true when there are none.
bool settingsUsable(TTessora& core, TTerminalRun& run) {
    // Each problem gets its own Ok message; any problem at all marks the run BadSettings.
    const QStringList problems = core.settingsProblems();
    for (const QString& problem : problems)
        core.messages().show(
            {QStringLiteral("Settings"), problem, {}, TMessageButtons::Ok, TMessageIcon::Error});
    if (!problems.isEmpty())
        run.end = TTerminalRun::TEnd::BadSettings;
    return problems.isEmpty();
}

void runVerify(TTessora& core, const TStopSignals& stopSignals, TTerminalRun& run) {
    double created = 0;
    double verified = 0;
    core.db().getdbinfo(created, verified);
    // A creation time of 0 means there is no snapshot; this end maps to status 16, and the
    // verification is never started.
    if (created == 0) {
        core.messages().show({QStringLiteral("Verify System"),
                              QStringLiteral("There is no usable snapshot to verify against."),
                              QStringLiteral("Take a snapshot first: tessora /snap"), TMessageButtons::Ok,
                              TMessageIcon::Error});
        run.end = TTerminalRun::TEnd::NoSnapshot;
        return;
    }
    // true runs the verification unattended, so no question waits for a person.
    const TVerifyOutcome outcome = verifybtnClick(core, true);
    // The summary is printed only for a completed verification; the other results are reported by
    // their exit status.
    if (outcome.result == TVerifyOutcome::TResult::Completed)
        printSummary(outcome);
    run.end = TTerminalRun::TEnd::Verified;
    run.verify = outcome;
    // 0 when no signal arrived, in which case a Stopped result is reported as SIGINT.
    run.stopSignal = stopSignals.received();
}

} // namespace

TTerminalRun runTerminal(TCommand command, TRegistryStages* registry) {
    QSettings settings(tessora::settings::settingsFile(), QSettings::IniFormat);
    TTerminalMessages messages;
    TTerminalProgress view;
    TTessora core(programFolder(), settings, messages, view);
    core.registry = registry;
    // The stop hook captures core by reference; it is declared after core, so it is destroyed
    // first and never calls into a destroyed core.
    TStopSignals stopSignals([&core](int) { core.ops().stopbtnClick(); });
    // Any command makes the run unattended; only a run without a command is treated as attended.
    core.unattended = command != TCommand::None;
    TTerminalRun run;
    // Nothing below runs the snapshot itself, so /snap relies on the core calling this hook;
    // faulty settings skip it and leave BadSettings.
    core.hooks.snapCommand = [&] {
        if (!settingsUsable(core, run))
            return;
        reported(core, run, [&] {
            run.snapshot = buildnewdbbtnClick(core, true);
            run.end = TTerminalRun::TEnd::Snapshot;
        });
    };
    // A failed start-up returns at once, without FormClose.
    if (core.FormShow(command) == TTessora::TStartup::Ended) {
        run.end = TTerminalRun::TEnd::StartupEnded;
        return run;
    }
    // /verify runs only with usable settings; otherwise settingsUsable has already set
    // BadSettings.
    if (command == TCommand::Verify && settingsUsable(core, run))
        reported(core, run, [&] { runVerify(core, stopSignals, run); });
    else if (command == TCommand::None)
        std::fputs(qPrintable(statusReport(core, ::isatty(STDOUT_FILENO) != 0)), stdout);
    // Closes any open progress line before closing messages are printed.
    view.finishLine();
    core.FormClose();
    return run;
}
