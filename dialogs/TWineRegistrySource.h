// The registry tree's keys from a Wine prefix's registry files (platform/winereg). The files are
// read the first time the tree asks for keys, so opening the dialog costs nothing until a hive is
// expanded; lines that cannot be read are passed over (the tree only browses).
#pragma once

#include "dialogs/TRegistryTreeModel.h"

#include <QString>

#include <memory>

class TWineRegistry;

class TWineRegistrySource : public TRegistrySource {
public:
    // prefixFolder: the Wine prefix (wineprefixfolder() of the setting); maxFileSize: the largest
    // registry file read (the setting Options/maxhivesize); larger files and anything but a
    // regular file show no keys.
    explicit TWineRegistrySource(QString prefixFolder, qint64 maxFileSize);
    ~TWineRegistrySource() override;

    QStringList subkeys(const QString& path) override;

private:
    const QString FPrefixFolder;
    const qint64 FMaxFileSize;
    std::unique_ptr<TWineRegistry> FRegistry; // read at the first look-up
};
