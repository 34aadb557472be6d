// The file stage of a verification: every drive walked again as the snapshot walked it, each
// readable file outside the folder filters looked up by its name hash and compared fact by fact;
// what is new or changed goes into the result, in the walk's order. Runs on the stage's worker
// thread.
//
// Beyond the comparison it counts the files recorded by the snapshot that this walk no longer
// found (result.missing): records whose name hash no listed path matched. A filtered or
// unreadable path still counts as found. Not counted when the stage was stopped.
//
// It also counts the entries it wanted but could not read (result.unreadable): folders it could not
// list, files it could not open or hash, files that changed while they were read; each is logged.
#pragma once

#include "report/TVerificationResult.h"

#include <QString>

#include <optional>

class TTessora;
struct tfinfo;

void verifyfilesthreadExecute(TTessora& core, TFilesResult& result);

// What the verification reports for one file: none when its record has the same facts; a new
// file when there is no record.
std::optional<TFileChange> comparefile(const QString& shownPath, const std::optional<TFileRecord>& stored,
                                       const tfinfo& now);
