#include "dialogs/TFolderPresets.h"

#include <QDir>
#include <QStandardPaths>

namespace tessora::dialogs {

namespace {

// The folder without a trailing "/"; empty when it is not written from the root.
QString withoutTrailingSlash(QString path) {
    path = QDir::cleanPath(path);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.startsWith(QLatin1Char('/')) ? path : QString();
}

QString cacheHome() {
    return withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

QString dataHome() {
    return withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

// A folder below one of the above; empty when that one is.
QString below(const QString& folder, const char* name) {
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

QStringList folderPresetNames() {
    return {QStringLiteral("Temporary Folder"),           QStringLiteral("User Cache Folder"),
            QStringLiteral("Thumbnails Folder"),          QStringLiteral("Trash Folder"),
            QStringLiteral("Google Chrome Cache Folder"), QStringLiteral("Mozilla Firefox Cache Folder"),
            QStringLiteral("Opera Cache Folder"),         QStringLiteral("System Log Folder")};
}

QString folderPreset(int index) {
    switch (index) {
    case 0:
        return withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    case 1:
        return cacheHome();
    case 2:
        return below(cacheHome(), "thumbnails");
    case 3:
        return below(dataHome(), "Trash");
    case 4:
        return below(cacheHome(), "google-chrome");
    case 5:
        return below(cacheHome(), "mozilla/firefox");
    case 6:
        return below(cacheHome(), "opera");
    case 7:
        return QStringLiteral("/var/log");
    default:
        return {};
    }
}

QStringList registryPresetNames() {
    return {QStringLiteral("Volatile Data")};
}

QString registryPreset(int index) {
    // The key Windows (and Wine) keep the session's volatile variables in.
    return index == 0 ? QStringLiteral("HKEY_CURRENT_USER\\Volatile Environment") : QString();
}

} // namespace tessora::dialogs
