/*
 * Answers the tree's subkey queries from a Wine prefix's registry, which is loaded on the first
 * query.
 */
#include "dialogs/TWineRegistrySource.h"

#include "platform/winereg/RegText.h"
#include "platform/winereg/WineRegistry.h"

TWineRegistrySource::TWineRegistrySource(QString prefixFolder, qint64 maxFileSize)
    : FPrefixFolder(std::move(prefixFolder)), FMaxFileSize(maxFileSize) {}

TWineRegistrySource::~TWineRegistrySource() = default;

QStringList TWineRegistrySource::subkeys(const QString& path) {
    if (!FRegistry) {
        TRegReadLimits limits;
        limits.maxsize = FMaxFileSize;
        // Parse errors are dropped by the empty callback. The registry object is kept even when
        // nothing loaded, so later queries never reread the files.
        FRegistry = std::make_unique<TWineRegistry>(TWineRegistry::load(
            FPrefixFolder, [](const TRegParseError&) {}, limits));
    }
    const QString hive = path.section(QLatin1Char('\\'), 0, 0);
    // HKEY_CURRENT_USER\Software\Wine splits into the hive HKEY_CURRENT_USER and the rest
    // Software\Wine; a bare hive gives an empty rest.
    const QString below = path.section(QLatin1Char('\\'), 1);
    const TRegKey* key = FRegistry->openkey(FRegistry->stringtohkey(hive), below);
    if (key)
        key = FRegistry->resolve(*key);
    QStringList names;
    if (key)
        for (const auto& subkey : key->subkeys())
            names << regnametext(subkey->name());
    return names;
}
