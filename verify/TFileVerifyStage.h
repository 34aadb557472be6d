// The file stage of a verification: every drive walked again as the snapshot walked it, each
// readable file outside the folder filters looked up by its name hash and compared fact by fact;
// what is new or changed goes into the files page, in the walk's order. Runs on the stage's worker
// thread; writes core.report().filesreport whole (head to tail) and counts core.filechanges.
//
// Beyond the comparison it counts the files recorded by the snapshot that this walk no longer
// found (core.missingfiles): records whose name hash no listed path matched. A filtered or
// unreadable path still counts as found. Not counted when the stage was stopped.
//
// It also counts the entries it wanted but could not read (core.unreadable): folders it could not
// list, files it could not open or hash, files that changed while they were read; each is logged.
#pragma once

#include <QByteArray>
#include <QString>

class TTessora;
struct TFileRecord;
struct tfinfo;

void verifyfilesthreadExecute(TTessora& core);

// The page pieces for one file found in the records but changed, or empty when nothing differs.
QByteArray changedfilepieces(const QString& shownPath, const TFileRecord& stored, const tfinfo& now);
// The page pieces for a file with no record.
QByteArray newfilepieces(const QString& shownPath);
