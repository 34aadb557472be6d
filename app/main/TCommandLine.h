// The command line, read once for both front ends.
#pragma once

#include "core/TCommand.h"

#include <QStringList>

// The command the first argument names, compared exactly: "/snap" or "/verify"; any other
// argument, or none, is TCommand::None.
TCommand commandof(const QStringList& arguments);
