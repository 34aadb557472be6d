/*
 * A registry stage loads the prefix's registry once, checks that the selected hives were read,
 * then lists each hive's keys with their filter marks and reads values key by key, updating
 * progress every 50 keys. Value-read and record look-up errors become log lines under
 * kRegReadSection and empty results, while a selected hive that cannot be read or listed becomes
 * ERegistryHiveError.
 */
#include "stages/TRegistryStageSupport.h"

#include "core/TTessora.h"
#include "platform/privileges/TPrivileges.h"
#include "scan/FileFacts.h"
#include "stages/TStageSupport.h"

#include <QFileInfo>

// Hashes the UTF-8 bytes rather than QString's UTF-16 storage, so the hash depends on the text's
// UTF-8 encoding.
QString namehash(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return QString::fromStdString(getfnhash(std::string_view(bytes.constData(), bytes.size())));
}

QString regkeyhash(std::int64_t ordinal, const QString& hive, const QString& path) {
    // The parts are joined with no separator: ordinal 12, hive "X" and path "/a" hash the text
    // "12X/a".
    return namehash(QString::number(ordinal) + hive + path);
}

TWineRegistry loadstageregistry(TTessora& core) {
    TEventLog& log = core.log();
    TOperationControl& ops = core.ops();
    TRegReadLimits limits;
    limits.maxsize = core.settings().maxHiveSize();
    // Polled by the reader, so a Stop during the load ends it; ops is captured by reference and
    // outlives the call.
    limits.stopped = [&ops] { return ops.abort.load(); };
    const tessora::platform::TReadPrivilege reading; // the hive files only; records are written after
    return TWineRegistry::load(
        wineprefixfolder(core.settings().winePrefix()),
        [&log](const TRegParseError& e) { log.addlog(kRegReadSection, e.message()); }, limits);
}

void requireselectedhives(TTessora& core, const TWineRegistry& registry) {
    for (const QString& hive : core.options().hives) {
        for (const TRegFile file : TWineRegistry::hivefiles(hive)) {
            const TRegFileStatus& status = registry.filestatus(file);
            // Read files pass; a stopped read passes too and is left to the abort flag.
            if (status.state == TRegFileState::read || status.state == TRegFileState::stopped)
                continue;
            if (status.state == TRegFileState::missing) { // a refused file was logged as it was read
                const QString prefix = QFileInfo(status.path).absolutePath();
                // Only defaulted hives with no prefix folder end the check quietly, and the return
                // skips every remaining hive as well.
                if (core.options().hivesdefaulted && !QFileInfo::exists(prefix)) {
                    // Nobody chose a hive and there is no Wine prefix: nothing to record.
                    core.log().addlog(
                        kRegReadSection,
                        QStringLiteral("No Wine prefix at %1: no registry hive is recorded").arg(prefix));
                    return;
                }
                core.log().addlog(kRegReadSection, status.path + QStringLiteral(":0: ") + status.reason);
            }
            // Every state other than read or stopped lands here, so the first such file of the
            // first such hive throws.
            throw ERegistryHiveError(QStringLiteral("The registry hive %1 cannot be read: %2 %3.")
                                         .arg(hive, status.path, status.reason)
                                         .toStdString());
        }
    }
}

THiveListing listhive(TTessora& core, const TWineRegistry& registry, const QString& hive) {
    THiveListing listing;
    TOperationControl& ops = core.ops();
    try {
        listing.keys = enumallkeys(registry, registry.stringtohkey(hive), {}, kMaxRegistryListing,
                                   [&ops] { return ops.abort.load(); });
    } catch (const std::length_error& e) {
        // A std::length_error from the walk is rethrown with the hive's name.
        throw ERegistryHiveError(QStringLiteral("The registry hive %1 cannot be listed: %2.")
                                     .arg(hive, QString::fromUtf8(e.what()))
                                     .toStdString());
    }
    // filtered stays index-aligned with keys: filtered[i] marks keys[i].
    listing.filtered.reserve(listing.keys.size());
    const QStringList& filters = core.options().registryfilter;
    for (const TRegKeyEntry& entry : listing.keys)
        listing.filtered.push_back(!filters.isEmpty() && regfiltered(hive + entry.path, filters));
    return listing;
}

std::vector<TRegValueText> readvalues(TTessora& core, const TRegKeyEntry& entry) {
    try {
        return regvaluetexts(entry.key);
    } catch (const std::exception& e) {
        // Any std::exception while reading is logged and gives no values at all.
        core.log().addlog(kRegReadSection, QString::fromUtf8(e.what()));
        return {};
    }
}

std::vector<TRegValueText> collectvalues(TTessora& core, const QString& keyhash, const TRegKeyEntry& entry) {
    try {
        // A key with no record under keyhash gives no values, and a failing look-up is treated the
        // same way after it is logged.
        if (!core.db().findKey(keyhash))
            return {};
    } catch (const std::exception& e) {
        core.log().addlog(kRegReadSection, QString::fromUtf8(e.what()));
        return {};
    }
    return readvalues(core, entry);
}

void regprogressstep(TTessora& core, std::int32_t i, std::int32_t count, int part, const QString& label) {
    // Updates only at i = 0, 50, 100 and so on.
    if (i % 50 != 0)
        return;
    showprogress(core.ops(), i, count, part);
    core.ops().worker().setObject(label);
}
