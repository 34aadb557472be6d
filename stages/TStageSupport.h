// What the file stages of the snapshot and of the verification share: the stage control made
// from the operation control, the event log seen by the facts reader, the drives and the folder
// filter as the walk takes them, and the texts of times and paths.
#pragma once

#include "base/StageControl.h"
#include "scan/FileFacts.h"
#include "scan/HashPipeline.h"
#include "scan/PathText.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class TEventLog;
class TOperationControl;
class TTessora;

// Pause holds at the operation's gate; Stop is its abort flag.
TStageControl stagecontrol(TOperationControl& ops);

// The facts reader's lines into the event log.
class TEventLogFacts final : public TFactsLog {
public:
    explicit TEventLogFacts(TEventLog& log) : FLog(log) {}
    void addlog(const std::string& section, const std::string& msg) override;

private:
    TEventLog& FLog;
};

// The drives as the walk writes them (one trailing "/").
std::vector<std::string> walkdrives(const QStringList& drives);
std::vector<std::string> utf8list(const QStringList& list);
// A path as a person reads it.
QString shown(const std::string& path);
// A stored date-time as the pages and the log show it (the log's stamp format).
QString timetext(double value);

// What both file stages do besides their objects: the drive as the object label while it is
// walked; once the walk is done, the stage's clock, the object count and the progress bar.
class TFileStage : public TFileStageSink {
public:
    explicit TFileStage(TTessora& core) : FCore(core) {}
    void drivestarted(const std::string& drive) override;
    void walkdone(std::size_t count) override;

protected:
    TTessora& FCore;
};

// Runs a file stage over the settings' drives and folder filter on the hashing pipeline: the
// status text, the stage's counters reset, filtered files never read. Done when every object was
// handed out (not stopped); with the number of entries that could not be read. The walk and the
// hashing hold the read privilege (TReadPrivilege); the log says under "Privileges" what was in
// effect while reading and after it.
TFileStageResult runstage(TTessora& core, const QString& status, TFileStage& stage);

// The progress update every 50th object: object label, time left, progress position.
void progressstep(TOperationControl& ops, const TStageObject& object);
// Time left and progress position after done of count objects, in part of the operation (the
// registry stages' regprogressstep() shows them too).
void showprogress(TOperationControl& ops, std::int64_t done, std::int64_t count, int part);
