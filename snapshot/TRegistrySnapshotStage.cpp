/*
 * Writes a snapshot of the selected registry hives into the database. buildnewregdb loads the
 * registry once and checks the selected hives before its loop. It then lists each hive once, adds
 * the listing's key count to the object total, and passes that one listing first to recordkeys and
 * then to recordvalues. Both passes skip filtered keys and stop between keys when checkpoint
 * reports a stop.
 */
#include "snapshot/TRegistrySnapshotStage.h"

#include "core/TTessora.h"
#include "stages/TRegistryStageSupport.h"

namespace {

void recordkeys(TTessora& core, const QString& hive, const THiveListing& listing) {
    TOperationControl& ops = core.ops();
    const std::int32_t count = listing.count();
    ops.startstage();
    std::int64_t ordinal = 1;
    // checkpoint is tested before each key, so a stop ends the pass between keys and the rows
    // already written stay.
    for (std::int32_t i = 0; i < count && ops.checkpoint(); ++i) {
        if (listing.filtered[i])
            continue;
        const QString& path = listing.keys[i].path;
        core.db().recordKey(hive, regkeyhash(ordinal, hive, path));
        regprogressstep(core, i, count, 2, hive + path);
        ++ops.objects_scanned;
        ++ordinal;
    }
}

void recordvalues(TTessora& core, const QString& hive, const THiveListing& listing) {
    TOperationControl& ops = core.ops();
    const std::int32_t count = listing.count();
    ops.startstage();
    // ordinal must advance exactly as in recordkeys, on unfiltered keys only, so
    // regkeyhash(ordinal, ...) names the key row that pass wrote. valueordinal runs on across the
    // hive's keys: keys with 1, 3 and 2 values get value ordinals 1, 2 to 4, and 5 to 6.
    std::int64_t ordinal = 1;
    std::int64_t valueordinal = 1;
    for (std::int32_t i = 0; i < count && ops.checkpoint(); ++i) {
        if (listing.filtered[i])
            continue;
        const TRegKeyEntry& entry = listing.keys[i];
        const std::vector<TRegValueText> values =
            collectvalues(core, regkeyhash(ordinal, hive, entry.path), entry);
        // Values are known only once read, so they join the object total here, after buildnewregdb
        // already added the keys.
        ops.gobjectcount += static_cast<std::int32_t>(values.size());
        for (const TRegValueText& v : values) {
            core.db().recordValue(hive, regkeyhash(valueordinal, hive, entry.path), v.name, namehash(v.name),
                                  v.data, namehash(v.data));
            ++ops.objects_scanned;
            ++valueordinal;
        }
        regprogressstep(core, i, count, 3, hive + entry.path);
        ++ordinal;
    }
}

} // namespace

void buildnewregdb(TTessora& core) {
    TOperationControl& ops = core.ops();
    ops.worker().setStatus(QStringLiteral("Collecting registry data..."));
    const TWineRegistry registry = loadstageregistry(core);
    requireselectedhives(core, registry);
    for (const QString& hive : core.options().hives) {
        // Stop is checked between hives as well, so a stop in one hive's passes never reaches the
        // next hive.
        if (ops.abort)
            break;
        ops.worker().setObject(hive);
        const THiveListing listing = listhive(core, registry, hive);
        ops.gobjectcount += listing.count();
        ops.worker().setTimeLeft(QString());
        recordkeys(core, hive, listing);
        recordvalues(core, hive, listing);
    }
}
