// The life of the database file as the program sees it: the schema check with its upgrade from
// the template, and moving the database to another folder.
//
// Upgrade and relocation replace files only through a whole-file copy (a temporary file in the
// target's folder, flushed, then renamed over the target), so a failed copy never leaves half a
// database behind.
#pragma once

#include "integrity/TIntegrityDatabase.h"

#include <QString>

class TEventLog;
class TOperationControl;
class TProgressView;
class TSettingsStore;
class TUserMessages;

// Checks the schema row against 3.2. On a mismatch asks whether to replace the file with the
// template (a No, or a copy or reopening that fails, gives false); on Yes copies templatePath over
// the database and reopens it. Logs under "Schema Check". The database is open on entry.
bool checkschema(TIntegrityDatabase& db, TEventLog& log, TUserMessages& messages, TProgressView& view,
                 const QString& templatePath);

// The new database path for a chosen folder: the folder, a "/" unless it ends with one, and
// "tessora.crv".
QString relocationTarget(const QString& folder);

// Relocation is refused while an operation runs: shows the "Error" message and returns true.
bool relocationRefused(TOperationControl& ops, TUserMessages& messages);

enum class TRelocationResult { Refused, Failed, Relocated };

// Copies the database at dbase to relocationTarget(folder) and uses the copy from then on (dbase
// and the "dbpath" setting follow it). The old file stays. Asks before replacing an existing
// target; a No counts as a failed copy. Whatever the outcome, the database and its four tables
// are open again at dbase on return (an error reopening it propagates).
TRelocationResult relocateDatabase(TIntegrityDatabase& db, TOperationControl& ops, TEventLog& log,
                                   TUserMessages& messages, TSettingsStore& settings, QString& dbase,
                                   const QString& folder);
