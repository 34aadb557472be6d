/*
 * Maps the first argument, compared case-sensitively, to a command; any later arguments are
 * ignored.
 */
#include "app/main/TCommandLine.h"

TCommand commandof(const QStringList& arguments) {
    const QString first = arguments.value(0);
    if (first == QLatin1String("/snap"))
        return TCommand::Snapshot;
    if (first == QLatin1String("/verify"))
        return TCommand::Verify;
    return TCommand::None;
}
