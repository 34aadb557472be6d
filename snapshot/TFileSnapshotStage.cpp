/*
 * Records each readable file that a file stage hands over as one row of the integrity database,
 * through a sink that runstage drives with one object call per walked object. The sink advances
 * progress, records the file's facts only when the object was read and its hash is not empty, and
 * counts every object as scanned whether it was read or not. A record that fails to post is logged
 * and the stage goes on.
 */
#include "snapshot/TFileSnapshotStage.h"

#include "core/TTessora.h"
#include "integrity/TFileFacts.h"
#include "integrity/TStoredTimes.h"
#include "platform/privileges/TPrivileges.h"
#include "stages/TStageSupport.h"

namespace {

class TSnapshotSink final : public TFileStage {
public:
    using TFileStage::TFileStage;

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
            // The guard lives only for the try block, so only the recordFile call runs under
            // lowered privileges.
            const tessora::platform::TPrivilegesLowered writing;
            FCore.db().recordFile(recordof(f));
        } catch (const std::exception&) {
            // The log line carries the file's own name, time, size, signed flag (-1 or 0) and
            // hash, so the row that was not posted can still be read back from the log.
            FCore.log().addlog(QStringLiteral("New File Debug"),
                               QStringLiteral("%1: %2 | %3 | %4 | %5")
                                   .arg(shown(f.filename), timetext(storedfiletime(f.fileage)))
                                   .arg(f.filesize)
                                   .arg(f.signed_ ? "-1" : "0")
                                   .arg(QString::fromStdString(f.hash)));
        }
    }
};

} // namespace

void newdbthreadExecute(TTessora& core) {
    TSnapshotSink sink(core);
    runstage(core, QStringLiteral("Collecting file data..."), sink);
}
