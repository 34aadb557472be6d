// tessora: the program's entry. With a display it runs the window; without one, the terminal
// front end (a missing display is found out before Qt looks for one, so Qt never aborts).
#include "FileWalk.h"
#include "TExitStatus.h"
#include "TSettingsStore.h"
#include "TSnapshotCommand.h"
#include "TTerminalMain.h"
#include "TTessoraVersion.h"
#include "TVerifyCommand.h"
#include "TWindowMain.h"
#include "TWineRegistryStages.h"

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
    TWineRegistryStages registry;
    const TDisplayCheck display; // held for the whole run (see TWindowMain.h)
    if (display.available()) {
        QApplication app(argc, argv);
        nameApplication();
        return runWindow(app.arguments().mid(1), windowCommands(), &registry,
                         tessora::exitstatus::kDatabaseUnusable);
    }
    QCoreApplication app(argc, argv);
    nameApplication();
    return runTerminal(app.arguments().mid(1), &registry);
}
