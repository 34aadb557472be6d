#include "stages/TRegistryStageSupport.h"

#include "core/TTessora.h"
#include "platform/privileges/TPrivileges.h"
#include "scan/FileFacts.h"
#include "stages/TStageSupport.h"

QString namehash(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return QString::fromStdString(getfnhash(std::string_view(bytes.constData(), bytes.size())));
}

QString regkeyhash(std::int64_t ordinal, const QString& hive, const QString& path) {
    return namehash(QString::number(ordinal) + hive + path);
}

TWineRegistry loadstageregistry(TTessora& core) {
    TEventLog& log = core.log();
    const tessora::platform::TReadPrivilege reading; // the hive files only; records are written after
    return TWineRegistry::load(wineprefixfolder(core.settings().winePrefix()),
                               [&log](const TRegParseError& e) { log.addlog(kRegReadSection, e.message()); });
}

THiveListing listhive(TTessora& core, const TWineRegistry& registry, const QString& hive) {
    THiveListing listing;
    listing.keys = enumallkeys(registry, registry.stringtohkey(hive));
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
        core.log().addlog(kRegReadSection, QString::fromUtf8(e.what()));
        return {};
    }
}

std::vector<TRegValueText> collectvalues(TTessora& core, const QString& keyhash, const TRegKeyEntry& entry) {
    try {
        if (!core.db().findKey(keyhash))
            return {};
    } catch (const std::exception& e) {
        core.log().addlog(kRegReadSection, QString::fromUtf8(e.what()));
        return {};
    }
    return readvalues(core, entry);
}

void regprogressstep(TTessora& core, std::int32_t i, std::int32_t count, int part, const QString& label) {
    if (i % 50 != 0)
        return;
    showprogress(core.ops(), i, count, part);
    core.ops().worker().setObject(label);
}
