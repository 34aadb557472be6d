/*
 * Connects the hashing pipeline's file stages to the operation control: runstage resets the stage
 * counters, builds the folder filter and runs runfilestage over the normalised drives with Stop
 * and Pause wired through stagecontrol, while the TFileStage callbacks and
 * progressstep/showprogress feed the worker's progress view. The read privilege is held only while
 * the walk and the hashing run.
 */
#include "stages/TStageSupport.h"

#include "core/TTessora.h"
#include "integrity/TIntegrityDatabase.h"
#include "log/TEventLog.h"
#include "operation/TOperationControl.h"
#include "platform/privileges/TPrivileges.h"

namespace {

const QString kPrivilegesSection = QStringLiteral("Privileges");

} // namespace

TStageControl stagecontrol(TOperationControl& ops) {
    TStageControl control;
    // Both lambdas capture ops by reference, so the operation control must outlive the returned
    // TStageControl.
    control.stopped = [&ops] { return ops.abort.load(); };
    control.waitifpaused = [&ops] { ops.checkpoint(); };
    return control;
}

void TEventLogFacts::addlog(const std::string& section, const std::string& msg) {
    FLog.addlog(QString::fromStdString(section), QString::fromStdString(msg));
}

std::vector<std::string> walkdrives(const QStringList& drives) {
    std::vector<std::string> out;
    for (const QString& d : drives)
        out.push_back(normalizedrive(d.toStdString()));
    return out;
}

std::vector<std::string> utf8list(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

QString shown(const std::string& path) {
    return QString::fromStdString(displayname(path));
}

QString timetext(double value) {
    return TEventLog::stamp(fromDbTime(value), QLocale::system());
}

void TFileStage::drivestarted(const std::string& drive) {
    FCore.ops().worker().setObject(shown(drive));
}

void TFileStage::walkdone(std::size_t count) {
    TOperationControl& ops = FCore.ops();
    // The stage clock restarts once the walk is done, so time-left estimates cover only the
    // objects' processing; gobjectcount adds up across stages.
    ops.start = ops.now();
    ops.gobjectcount += static_cast<std::int32_t>(count);
    ops.worker().setProgressRange(0, 100);
    ops.worker().setTimeLeft(QString());
}

TFileStageResult runstage(TTessora& core, const QString& status, TFileStage& stage) {
    TOperationControl& ops = core.ops();
    ops.worker().setStatus(status);
    ops.objects_scanned = 0;
    ops.fpstotal = 0;
    ops.fpscount = 0;
    // filter must outlive runfilestage, since options.wanted captures it by reference; an empty
    // filter sets no predicate.
    const TFolderFilter filter(utf8list(core.options().folderfilter));
    TPipelineOptions options;
    if (!filter.empty())
        options.wanted = [&filter](const std::string& path) { return !filter.folderfiltered(path); };
    TEventLogFacts log(core.log());
    TFileStageResult result;
    {
        // The walk and the hashing workers it starts read with the read privilege; the records
        // are written without it (the sinks lower it around each write).
        const tessora::platform::TReadPrivilege reading;
        core.log().addlog(kPrivilegesSection,
                          QStringLiteral("Reading with ") +
                              QString::fromStdString(tessora::platform::effectiveCapabilities()));
        result = runfilestage(walkdrives(core.options().drives), stage, log, stagecontrol(ops), options);
    }
    // Logged after the guard's scope ends, so it shows what is in effect once the read privilege
    // is released.
    core.log().addlog(kPrivilegesSection,
                      QStringLiteral("Reading done; in effect now: ") +
                          QString::fromStdString(tessora::platform::effectiveCapabilities()));
    return result;
}

void progressstep(TOperationControl& ops, const TStageObject& object) {
    const std::size_t n = object.count;
    const std::size_t i = object.index;
    // Counts from the end: updates fall where n - i is 0, 50, 100 and so on, so with n = 120 at i
    // = 120, 70 and 20.
    if ((n - i) % 50 != 0)
        return;
    TProgressView& view = ops.worker();
    view.setObject(QString::fromStdString(objectlabel(object.entry->path, *object.drive)));
    showprogress(ops, static_cast<std::int64_t>(i), static_cast<std::int64_t>(n), 1);
}

void showprogress(TOperationControl& ops, std::int64_t done, std::int64_t count, int part) {
    TProgressView& view = ops.worker();
    view.setTimeLeft(ops.timeleft(static_cast<std::int32_t>(count), part));
    // Truncated percentage: 37 done of 120 gives 30.83, shown as 30.
    view.setProgress(static_cast<int>(static_cast<double>(done) / static_cast<double>(count) * 100));
}
