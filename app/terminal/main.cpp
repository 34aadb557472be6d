// tessora: the program's entry.
#include "TSettingsStore.h"
#include "TTerminalMain.h"
#include "TTessoraVersion.h"
#include "TWineRegistryStages.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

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
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(tessora::settings::kOrganization);
    QCoreApplication::setApplicationName(tessora::settings::kApplication);
    TWineRegistryStages registry;
    return runTerminal(app.arguments().mid(1), &registry);
}
