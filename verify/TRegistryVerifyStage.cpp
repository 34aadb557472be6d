#include "verify/TRegistryVerifyStage.h"

#include "core/TTessora.h"
#include "stages/TRegistryStageSupport.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace {

// How far past its ordinal a key is looked for when it is not found under it.
constexpr std::int64_t kKeyLookAhead = 64;
// How far past an uncertain value ordinal a key's first stored value is looked for.
constexpr std::int64_t kValueLookAhead = 4096;

struct TStoredValue {
    QString name;
    QString namehash;
    QString data;
    QString datahash;
    bool matched = false;
};

// One hive's walk: the two running ordinals and what it found, into the hive's result.
class THiveVerification {
public:
    THiveVerification(TTessora& core, THiveResult& result, quint32& changes)
        : FCore(core), FHive(result.hive), FResult(result), FChanges(changes) {}

    // Compares one listed key outside the filter; what changed goes into the hive's result.
    void verifykey(const TRegKeyEntry& entry);
    // After the whole listing: the stored keys and values no key matched.
    void addunmatched();

private:
    std::optional<std::int64_t> findkey(const QString& path);
    std::optional<std::vector<TStoredValue>> storedvalues(const QString& path);
    std::vector<TStoredValue> valuerun(std::int64_t first, const QString& path);
    std::vector<TValueChange> comparevalues(const TRegKeyEntry& entry);

    TTessora& FCore;
    const QString FHive;
    THiveResult& FResult;
    quint32& FChanges;
    std::int64_t FKeyOrdinal = 1;
    std::int64_t FValueOrdinal = 1;
    bool FValueOrdinalExact = true;
    QSet<QString> FMatchedValues; // key hashes of the stored values a listed key took
};

// The ordinal under which the key at path was recorded: the current one or one of the next 64.
std::optional<std::int64_t> THiveVerification::findkey(const QString& path) {
    for (std::int64_t d = 0; d <= kKeyLookAhead; ++d) {
        if (FCore.db().findKey(regkeyhash(FKeyOrdinal + d, FHive, path)))
            return FKeyOrdinal + d;
    }
    return std::nullopt;
}

// The stored values recorded under consecutive value ordinals from first on.
std::vector<TStoredValue> THiveVerification::valuerun(std::int64_t first, const QString& path) {
    std::vector<TStoredValue> stored;
    for (std::int64_t o = first;; ++o) {
        const QString keyhash = regkeyhash(o, FHive, path);
        const std::optional<TValueRecord> record = FCore.db().findValue(keyhash);
        if (!record)
            break;
        stored.push_back({record->value, record->valuehash, record->data, record->datahash});
        FMatchedValues.insert(keyhash);
    }
    FValueOrdinal = first + static_cast<std::int64_t>(stored.size());
    return stored;
}

// The stored values of the key at path, or none when they cannot be placed (uncertain ordinal,
// no record within the look-ahead).
std::optional<std::vector<TStoredValue>> THiveVerification::storedvalues(const QString& path) {
    if (FValueOrdinalExact)
        return valuerun(FValueOrdinal, path);
    for (std::int64_t o = FValueOrdinal; o <= FValueOrdinal + kValueLookAhead; ++o) {
        if (FCore.db().findValue(regkeyhash(o, FHive, path))) {
            FValueOrdinalExact = true;
            return valuerun(o, path);
        }
    }
    return std::nullopt;
}

std::vector<TValueChange> THiveVerification::comparevalues(const TRegKeyEntry& entry) {
    const std::vector<TRegValueText> live = readvalues(FCore, entry);
    std::optional<std::vector<TStoredValue>> stored = storedvalues(entry.path);
    std::vector<TValueChange> changes;
    if (!stored)
        return changes;
    QHash<QString, TStoredValue*> byname;
    for (TStoredValue& s : *stored)
        byname.insert(s.namehash, &s);
    QStringList unchanged; // unchanged values, listed only before a later change
    for (const TRegValueText& v : live) {
        TStoredValue* match = byname.value(namehash(v.name));
        if (!match || match->matched) {
            changes.push_back({TValueChange::TKind::New, v.name, unchanged, {}, {}});
        } else {
            match->matched = true;
            if (match->datahash == namehash(v.data)) {
                unchanged += v.name;
                continue;
            }
            changes.push_back({TValueChange::TKind::DataChanged, v.name, unchanged, match->data, v.data});
        }
        unchanged.clear();
    }
    for (const TStoredValue& s : *stored) {
        if (!s.matched)
            changes.push_back({TValueChange::TKind::Removed, s.name, {}, {}, {}});
    }
    return changes;
}

void THiveVerification::verifykey(const TRegKeyEntry& entry) {
    const std::optional<std::int64_t> found = findkey(entry.path);
    if (!found) {
        FResult.keys.push_back({entry.path, true, 0, {}});
        ++FChanges;
        return;
    }
    TKeyChange key{entry.path, false, *found - FKeyOrdinal, {}};
    if (key.removedBefore > 0) {
        FChanges += static_cast<quint32>(key.removedBefore);
        FKeyOrdinal = *found;
        FValueOrdinalExact = false;
    }
    key.values = comparevalues(entry);
    FChanges += static_cast<quint32>(key.values.size());
    ++FKeyOrdinal;
    if (key.removedBefore > 0 || !key.values.empty())
        FResult.keys.push_back(std::move(key));
}

void THiveVerification::addunmatched() {
    // Every key ordinal below FKeyOrdinal was matched or counted in a block of removed keys.
    const std::int64_t removed = FCore.db().countKeys(FHive) - (FKeyOrdinal - 1);
    if (removed > 0) {
        FResult.removedAtEnd = removed;
        FChanges += static_cast<quint32>(removed);
    }
    FCore.db().forEachValueName(FHive, [&](const QString& keyhash, const QString& name) {
        if (!FMatchedValues.contains(keyhash))
            FResult.removedKeyValues += name;
    });
    FChanges += static_cast<quint32>(FResult.removedKeyValues.size());
}

THiveResult verifyhive(TTessora& core, const TWineRegistry& registry, const QString& hive, quint32& changes) {
    TOperationControl& ops = core.ops();
    ops.worker().setObject(hive);
    const THiveListing listing = listhive(core, registry, hive);
    const std::int32_t count = listing.count();
    ops.gobjectcount += count;
    ops.worker().setTimeLeft(QString());
    ops.startstage();
    THiveResult result;
    result.hive = hive;
    THiveVerification walk(core, result, changes);
    for (std::int32_t i = 0; i < count && ops.checkpoint(); ++i) {
        const TRegKeyEntry& entry = listing.keys[i];
        if (!listing.filtered[i])
            walk.verifykey(entry);
        regprogressstep(core, i, count, 3, hive + entry.path);
        ++ops.objects_scanned;
    }
    if (!ops.abort)
        walk.addunmatched();
    return result;
}

} // namespace

void verifyregdb(TTessora& core, TRegistryResult& result) {
    TOperationControl& ops = core.ops();
    ops.worker().setStatus(QStringLiteral("Verifying registry data..."));
    const TWineRegistry registry = loadstageregistry(core);
    requireselectedhives(core, registry);
    for (const QString& hive : core.options().hives) {
        if (ops.abort)
            break;
        result.hives.push_back(verifyhive(core, registry, hive, result.changes));
    }
}
