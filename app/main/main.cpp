// tessora: the program's entry. With a display it runs the window; without one, or for "/verify",
// the terminal front end (a missing display is found out before Qt looks for one, so Qt never
// aborts). The command line is read here once, and here each run's end becomes the exit status.
#include "app/main/TCommandLine.h"
#include "app/main/TExitStatus.h"
#include "app/terminal/TStopSignals.h"
#include "app/terminal/TTerminalMain.h"
#include "app/window/TWindowMain.h"
#include "core/TTessoraVersion.h"
#include "platform/privileges/TPrivileges.h"
#include "platform/userpaths/TUserPaths.h"
#include "scan/FileWalk.h"
#include "settings/TSettingsStore.h"
#include "snapshot/TSnapshotCommand.h"
#include "verify/TVerifyCommand.h"
#include "verify/TWineRegistryStages.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

void nameApplication() {
    QCoreApplication::setOrganizationName(tessora::settings::kOrganization);
    QCoreApplication::setApplicationName(tessora::settings::kApplication);
}

// The window's two long commands, each giving the exit status a scheduled run ends with.
TWindowCommands windowCommands() {
    TWindowCommands commands;
    commands.snapshot = [](TTessora& core, bool unattended) {
        return tessora::exitstatus::ofsnapshot(buildnewdbbtnClick(core, unattended));
    };
    commands.verify = [](TTessora& core, bool unattended) {
        return tessora::exitstatus::ofverify(verifybtnClick(core, unattended), 0);
    };
    return commands;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread begins with no capability in effect.
    if (!tessora::platform::narrowPrivileges()) {
        std::fputs("tessora: the process's capabilities cannot be narrowed; not started\n", stderr);
        return 1;
    }
    tessora::platform::scrubPrivilegedEnvironment();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessora %s\n", TESSORA_FILE_VERSION);
            return 0;
        }
    }
    // The walk and the hashing workers hold descriptors of their own; a low soft limit (cron's
    // 1024, a script's ulimit) is raised as far as the hard one allows, once for the whole run.
    raiseopenfilelimit();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TCommand command = commandof(arguments);
    TWineRegistryStages registry;
    // "/verify" is unattended: it never shows the window, with a display or without one.
    if (command != TCommand::Verify) {
        const TDisplayCheck display; // held until the QApplication exists (see TWindowMain.h)
        if (display.available()) {
            // Ctrl-C and SIGTERM (a logout, a service manager) close the window as its close box
            // does: a running operation stops at its next object, then the log is written and the
            // database closed. They are blocked before Qt starts threads of its own (which inherit
            // the mask), so only the main thread reads them.
            TStopSignals::blockInThisThread();
            QApplication app(argc, argv);
            nameApplication();
            const TStopSignals closeOnSignal([](int) { QApplication::closeAllWindows(); });
            return runWindow(command, windowCommands(), &registry, tessora::exitstatus::kDatabaseUnusable);
        }
    }
    QCoreApplication app(argc, argv);
    nameApplication();
    return tessora::exitstatus::ofterminal(runTerminal(command, &registry), command);
}
