#include "verify/TRegistryVerifyStage.h"

#include "core/TTessora.h"
#include "report/TReportPages.h"
#include "stages/TRegistryStageSupport.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace {

// How far past its ordinal a key is looked for when it is not found under it.
constexpr std::int64_t kKeyLookAhead = 64;
// How far past an uncertain value ordinal a key's first stored value is looked for.
constexpr std::int64_t kValueLookAhead = 4096;

QByteArray html(const QString& text) {
    return htmlText(text).toUtf8();
}

QByteArray nameitem(const QString& name) {
    return name.isEmpty() ? QByteArray("<li><b>[Default]</b></li>\r\n")
                          : "<li><b>" + html(name) + "</b></li>\r\n";
}

QByteArray note(const QByteArray& text) {
    return "<br>\r\n<ul>\r\n<li>" + text + "</li>\r\n</ul>\r\n<br>\r\n";
}

QByteArray keynote(const QString& path, const QByteArray& text) {
    return "<b>" + html(path) + "</b>\r\n" + note(text);
}

QByteArray removedvalue(const QString& name) {
    return nameitem(name) + "<ul><li>Value removed</li></ul>\r\n";
}

struct TStoredValue {
    QString name;
    QString namehash;
    QString data;
    QString datahash;
    bool matched = false;
};

// One hive's walk: the two running ordinals and the pieces of its section.
class THiveVerification {
public:
    THiveVerification(TTessora& core, QString hive) : FCore(core), FHive(std::move(hive)) {}

    // Compares one listed key outside the filter; true when something was reported.
    bool verifykey(const TRegKeyEntry& entry);
    // After the whole listing: the stored keys and values no key matched; true when some were.
    bool reportunmatched();

    QByteArray section;

private:
    std::optional<std::int64_t> findkey(const QString& path);
    std::optional<std::vector<TStoredValue>> storedvalues(const QString& path);
    std::vector<TStoredValue> valuerun(std::int64_t first, const QString& path);
    bool comparevalues(const TRegKeyEntry& entry);

    TTessora& FCore;
    const QString FHive;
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

bool THiveVerification::comparevalues(const TRegKeyEntry& entry) {
    const std::vector<TRegValueText> live = readvalues(FCore, entry);
    std::optional<std::vector<TStoredValue>> stored = storedvalues(entry.path);
    if (!stored)
        return false;
    QHash<QString, TStoredValue*> byname;
    for (TStoredValue& s : *stored)
        byname.insert(s.namehash, &s);
    QByteArray items;
    QByteArray pending; // name items of unchanged values, written only before a later change
    quint32 changed = 0;
    for (const TRegValueText& v : live) {
        pending += nameitem(v.name);
        TStoredValue* match = byname.value(namehash(v.name));
        if (!match || match->matched) {
            items += pending + "<ul><li>New value</li></ul>\r\n";
        } else {
            match->matched = true;
            if (match->datahash == namehash(v.data))
                continue;
            items += pending + "<ul><li>Data has changed</li></ul>\r\n<ul><li>Was \"" + html(match->data) +
                     "\"</li></ul><ul><li>Now \"" + html(v.data) + "\"</li></ul>";
        }
        pending.clear();
        ++changed;
    }
    for (const TStoredValue& s : *stored) {
        if (s.matched)
            continue;
        items += removedvalue(s.name);
        ++changed;
    }
    if (changed == 0)
        return false;
    section += "<b>" + html(entry.path) + "</b>\r\n<ul>\r\n" + items + "</ul>\r\n";
    FCore.regchanges += changed;
    return true;
}

bool THiveVerification::verifykey(const TRegKeyEntry& entry) {
    const std::optional<std::int64_t> found = findkey(entry.path);
    if (!found) {
        section += keynote(entry.path, "New Key");
        ++FCore.regchanges;
        return true;
    }
    const std::int64_t removed = *found - FKeyOrdinal;
    if (removed > 0) {
        section += keynote(entry.path, QByteArray::number(removed) + " keys removed before this key");
        FCore.regchanges += static_cast<quint32>(removed);
        FKeyOrdinal = *found;
        FValueOrdinalExact = false;
    }
    const bool valueschanged = comparevalues(entry);
    ++FKeyOrdinal;
    return removed > 0 || valueschanged;
}

bool THiveVerification::reportunmatched() {
    // Every key ordinal below FKeyOrdinal was matched or reported in a block of removed keys.
    const std::int64_t removed = FCore.db().countKeys(FHive) - (FKeyOrdinal - 1);
    if (removed > 0) {
        section += note(QByteArray::number(removed) + " keys removed at the end of this hive");
        FCore.regchanges += static_cast<quint32>(removed);
    }
    QByteArray items;
    quint32 values = 0;
    FCore.db().forEachValueName(FHive, [&](const QString& keyhash, const QString& name) {
        if (FMatchedValues.contains(keyhash))
            return;
        items += removedvalue(name);
        ++values;
    });
    if (values > 0) {
        section += "<b>Values of removed keys</b>\r\n<ul>\r\n" + items + "</ul>\r\n";
        FCore.regchanges += values;
    }
    return removed > 0 || values > 0;
}

QByteArray verifyhive(TTessora& core, const TWineRegistry& registry, const QString& hive) {
    TOperationControl& ops = core.ops();
    ops.worker().setObject(hive);
    const THiveListing listing = listhive(core, registry, hive);
    const std::int32_t count = listing.count();
    ops.gobjectcount += count;
    ops.worker().setTimeLeft(QString());
    ops.startstage();
    core.changes = false;
    THiveVerification walk(core, hive);
    for (std::int32_t i = 0; i < count && ops.checkpoint(); ++i) {
        const TRegKeyEntry& entry = listing.keys[i];
        if (!listing.filtered[i] && walk.verifykey(entry))
            core.changes = true;
        regprogressstep(core, i, count, 3, hive + entry.path);
        ++ops.objects_scanned;
    }
    if (!ops.abort && walk.reportunmatched())
        core.changes = true;
    QByteArray section = "<b>" + html(hive) + "</b>\r\n<ul>\r\n" + walk.section + "</ul>\r\n";
    if (!core.changes)
        section += "<ul><li>No changes detected.</li></ul>\r\n";
    return section;
}

} // namespace

void verifyregdb(TTessora& core) {
    TOperationControl& ops = core.ops();
    ops.worker().setStatus(QStringLiteral("Verifying registry data..."));
    const TWineRegistry registry = loadstageregistry(core);
    requireselectedhives(core, registry);
    QByteArray lines;
    for (const QString& hive : core.options().hives) {
        if (ops.abort)
            break;
        lines += verifyhive(core, registry, hive);
    }
    core.report().registryreport +=
        TReportPages::registryPageHead() + "<h3>Registry Report</h3>\r\n" + lines + "<hr></body></html>";
}
