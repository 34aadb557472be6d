// The terminal's way through the program: start-up, the command given on the command line, the
// status facts when none was given, closing. Returns the process's exit status.
#pragma once

#include <QStringList>

class TTessora;

// Prints --help's text.
void printUsage();
class TRegistryStages;

// Runs the program without a window; a QCoreApplication must exist. registry: the registry
// stages, or none.
int runTerminal(const QStringList& arguments, TRegistryStages* registry = nullptr);
// The status facts and how to take a snapshot or verify, as the terminal prints them.
QString statusReport(TTessora& core, bool colour);
