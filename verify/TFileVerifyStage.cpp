/*
 * Compares each walked file with its stored record and collects what is new or changed, then
 * counts the stored records the walk never met.
 */
#include "verify/TFileVerifyStage.h"

#include "core/TTessora.h"
#include "stages/TStageSupport.h"

#include <unordered_set>

std::optional<TFileChange> comparefile(const QString& shownPath, const std::optional<TFileRecord>& stored,
                                       const tfinfo& f) {
    // With no stored record, the change keeps an empty difference list, which marks a new file.
    TFileChange change{shownPath, stored, recordof(f), {}};
    if (!stored)
        return change;
    change.differs = differingfacts(*stored, change.now);
    if (change.differs.empty())
        return std::nullopt;
    return change;
}

namespace {

class TVerifySink final : public TFileStage {
public:
    TVerifySink(TTessora& core, TFilesResult& result) : TFileStage(core), FResult(result) {}

    void walkdone(std::size_t count) override {
        TFileStage::walkdone(count);
        // Reserving room for the walk's count keeps the set from rehashing while it fills.
        FSeen.reserve(count);
    }

    void object(const TStageObject& object) override {
        // The hash is recorded before the read check, so an unread object still counts as found.
        FSeen.insert(object.facts->fnhash);
        if (object.read)
            processverifyfile(*object.facts);
        progressstep(FCore.ops(), object);
        ++FCore.ops().objects_scanned;
    }

    const std::unordered_set<std::string>& seen() const { return FSeen; }

private:
    void processverifyfile(const tfinfo& f) {
        // An empty hash marks a file that could not be read this time.
        if (f.hash.empty())
            return; // unreadable now: not reported
        const QString path = shown(f.filename);
        try {
            if (auto change = comparefile(path, FCore.db().findFile(QString::fromStdString(f.fnhash)), f))
                FResult.changes.push_back(std::move(*change));
        } catch (const std::exception& e) {
            FCore.log().addlog(QStringLiteral("Verify Debug"),
                               path + QLatin1Char(' ') + QString::fromUtf8(e.what()));
        }
    }

    TFilesResult& FResult;
    std::unordered_set<std::string> FSeen;
};

} // namespace

void verifyfilesthreadExecute(TTessora& core, TFilesResult& result) {
    TVerifySink sink(core, result);
    const TFileStageResult stage = runstage(core, QStringLiteral("Verifying file data..."), sink);
    result.unreadable = static_cast<qint64>(stage.unreadable);
    // The missing count needs the complete seen set, so it is taken only after an uninterrupted
    // walk.
    if (stage.done && !core.ops().abort)
        result.missing = core.db().countFilesNotIn(sink.seen());
}
