/*
 * Tests TWineRegistry against a fixture prefix in the test data folder, against hives parsed from
 * inline text, and against prefix folders written into temporary directories. They check that hive
 * names map exactly, that links resolve as Wine opens them, and that loops, relative targets and
 * missing targets count as broken. They also check that a user.reg of another architecture is
 * refused, that each file's load status and the stop hook are reported, and how the prefix folder
 * is chosen from the setting and the environment.
 */
#include "platform/winereg/WineRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

QString fixtureprefix() {
    // TESSORA_TESTDATA_DIR is joined to the suffix as adjacent string literals at compile time.
    return QStringLiteral(TESSORA_TESTDATA_DIR "/winereg/prefix");
}

TRegHive hive(const QByteArray& body) {
    // The header line is prepended so each test's body only needs keys and values; the sink passed
    // is default-constructed.
    return parsewineregistry("WINE REGISTRY Version 2\n" + body, u"test.reg"_s, {});
}

TEST(WineRegistry, MapsHiveNamesExactly) {
    std::vector<TRegParseError> errors;
    const TWineRegistry registry =
        TWineRegistry::load(fixtureprefix(), [&](const TRegParseError& e) { errors.push_back(e); });
    EXPECT_TRUE(errors.empty());
    // The fixture's user.reg header names a key ending in this element, so the default user key is
    // not used.
    EXPECT_EQ(registry.userkeyname(), u"S-1-5-21-1-2-3-1000"_s);

    const TRegKey* machine = registry.stringtohkey(u"HKEY_LOCAL_MACHINE");
    ASSERT_NE(machine, nullptr);
    EXPECT_NE(machine->subkey(u"System"), nullptr);
    const TRegKey* user = registry.stringtohkey(u"HKEY_CURRENT_USER");
    ASSERT_NE(user, nullptr);
    EXPECT_NE(registry.openkey(user, u"\\Software\\Wine"), nullptr);
    const TRegKey* classes = registry.stringtohkey(u"HKEY_CLASSES_ROOT");
    ASSERT_NE(classes, nullptr);
    // Pointer equality shows that the classes root is the very key under the machine hive, not a
    // copy.
    EXPECT_EQ(classes, registry.openkey(machine, u"Software\\Classes"));

    const TRegKey* users = registry.stringtohkey(u"HKEY_USERS");
    ASSERT_NE(users, nullptr);
    // Exactly two keys: .Default, added first, and the user's key, which must be the same object
    // HKEY_CURRENT_USER returns.
    ASSERT_EQ(users->subkeys().size(), 2u);
    EXPECT_EQ(users->subkeys()[0]->name(), u".Default"_s);
    EXPECT_NE(users->subkeys()[0]->subkey(u"Control Panel"), nullptr);
    EXPECT_EQ(users->subkeys()[1].get(), user);

    // Wrong case, an unsupported hive, the empty name, an abbreviation and a trailing space are
    // all refused.
    for (const char16_t* other :
         {u"hkey_local_machine", u"HKEY_CURRENT_CONFIG", u"", u"HKLM", u"HKEY_USERS "})
        EXPECT_EQ(registry.stringtohkey(QStringView(other)), nullptr);
}

TEST(WineRegistry, ResolvesLinksAsOpeningThemInWineDoes) {
    const TWineRegistry registry = TWineRegistry::load(fixtureprefix(), {});
    const TRegKey* machine = registry.stringtohkey(u"HKEY_LOCAL_MACHINE");
    // Through a link on the way, with the target path in another case.
    const TRegKey* control = registry.openkey(machine, u"System\\CurrentControlSet\\Control");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control, registry.openkey(machine, u"System\\ControlSet001\\Control"));
    // The link shows its target: no SymbolicLinkValue.
    const TRegKey* wowclasses = registry.openkey(machine, u"Software\\Wow6432Node\\Classes");
    ASSERT_NE(wowclasses, nullptr);
    // The key returned is the target itself, so it carries the target's subkeys and not the link's
    // value.
    EXPECT_EQ(wowclasses->value(u"SymbolicLinkValue"), nullptr);
    EXPECT_NE(wowclasses->subkey(u"CLSID"), nullptr);
    // A broken link opens nothing; so does a path that is not there.
    EXPECT_EQ(registry.openkey(machine, u"Software\\Broken"), nullptr);
    EXPECT_EQ(registry.openkey(machine, u"Software\\Nowhere"), nullptr);
    EXPECT_EQ(registry.openkey(nullptr, u""), nullptr);
    // An empty path returns the root unchanged, while a null root gives null whatever the path.
    EXPECT_EQ(registry.openkey(machine, u""), machine);
}

TEST(WineRegistry, TakesLoopsAndBadTargetsForBrokenLinks) {
    // Builds a #link key whose SymbolicLinkValue holds target as UTF-16 bytes: each unit's low
    // byte, then 00. For example, "\R" becomes "5c,00,52,00". This only encodes units below 0x100,
    // which the targets here satisfy. chop drops the final comma.
    const auto linkto = [](std::u16string_view target) {
        QByteArray hex;
        for (char16_t unit : target)
            hex += QByteArray::number(unit & 0xFF, 16).rightJustified(2, '0') + ",00,";
        hex.chop(1);
        return "#link\n\"SymbolicLinkValue\"=hex(6):" + hex + "\n";
    };
    const TWineRegistry registry(
        hive("[A]\n" + linkto(u"\\Registry\\Machine\\B") + "[B]\n" + linkto(u"\\Registry\\Machine\\A") +
             "[C]\n" + linkto(u"Registry\\Machine") + "[D]\n#link\n" + "[E]\n" +
             linkto(u"\\Registry\\User\\.Default") + "[F]\n" + linkto(u"\\\\Registry\\\\Machine\\\\A\\\\")),
        hive("[Desk]\n"), TRegHive{});
    const TRegKey* machine = registry.stringtohkey(u"HKEY_LOCAL_MACHINE");
    // Each lap of the loop goes one link deeper until maxlinkdepth is reached and resolve gives
    // null.
    EXPECT_EQ(registry.openkey(machine, u"A"), nullptr); // A and B lead to each other
    EXPECT_EQ(registry.openkey(machine, u"C"), nullptr); // no leading backslash
    EXPECT_EQ(registry.openkey(machine, u"D"), nullptr); // no target
    const TRegKey* e = registry.openkey(machine, u"E");  // into another file's hive
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->subkey(u"Desk"), nullptr);
    EXPECT_EQ(registry.openkey(machine, u"F"), nullptr);         // leads to A, which is broken
    // The user hive here is a default TRegHive, whose header names no key, so the default user key
    // is taken.
    EXPECT_EQ(registry.userkeyname(), u"S-1-5-21-0-0-0-1000"_s); // no user.reg header: Wine's own user
}

TEST(WineRegistry, RefusesAUserFileOfAnotherArchitecture) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // system.reg declares win32 and user.reg win64, so user.reg is refused once the architecture
    // is fixed by system.reg.
    write("system.reg", "WINE REGISTRY Version 2\n#arch=win32\n[S]\n");
    write("user.reg", "WINE REGISTRY Version 2\n#arch=win64\n[U]\n");
    int errors = 0;
    const TWineRegistry registry =
        TWineRegistry::load(folder.path(), [&](const TRegParseError&) { ++errors; });
    // Only the refusal reaches the sink; the missing userdef.reg adds no error, or the count would
    // exceed one.
    EXPECT_EQ(errors, 1);
    EXPECT_NE(registry.stringtohkey(u"HKEY_LOCAL_MACHINE")->subkey(u"S"), nullptr);
    // The user key still exists because the constructor always adopts the user hive's root, but it
    // holds nothing from the refused file.
    EXPECT_TRUE(registry.stringtohkey(u"HKEY_CURRENT_USER")->subkeys().empty());
}

// Each file's load is kept for the hives that come from it: a garbage system.reg, a missing
// userdef.reg and a sound user.reg; a stop before the load reads no file at all.
TEST(WineRegistry, SaysHowEachFileWasLoaded) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // Without the "WINE REGISTRY" header line the file is refused with the reason checked below.
    write("system.reg", "not a registry\n");
    write("user.reg", "WINE REGISTRY Version 2\n[U]\n");
    const TWineRegistry registry = TWineRegistry::load(folder.path(), {});
    EXPECT_EQ(registry.filestatus(TRegFile::system).state, TRegFileState::refused);
    EXPECT_EQ(registry.filestatus(TRegFile::system).reason, u"is not a registry file"_s);
    EXPECT_EQ(registry.filestatus(TRegFile::system).path, folder.filePath(u"system.reg"_s));
    EXPECT_EQ(registry.filestatus(TRegFile::userdef).state, TRegFileState::missing);
    EXPECT_EQ(registry.filestatus(TRegFile::user).state, TRegFileState::read);
    EXPECT_NE(registry.stringtohkey(u"HKEY_CURRENT_USER")->subkey(u"U"), nullptr);

    using F = std::vector<TRegFile>;
    EXPECT_EQ(TWineRegistry::hivefiles(u"HKEY_LOCAL_MACHINE"), F{TRegFile::system});
    EXPECT_EQ(TWineRegistry::hivefiles(u"HKEY_CLASSES_ROOT"), F{TRegFile::system});
    EXPECT_EQ(TWineRegistry::hivefiles(u"HKEY_CURRENT_USER"), F{TRegFile::user});
    EXPECT_EQ(TWineRegistry::hivefiles(u"HKEY_USERS"), (F{TRegFile::userdef, TRegFile::user}));
    // hivefiles compares names exactly, so a name in mixed case maps to no file.
    EXPECT_EQ(TWineRegistry::hivefiles(u"HKEY_Current_User"), F{});

    TRegReadLimits stopped;
    // The hook answers true before the first file, so none of the three is opened.
    stopped.stopped = [] { return true; };
    const TWineRegistry none = TWineRegistry::load(folder.path(), {}, stopped);
    for (const TRegFile file : {TRegFile::system, TRegFile::userdef, TRegFile::user})
        EXPECT_EQ(none.filestatus(file).state, TRegFileState::stopped);
}

TEST(WineRegistry, FindsThePrefixFolder) {
    // WINEPREFIX is saved and restored at the end so later tests see the environment they started
    // with.
    const QByteArray saved = qgetenv("WINEPREFIX");
    qputenv("WINEPREFIX", "/srv/prefix");
    EXPECT_EQ(wineprefixfolder(u"/given"_s), u"/given"_s);
    EXPECT_EQ(wineprefixfolder({}), u"/srv/prefix"_s);
    qputenv("WINEPREFIX", "");
    // An empty WINEPREFIX counts as unset and the home-folder default is used.
    EXPECT_EQ(wineprefixfolder({}), QDir::homePath() + u"/.wine"_s);
    if (saved.isNull())
        qunsetenv("WINEPREFIX");
    else
        qputenv("WINEPREFIX", saved);
}

} // namespace
