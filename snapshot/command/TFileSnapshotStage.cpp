/*
 * Runs the file stage of a snapshot. newdbthreadExecute resets the scan counters, lists the drives
 * and builds the folder filter, then hands a TSnapshotSink and an event-log adapter to
 * runfilestage. The sink receives drivestarted for each drive, walkdone once the walk's object
 * count is known, and object for each object. On object it records a readable file's facts in the
 * database, and a record that fails to post is logged.
 */
#include "TFileSnapshotStage.h"

#include "TStageSupport.h"
#include "TTessora.h"

namespace {

class TSnapshotSink final : public TFileStageSink {
public:
    explicit TSnapshotSink(TTessora& core) : FCore(core) {}

    void drivestarted(const std::string& drive) override { FCore.ops().worker().setObject(shown(drive)); }

    void walkdone(std::size_t count) override {
        TOperationControl& ops = FCore.ops();
        // The start time is taken once the count is known, so time measured from ops.start covers
        // only the object phase, not the walk.
        ops.start = ops.now();
        ops.gobjectcount += static_cast<std::int32_t>(count);
        ops.worker().setProgressRange(0, 100);
        ops.worker().setTimeLeft(QString());
    }

    void object(const TStageObject& object) override {
        progressstep(FCore.ops(), object);
        if (object.read)
            processnewfile(*object.facts);
        ++FCore.ops().objects_scanned;
    }

private:
    void processnewfile(const tfinfo& f) {
        if (f.hash.empty())
            return; // not readable: nothing is recorded
        try {
            // The row holds the name hash, file time, size, signed flag and content hash, in that
            // order.
            FCore.db().recordFile({QString::fromStdString(f.fnhash), f.fileage, f.filesize, f.signed_,
                                   QString::fromStdString(f.hash)});
        } catch (const std::exception&) {
            FCore.log().addlog(QStringLiteral("New File Debug"),
                               QStringLiteral("%1: %2 | %3 | %4 | %5")
                                   .arg(shown(f.filename), timetext(f.fileage))
                                   .arg(f.filesize)
                                   .arg(f.signed_ ? "-1" : "0")
                                   .arg(QString::fromStdString(f.hash)));
        }
    }

    TTessora& FCore;
};

} // namespace

void newdbthreadExecute(TTessora& core) {
    TOperationControl& ops = core.ops();
    ops.worker().setStatus(QStringLiteral("Collecting file data..."));
    ops.objects_scanned = 0;
    ops.fpstotal = 0;
    ops.fpscount = 0;
    const std::vector<std::string> drives = walkdrives(core.options().drives);
    const TFolderFilter filter(utf8list(core.options().folderfilter));
    TPipelineOptions options;
    // wanted is set only when the filter has entries. The lambda holds the filter by reference,
    // and the filter lives until runfilestage returns.
    if (!filter.empty())
        options.wanted = [&filter](const std::string& path) { return !filter.folderfiltered(path); };
    TSnapshotSink sink(core);
    TEventLogFacts log(core.log());
    // Counters reset above are shared with the sink through ops, so the reset must come before the
    // run.
    runfilestage(drives, sink, log, stagecontrol(ops), options);
}
