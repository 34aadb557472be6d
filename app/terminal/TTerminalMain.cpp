#include "TTerminalMain.h"

#include "TStopSignals.h"
#include "TTerminalFrontEnd.h"
#include "TTessora.h"

#include <QSettings>

#include <cstdio>
#include <unistd.h>

void printUsage() {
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
               "Files: tessora.crv (the database), tessora1.crv (its template), tessora.log and\n"
               "report/ in the program's folder ($TESSORA_HOME, else the executable's folder).\n"
               "Settings: ~/.config/Quillon Development/Tessora.conf. See tessora(1).\n",
               stdout);
}

QString statusReport(TTessora& core, bool colour) {
    const TStatusPanel& s = core.status();
    auto shown = [colour](const QString& text, bool red) {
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

int runTerminal(const QStringList& arguments) {
    QSettings settings; // the organisation and application names are set by main
    TTerminalMessages messages;
    TTerminalProgress view;
    TTessora core(programFolder(), settings, messages, view);
    TStopSignals stopSignals([&core](int) { core.ops().stopbtnClick(); });
    if (core.FormShow(arguments) == TTessora::TStartup::Ended)
        return 1;
    const QString command = arguments.value(0);
    if (command != QLatin1String("/snap") && command != QLatin1String("/verify"))
        std::fputs(qPrintable(statusReport(core, ::isatty(STDOUT_FILENO) != 0)), stdout);
    view.finishLine();
    core.FormClose();
    return 0;
}
