/*
 * Backs TSettingsStore with a QSettings the caller owns and keeps alive. Numbered lists are stored
 * as key/count plus key/0 to key/n-1 and go through readlist and writelist, and single values fall
 * back to defaults when absent. loadoptions is the only reader that writes: readlist creates any
 * missing count key. listProblems only reads values, so it can be const. syncoptions splits drives
 * and hives for the dialogs.
 */
#include "settings/TSettingsStore.h"

#include "platform/userpaths/TUserPaths.h"

#include <QFile>
#include <QFileInfo>

using namespace tessora::settings;

TSettingsStore::TSettingsStore(QSettings& store, QString programDir)
    : FStore(store), FProgramDir(std::move(programDir)) {}

QStringList TSettingsStore::readlist(const QString& key) {
    const QString countKey = key + QStringLiteral("/count");
    if (!FStore.contains(countKey))
        FStore.setValue(countKey, 0);
    const int n = FStore.value(countKey, 0).toInt();
    QStringList items;
    for (int i = 0; i < n; ++i)
        items.append(FStore.value(key + QLatin1Char('/') + QString::number(i), QString()).toString());
    return items;
}

void TSettingsStore::writelist(const QString& key, const QStringList& items) {
    // Items numbered at or past the new size are not removed.
    FStore.setValue(key + QStringLiteral("/count"), static_cast<int>(items.size()));
    for (int i = 0; i < items.size(); ++i)
        FStore.setValue(key + QLatin1Char('/') + QString::number(i), items[i]);
}

QStringList TSettingsStore::listProblems() const {
    QStringList problems;
    for (const QString& key : {kDrives, kHives, kFolderFilters, kRegistryFilters}) {
        const QString countKey = key + QStringLiteral("/count");
        const int n = FStore.value(countKey, 0).toInt();
        for (int i = 0; i < n; ++i) {
            const QString itemKey = key + QLatin1Char('/') + QString::number(i);
            const QString item = FStore.value(itemKey, QString()).toString();
            // Checked before emptiness, so a missing item and one stored as "" give different
            // messages.
            if (!FStore.contains(itemKey))
                problems << QStringLiteral("%1 is missing: %2 is %3.").arg(itemKey, countKey).arg(n);
            else if (item.isEmpty())
                problems << QStringLiteral("%1 is empty.").arg(itemKey);
            else if (key == kDrives && !QFileInfo(item).isDir())
                problems << QStringLiteral("%1: the folder \"%2\" does not exist.").arg(itemKey, item);
        }
    }
    return problems;
}

TOptions TSettingsStore::loadoptions() {
    TOptions o;
    // Absent means true; any non-zero integer, such as 7, also means true.
    o.autocheck = !FStore.contains(kAutoCheck) || FStore.value(kAutoCheck).toInt() != 0;
    o.dbase = FStore.contains(kDbPath) ? FStore.value(kDbPath).toString()
                                       : FProgramDir + QStringLiteral("tessora.crv");
    o.drives = readlist(kDrives);
    o.hives = readlist(kHives);
    o.folderfilter = readlist(kFolderFilters);
    o.registryfilter = readlist(kRegistryFilters);
    return o;
}

void TSettingsStore::writeDbPath(const QString& path) {
    FStore.setValue(kDbPath, path);
}

void TSettingsStore::writeAutoCheck(bool on) {
    FStore.setValue(kAutoCheck, on ? 1 : 0);
}

QString TSettingsStore::winePrefix() const {
    return FStore.value(kWinePrefix, QString()).toString();
}

qint64 TSettingsStore::maxHiveSize() const {
    bool ok = false;
    const qint64 size = FStore.value(kMaxHiveSize).toLongLong(&ok);
    // toLongLong fails on text like "lots" or "", and 0 or a negative number is rejected too; all
    // of these give the default.
    return ok && size > 0 ? size : kDefaultMaxHiveSize;
}

TSyncedOptions syncoptions(const TOptions& options, const QStringList& fixedDrives) {
    TSyncedOptions s;
    for (const QString& drive : fixedDrives)
        (options.drives.contains(drive) ? s.includedDrives : s.availableDrives).append(drive);
    for (const QString& hive : kOfferedHives)
        (options.hives.contains(hive) ? s.includedHives : s.availableHives).append(hive);
    s.autocheck = options.autocheck;
    s.folderfilter = options.folderfilter;
    s.registryfilter = options.registryfilter;
    return s;
}

QString tessora::settings::settingsFile() {
    using tessora::platform::TUserPath;
    // The std::string path is decoded with the file-name encoding before the folder and ".conf"
    // name are joined on.
    return QFile::decodeName(tessora::platform::userPath(TUserPath::ConfigHome).c_str()) + QLatin1Char('/') +
           kOrganization + QLatin1Char('/') + kApplication + QStringLiteral(".conf");
}
