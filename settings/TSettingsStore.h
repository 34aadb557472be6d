// The settings store: the user's choices kept in QSettings ("Quillon Development", "Tessora"),
// keys laid out as the registry keeps them on Windows:
//
//   KEY                       TYPE     MEANING                                  DEFAULT
//   dbpath                    string   full path of the database file           <program folder>/tessora.crv
//   Options/autocheck         int 0/1  check for updates at start-up (!=0 true) true
//   Options/wineprefix        string   the Wine prefix whose registry is read   $WINEPREFIX, else ~/.wine
//   Options/maxhivesize       int      largest registry file read, in bytes     1 GiB (1073741824)
//   Options/Drives/count, …   list     folders (mount points) to snapshot       empty ("/" in memory)
//   Options/Registry/count, … list     registry hives to snapshot               empty ("HKEY_CURRENT_USER")
//   Filters/Folders/count, …  list     folder filters                           empty
//   Filters/Registry/count, … list     registry-key filters                     empty
//
// A numbered list is "count" = n and the items "0" to "n-1". Writing a list writes count and the
// items in order; items numbered n or above that a longer list left behind stay and are never
// read. A missing item reads as the empty text. Reading creates a missing list as "count" = 0, so
// the layout is there after the first start.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

// The in-memory settings of one run.
struct TOptions {
    bool autocheck = true;
    QString dbase;
    QStringList drives;
    QStringList hives;
    bool hivesdefaulted = false; // the settings chose no hive: hives holds the default
    QStringList folderfilter;
    QStringList registryfilter;
};

namespace tessora::settings {

inline const QString kOrganization = QStringLiteral("Quillon Development");
inline const QString kApplication = QStringLiteral("Tessora");

// The settings file the program reads and writes: "Quillon Development/Tessora.conf" in the user's
// settings folder ($XDG_CONFIG_HOME, else ~/.config; userPath() decides whether the environment
// counts). Opened as QSettings(settingsFile(), QSettings::IniFormat).
QString settingsFile();

inline const QString kDbPath = QStringLiteral("dbpath");
inline const QString kAutoCheck = QStringLiteral("Options/autocheck");
inline const QString kWinePrefix = QStringLiteral("Options/wineprefix");
inline const QString kMaxHiveSize = QStringLiteral("Options/maxhivesize");
inline constexpr qint64 kDefaultMaxHiveSize = qint64(1) << 30;
inline const QString kDrives = QStringLiteral("Options/Drives");
inline const QString kHives = QStringLiteral("Options/Registry");
inline const QString kFolderFilters = QStringLiteral("Filters/Folders");
inline const QString kRegistryFilters = QStringLiteral("Filters/Registry");

// The hives the settings offer, in the order the dialogs show them.
inline const QStringList kOfferedHives = {QStringLiteral("HKEY_CURRENT_USER"),
                                          QStringLiteral("HKEY_LOCAL_MACHINE"),
                                          QStringLiteral("HKEY_CLASSES_ROOT")};

} // namespace tessora::settings

class TSettingsStore {
public:
    // store: the QSettings to use (the native one in the program, an INI file in tests).
    // programDir: the program's folder with its trailing "/".
    TSettingsStore(QSettings& store, QString programDir);

    // Reads every setting; the in-memory defaults for empty drive and hive lists are the caller's.
    TOptions loadoptions();

    QStringList readlist(const QString& key);
    // What is wrong with the stored lists, one line each naming the setting: a count larger than
    // the items stored, an empty item, a drive folder that does not exist. Empty when all is well.
    QStringList listProblems() const;
    void writelist(const QString& key, const QStringList& items);
    void writeDbPath(const QString& path);
    void writeAutoCheck(bool on);
    // The Wine prefix setting, or an empty text when none is set.
    QString winePrefix() const;
    // The largest registry file read, in bytes: the setting when it is a whole number above 0,
    // else kDefaultMaxHiveSize.
    qint64 maxHiveSize() const;
    void sync() { FStore.sync(); }

private:
    QSettings& FStore;
    const QString FProgramDir;
};

// The dialogs' lists, filled from the settings and the machine (drives compared exactly:
// paths are case-sensitive here).
struct TSyncedOptions {
    QStringList includedDrives, availableDrives;
    QStringList includedHives, availableHives;
    bool autocheck = true;
    QStringList folderfilter, registryfilter;
};

TSyncedOptions syncoptions(const TOptions& options, const QStringList& fixedDrives);
