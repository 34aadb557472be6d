#include "platform/winereg/RegWalk.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString fixtureprefix() {
    return QStringLiteral(TESSORA_TESTDATA_DIR "/winereg/prefix");
}

std::vector<QString> paths(const std::vector<TRegKeyEntry>& entries) {
    std::vector<QString> result;
    for (const TRegKeyEntry& entry : entries)
        result.push_back(entry.path);
    return result;
}

TEST(RegWalk, ListsEveryKeyDepthFirstWithLinks) {
    const TWineRegistry registry = TWineRegistry::load(fixtureprefix(), {});
    const std::vector<TRegKeyEntry> entries =
        enumallkeys(registry, registry.stringtohkey(u"HKEY_LOCAL_MACHINE"));
    const std::vector<QString> expected = {
        u"\\Software"_s,
        u"\\Software\\Broken"_s, // broken link: listed, nothing below
        u"\\Software\\Classes"_s,
        u"\\Software\\Classes\\.txt"_s,
        u"\\Software\\Classes\\txtfile"_s,
        u"\\Software\\Classes\\txtfile\\shell"_s,
        u"\\Software\\Classes\\txtfile\\shell\\open"_s,
        u"\\Software\\Classes\\txtfile\\shell\\open\\command"_s,
        u"\\Software\\Classes\\Wow6432Node"_s,
        u"\\Software\\Classes\\Wow6432Node\\CLSID"_s,
        u"\\Software\\Loop"_s, // leads to \Software, which is on the path: listed, not entered
        u"\\Software\\Wow6432Node"_s,
        u"\\Software\\Wow6432Node\\Classes"_s, // a link shows its target's subkeys
        u"\\Software\\Wow6432Node\\Classes\\CLSID"_s,
        u"\\System"_s,
        u"\\System\\ControlSet001"_s,
        u"\\System\\ControlSet001\\Control"_s,
        u"\\System\\CurrentControlSet"_s,
        u"\\System\\CurrentControlSet\\Control"_s,
    };
    EXPECT_EQ(paths(entries), expected);
    EXPECT_EQ(entries[1].key, nullptr);
    EXPECT_EQ(entries[10].key, registry.stringtohkey(u"HKEY_LOCAL_MACHINE")->subkey(u"Software"));
    EXPECT_EQ(entries[13].key, entries[9].key);
}

TEST(RegWalk, StartsBelowAPathAndListsNothingForNoRoot) {
    const TWineRegistry registry = TWineRegistry::load(fixtureprefix(), {});
    const TRegKey* machine = registry.stringtohkey(u"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(paths(enumallkeys(registry, machine, u"\\System\\CurrentControlSet")),
              (std::vector<QString>{u"\\System\\CurrentControlSet\\Control"_s}));
    EXPECT_EQ(paths(enumallkeys(registry, registry.stringtohkey(u"HKEY_CLASSES_ROOT"), u"txtfile\\shell")),
              (std::vector<QString>{u"\\txtfile\\shell\\open"_s, u"\\txtfile\\shell\\open\\command"_s}));
    EXPECT_TRUE(enumallkeys(registry, nullptr).empty());
    EXPECT_TRUE(enumallkeys(registry, machine, u"\\Software\\Broken").empty());
    EXPECT_TRUE(enumallkeys(registry, machine, u"\\Nowhere").empty());

    const std::vector<TRegKeyEntry> users = enumallkeys(registry, registry.stringtohkey(u"HKEY_USERS"));
    EXPECT_EQ(paths(users).front(), u"\\.Default"_s);
    EXPECT_EQ(paths(users).back(), u"\\S-1-5-21-1-2-3-1000\\Software\\Wine"_s);
}

TEST(RegWalk, EntersLinkLoopsOnlyOnce) {
    // A\Down leads to A itself; B\C\Up leads to B. Each is listed once, not entered again.
    QByteArray text = "WINE REGISTRY Version 2\n";
    const auto link = [](const char* name, std::u16string_view target) {
        QByteArray hex;
        for (char16_t unit : target)
            hex += QByteArray::number(unit & 0xFF, 16).rightJustified(2, '0') + ",00,";
        hex.chop(1);
        return QByteArray("[") + name + "]\n#link\n\"SymbolicLinkValue\"=hex(6):" + hex + "\n";
    };
    text += link("A\\\\Down", u"\\Registry\\Machine\\A");
    text += link("B\\\\C\\\\Up", u"\\Registry\\Machine\\B");
    const TWineRegistry registry(parsewineregistry(text, u"system.reg"_s, {}), {}, {});
    EXPECT_EQ(paths(enumallkeys(registry, registry.stringtohkey(u"HKEY_LOCAL_MACHINE"))),
              (std::vector<QString>{u"\\A"_s, u"\\A\\Down"_s, u"\\B"_s, u"\\B\\C"_s, u"\\B\\C\\Up"_s}));
}

TEST(RegWalk, RefusesAListingThatLinksBlowUp) {
    // Each Ln holds two links to L(n+1): the listing doubles with every level.
    QByteArray text = "WINE REGISTRY Version 2\n";
    for (int level = 0; level < 30; ++level)
        for (const char* name : {"x", "y"}) {
            QByteArray hex;
            for (char c : "\\Registry\\Machine\\L" + QByteArray::number(level + 1))
                hex += QByteArray::number(static_cast<unsigned char>(c), 16) + ",00,";
            hex.chop(1);
            text += "[L" + QByteArray::number(level) + "\\\\" + name +
                    "]\n#link\n\"SymbolicLinkValue\"=hex(6):" + hex + "\n";
        }
    const TWineRegistry registry(parsewineregistry(text, u"system.reg"_s, {}), {}, {});
    const TRegKey* machine = registry.stringtohkey(u"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(enumallkeys(registry, machine, u"L28").size(), 6u); // x, x\x, x\y, y, y\x, y\y
    EXPECT_THROW(enumallkeys(registry, machine, {}, 100000), std::length_error);
}

// Each listed path holds its whole depth, so the listing grows with the square of the depth;
// reading and freeing a much deeper key is checked on its own.
TEST(RegWalk, ReadsAndFreesAnyDepthWithoutRecursion) {
    QByteArray path = "k";
    for (int i = 1; i < 300000; ++i)
        path += "\\\\k";
    const TRegHive hive = parsewineregistry("WINE REGISTRY Version 2\n[" + path + "]\n", u"system.reg"_s, {});
    const TRegKey* key = hive.root.get();
    int depth = 0;
    while (!key->subkeys().empty()) {
        key = key->subkeys().front().get();
        ++depth;
    }
    EXPECT_EQ(depth, 300000);
}

TEST(RegWalk, WalksDeepKeysAndNamesLoneSurrogatesAsReplacement) {
    QByteArray path;
    constexpr int depth = 5000;
    for (int i = 0; i < depth; ++i)
        path += i ? "\\\\k" : "k";
    const TWineRegistry registry(
        parsewineregistry("WINE REGISTRY Version 2\n[" + path + "]\n[\\xd800x]\n", u"system.reg"_s, {}), {},
        {});
    const std::vector<TRegKeyEntry> entries =
        enumallkeys(registry, registry.stringtohkey(u"HKEY_LOCAL_MACHINE"));
    ASSERT_EQ(entries.size(), std::size_t(depth + 1));
    EXPECT_EQ(entries[depth - 1].path.size(), 2 * depth);
    EXPECT_EQ(entries.back().path, u"\\\uFFFDx"_s);
}

} // namespace
