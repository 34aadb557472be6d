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

// Seventeen levels of two links each, both leading to the next level: entering every link each
// time it is met would double the listing with every level. Each link key is entered once per
// walk and listed as repeated when met again, so the listing grows with the levels.
TEST(RegWalk, EntersEachLinkKeyOncePerWalk) {
    constexpr int levels = 17;
    QByteArray text = "WINE REGISTRY Version 2\n";
    for (int level = 0; level < levels; ++level)
        for (const char* name : {"x", "y"}) {
            QByteArray hex;
            for (char c : "\\Registry\\Machine\\L" + QByteArray::number(level + 1))
                hex += QByteArray::number(static_cast<unsigned char>(c), 16) + ",00,";
            hex.chop(1);
            text += "[L" + QByteArray::number(level) + "\\\\" + name +
                    "]\n#link\n\"SymbolicLinkValue\"=hex(6):" + hex + "\n";
        }
    text += "[L" + QByteArray::number(levels) + "\\\\Leaf]\n\"v\"=dword:1\n";
    const TWineRegistry registry(parsewineregistry(text, u"system.reg"_s, {}), {}, {});
    const TRegKey* machine = registry.stringtohkey(u"HKEY_LOCAL_MACHINE");
    const std::vector<TRegKeyEntry> entries = enumallkeys(registry, machine);

    int entered = 0, repeated = 0, leaves = 0;
    for (const TRegKeyEntry& entry : entries) {
        const bool islink = entry.path.endsWith(u"\\x"_s) || entry.path.endsWith(u"\\y"_s);
        if (entry.repeated) {
            EXPECT_TRUE(islink) << entry.path.toStdString();
            EXPECT_EQ(entry.key, nullptr);
            ++repeated;
        } else if (islink) {
            EXPECT_NE(entry.key, nullptr) << entry.path.toStdString();
            ++entered;
        }
        leaves += entry.path.endsWith(u"\\Leaf"_s);
    }
    EXPECT_EQ(entered, 2 * levels);
    // L16's two links each lead to L17 once; L17 is listed itself as well.
    EXPECT_EQ(leaves, 3);
    EXPECT_EQ(entries.size(),
              std::size_t(levels + 1) + std::size_t(entered + repeated) + std::size_t(leaves));
    EXPECT_LT(entries.size(), 200u);
    // The same walk again gives the same listing: the snapshot and the verification agree.
    const std::vector<TRegKeyEntry> again = enumallkeys(registry, machine);
    ASSERT_EQ(again.size(), entries.size());
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].path, entries[i].path);

    EXPECT_THROW(enumallkeys(registry, machine, {}, 50), std::length_error);
    EXPECT_TRUE(enumallkeys(registry, machine, {}, kMaxRegistryListing, [] { return true; }).empty());
}

// Each listed path holds its whole depth, so the listing grows with the square of the depth: a
// very deep key is refused by the listing's cap, and reading and freeing it needs no recursion.
TEST(RegWalk, ReadsAndFreesAnyDepthWithoutRecursion) {
    QByteArray path = "k";
    for (int i = 1; i < 300000; ++i)
        path += "\\\\k";
    TRegHive hive = parsewineregistry("WINE REGISTRY Version 2\n[" + path + "]\n", u"system.reg"_s, {});
    const TRegKey* key = hive.root.get();
    int depth = 0;
    while (!key->subkeys().empty()) {
        key = key->subkeys().front().get();
        ++depth;
    }
    EXPECT_EQ(depth, 300000);
    const TWineRegistry registry(std::move(hive), {}, {});
    EXPECT_THROW(enumallkeys(registry, registry.stringtohkey(u"HKEY_LOCAL_MACHINE")), std::length_error);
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
