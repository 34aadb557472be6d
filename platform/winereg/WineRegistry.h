// A Wine prefix's registry: its three files read into one tree, the hive names that lead into
// it, and the links between its keys.
//
// The tree is the one Wine's server builds: \REGISTRY\Machine holds system.reg,
// \REGISTRY\User\.Default holds userdef.reg and \REGISTRY\User\<user> holds user.reg, where
// <user> is the last element of the key named in user.reg's header (Wine's own user key,
// "S-1-5-21-0-0-0-1000", when the header names none). The files are read once, when the
// registry is loaded; nothing here writes them.
//
// A link key (Wine's "#link") shows the key its SymbolicLinkValue names, as opening it in Wine
// does: the value holds a full path in UTF-16 ("\REGISTRY\Machine\Software\Classes\Wow6432Node"),
// compared element by element as Wine compares names, following further links on the way. A
// link whose value is missing, does not start with a backslash or names no existing key is
// broken: it opens nothing.
//
// A loaded registry is not changed afterwards: its const functions may be called from any
// thread at once.
//
// Usage:
//   TWineRegistry registry = TWineRegistry::load(wineprefixfolder(setting), sink);
//   const TRegKey* root = registry.stringtohkey(QStringLiteral("HKEY_CURRENT_USER"));
//   for (const TRegKeyEntry& entry : enumallkeys(registry, root)) ...   (RegWalk.h)
#pragma once

#include "platform/winereg/RegModel.h"
#include "platform/winereg/WineRegParser.h"

#include <QString>
#include <QStringView>

#include <array>
#include <memory>
#include <vector>

// The prefix folder: configured when it is not empty, else $WINEPREFIX when set and not empty,
// else ".wine" in the user's home folder (userPath(): a process that gained privileges at exec
// ignores $WINEPREFIX and $HOME).
QString wineprefixfolder(const QString& configured);

// The prefix's three registry files.
enum class TRegFile { system, userdef, user };

// How one of the files was loaded (TRegFileLoad without its hive).
struct TRegFileStatus {
    QString path;
    TRegFileState state = TRegFileState::read;
    QString reason;
};

class TWineRegistry {
public:
    // Reads system.reg, userdef.reg and user.reg from the prefix folder (in the order Wine's
    // server reads them; a file that declares another architecture than the files before it
    // is read no further, as Wine refuses it). Missing, refused and stopped files are empty
    // hives, and filestatus() says which; every line that cannot be read goes to the sink.
    // Once limits.stopped answers true, the files not read yet are not read at all.
    static TWineRegistry load(const QString& prefixfolder, const TRegParseErrorSink& sink,
                              const TRegReadLimits& limits = {});

    // The registry of three hives already read.
    TWineRegistry(TRegHive system, TRegHive userdef, TRegHive user);

    // The files a hive name's keys come from: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT
    // system.reg, HKEY_CURRENT_USER user.reg, HKEY_USERS userdef.reg and user.reg; none for
    // any other name.
    static std::vector<TRegFile> hivefiles(QStringView hivename);
    const TRegFileStatus& filestatus(TRegFile file) const { return files_[static_cast<std::size_t>(file)]; }

    // The root of a hive name, compared exactly: "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
    // "HKEY_USERS" (the key holding ".Default" and the user's key) and "HKEY_CLASSES_ROOT"
    // (the key Software\Classes of the local machine, as Wine presents it). Null for any other
    // name, and for the classes root when the local machine has no Software\Classes.
    const TRegKey* stringtohkey(QStringView hivename) const;

    // What opening key gives: key itself, or for a link key the key it leads to (null when the
    // link is broken).
    const TRegKey* resolve(const TRegKey& key) const;

    // The key at path below root ("\Software\Wine" or "Software\Wine"; empty: root itself),
    // through links on the way; null when root is null or there is no such key.
    const TRegKey* openkey(const TRegKey* root, QStringView path) const;

    // The name of the current user's key under HKEY_USERS.
    const QString& userkeyname() const { return userkeyname_; }

private:
    const TRegKey* lookup(QStringView fullpath, int depth) const;
    const TRegKey* resolve(const TRegKey& key, int depth) const;

    std::unique_ptr<TRegKey> top_; // \REGISTRY
    QString userkeyname_;
    std::array<TRegFileStatus, 3> files_; // by TRegFile
};
