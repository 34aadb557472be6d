/*
 * Tests the path text helpers case by case against exact results. displayname must turn each byte
 * that is not part of a valid UTF-8 sequence into its own replacement character. htmlescape must
 * change only five characters, and lowerpath must change only ASCII capitals and three umlauts. A
 * folder filter entry must match whole components, counted from the root when the entry starts
 * with a slash, and objectlabel shortens a path to its first folder plus its name.
 */
#include "scan/PathText.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayName, KeepsValidUtf8AndReplacesEachInvalidByte) {
    struct TCase {
        std::string bytes;
        std::string shown;
    };
    // fffd holds the replacement character as UTF-8, and the expected results use one per rejected
    // byte: a three-byte sequence cut after two bytes gives two of them, not one.
    const std::string fffd = "\xEF\xBF\xBD";
    const TCase cases[] = {
        {"/usr/bin/ls", "/usr/bin/ls"},
        {"/home/\xC3\xA4rger/\xE2\x82\xAC \xF0\x9F\x98\x80",
         "/home/\xC3\xA4rger/\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("a\xFF") + "b", "a" + fffd + "b"},     // never valid in UTF-8
        {"a\x80\x80", "a" + fffd + fffd},                   // stray continuation bytes
        {std::string("\xE2\x82") + "x", fffd + fffd + "x"}, // a cut sequence: each byte on its own
        {"\xC0\xAF", fffd + fffd},                          // overlong "/"
        {"\xED\xA0\x80", fffd + fffd + fffd},               // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},    // above U+10FFFF
        {"end\xC3", "end" + fffd},                          // cut at the end
    };
    // The streamed expected text names the failing case in the test output.
    for (const TCase& c : cases)
        EXPECT_EQ(displayname(c.bytes), c.shown) << c.shown;
}

TEST(HtmlEscape, EscapesTheFiveCharactersOnly) {
    EXPECT_EQ(htmlescape("/x/<script>alert('&\"')</script>"),
              "/x/&lt;script&gt;alert(&#39;&amp;&quot;&#39;)&lt;/script&gt;");
    // Non-ASCII bytes and characters such as ';', '#' and '%' pass through unchanged.
    EXPECT_EQ(htmlescape("/\xC3\xA4 b;c#%/"), "/\xC3\xA4 b;c#%/");
    // Escaping is not idempotent: an already escaped "&amp;" gets a second "amp;".
    EXPECT_EQ(htmlescape("&amp;"), "&amp;amp;");
}

TEST(LowerPath, RaisesOnlyAsciiCapitalsAndThreeUmlauts) {
    EXPECT_EQ(lowerpath(u"C:\\Windows\\\u00C4\u00D6\u00DC\u00C5\u0391.DLL"),
              u"c:\\windows\\\u00E4\u00F6\u00FC\u00C5\u0391.dll");
    // The characters just outside both ASCII letter ranges stay as they are, which pins the range
    // ends; the sharp s is kept too.
    EXPECT_EQ(lowerpath(u"@[`{\u00DF"), u"@[`{\u00DF");
}

TEST(FolderFilter, FoldersByPrefixAtASlashOtherEntriesByWholeComponents) {
    struct TCase {
        const char* entry;
        const char* path;
        bool filtered;
    };
    // clang-format off
    const TCase cases[] = {
        {"/tmp", "/tmp/x", true},
        {"/tmp", "/tmp", true},                       // the folder itself
        {"/tmp", "/tmp/a/b/c", true},
        {"/tmp", "/tmpx", false},                     // a longer name
        {"/tmp", "/usr/lib/tmpfiles.d/x", false},     // elsewhere in the path
        {"/tmp", "/var/tmp/x", false},                // only from the root
        {"/tmp/", "/tmp/x", true},                    // added with "&Add Folder": same filter
        {"/tmp/", "/tmpx", false},
        {"/var/log", "/var/log/syslog", true},
        {"/VAR/LOG", "/var/log/syslog", false},       // case-sensitive
        {"/VAR/LOG", "/var/logrotate.d/evil", false},
        {"/var/log", "/var/logrotate.d/evil", false},
        {"/", "/etc/passwd", true},                   // the root filters everything
        {"cache", "/home/ann/cache/x", true},
        {"cache", "/srv/cache", true},                // the last component
        {"cache", "/srv/cached/x", false},
        {"cache", "/srv/mycache/x", false},
        {"cache", "/srv/Cache/x", false},
        {"cache/", "/srv/cache/x", true},
        {".cache/thumbnails", "/home/ann/.cache/thumbnails/a.png", true},
        {".cache/thumbnails", "/root/.cache/thumbnails", true},
        {".cache/thumbnails", "/home/ann/.cache/thumbnailsx/a.png", false},
        {".cache/thumbnails", "/home/ann/x.cache/thumbnails/a.png", false},
        {".cache/thumbnails", "/home/ann/.cache/other/thumbnails", false},
        {"k\xC3\xA4se", "/x/k\xC3\xA4se/y", true},
        {"k\xC3\xA4se", "/x/K\xC3\x84SE/y", false},
        {"bad\xFF", "/x/bad\xFF/y", true},            // bytes, valid UTF-8 or not
    };
    // clang-format on
    for (const TCase& c : cases)
        EXPECT_EQ(TFolderFilter({c.entry}).folderfiltered(c.path), c.filtered) << c.entry << " " << c.path;

    // With several entries, a path is filtered when any one of them matches, rooted or bare.
    const TFolderFilter several({"/nothing", "cache", "/tmp"});
    EXPECT_TRUE(several.folderfiltered("/tmp/a"));
    EXPECT_TRUE(several.folderfiltered("/a/cache/b"));
    EXPECT_FALSE(several.folderfiltered("/a/b"));
    EXPECT_FALSE(TFolderFilter{}.folderfiltered("/x"));
    // Empty entries are dropped, so a filter built only from them counts as empty.
    EXPECT_TRUE(TFolderFilter({""}).empty()); // an empty entry filters nothing
    EXPECT_FALSE(TFolderFilter({""}).folderfiltered("/x"));
}

TEST(ObjectLabel, DriveAndFirstFolderThenTheName) {
    // Under root "/" the label keeps the first folder with its slash, and a file directly in the
    // root keeps its whole path.
    EXPECT_EQ(getfolder2l("/usr/lib/x86_64/libc.so", "/"), "/usr/");
    EXPECT_EQ(getfolder2l("/vmlinuz", "/"), "/vmlinuz");
    EXPECT_EQ(getfolder2l("/srv/data/a/b/c.txt", "/srv/data/"), "/srv/data/a/");
    EXPECT_EQ(getfolder2l("/srv/data/c.txt", "/srv/data/"), "/srv/data/c.txt");
    // A path outside the given root comes back whole.
    EXPECT_EQ(getfolder2l("/elsewhere/x", "/srv/data/"), "/elsewhere/x");

    // objectlabel adds "../" and the file name to getfolder2l's result: "/vmlinuz" + "../" +
    // "vmlinuz".
    EXPECT_EQ(objectlabel("/vmlinuz", "/"), "/vmlinuz../vmlinuz");
    // The name is shown the way displayname shows it, so the invalid byte becomes one replacement
    // character.
    EXPECT_EQ(objectlabel("/usr/share/doc/\xFF.txt", "/"), "/usr/../\xEF\xBF\xBD.txt");
}

} // namespace
