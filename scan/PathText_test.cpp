#include "scan/PathText.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayName, KeepsValidUtf8AndReplacesEachInvalidByte) {
    struct TCase {
        std::string bytes;
        std::string shown;
    };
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
    for (const TCase& c : cases)
        EXPECT_EQ(displayname(c.bytes), c.shown) << c.shown;
}

TEST(HtmlEscape, EscapesTheFiveCharactersOnly) {
    EXPECT_EQ(htmlescape("/x/<script>alert('&\"')</script>"),
              "/x/&lt;script&gt;alert(&#39;&amp;&quot;&#39;)&lt;/script&gt;");
    EXPECT_EQ(htmlescape("/\xC3\xA4 b;c#%/"), "/\xC3\xA4 b;c#%/");
    EXPECT_EQ(htmlescape("&amp;"), "&amp;amp;");
}

TEST(LowerPath, RaisesOnlyAsciiCapitalsAndThreeUmlauts) {
    EXPECT_EQ(lowerpath(u"C:\\Windows\\\u00C4\u00D6\u00DC\u00C5\u0391.DLL"),
              u"c:\\windows\\\u00E4\u00F6\u00FC\u00C5\u0391.dll");
    EXPECT_EQ(lowerpath(u"@[`{\u00DF"), u"@[`{\u00DF");
}

TEST(FolderFilter, MatchesAnywhereWithoutRegardToCase) {
    const TFolderFilter filter({"/temp", "/Caf\xC3\x89/", "\xCE\x91"});
    struct TCase {
        const char* path;
        bool filtered;
    };
    // clang-format off
    const TCase cases[] = {
        {"/x/temp/a", true},
        {"/x/temperature/b", true},        // part of a longer name matches too
        {"/X/TEMP/a", true},
        {"/x/tmp/temp", true},             // at the end, as a file name
        {"/x/tem/p", false},
        {"/caf\xC3\xA9/menu", true},       // U+00C9 folds to U+00E9
        {"/CAF\xC3\x89/menu", true},
        {"/x/\xCE\xB1", false},            // Greek: compared exactly
        {"/x/\xCE\x91", true},
        {"/x\xFF/temp\xFE", true},          // invalid bytes around a match
    };
    // clang-format on
    for (const TCase& c : cases)
        EXPECT_EQ(filter.folderfiltered(c.path), c.filtered) << c.path;

    // U+00D7 (multiplication sign) and U+00F7 are no letter pair.
    EXPECT_FALSE(TFolderFilter({"\xC3\x97"}).folderfiltered("/\xC3\xB7"));
    // An invalid byte matches only itself, never a character.
    EXPECT_TRUE(TFolderFilter({"\xE9"}).folderfiltered("/caf\xE9"));
    EXPECT_FALSE(TFolderFilter({"\xE9"}).folderfiltered("/caf\xC3\xA9"));
    EXPECT_FALSE(TFolderFilter{}.folderfiltered("/x"));
    EXPECT_FALSE(TFolderFilter({""}).folderfiltered("/x")); // an empty entry filters nothing
}

TEST(ObjectLabel, DriveAndFirstFolderThenTheName) {
    EXPECT_EQ(getfolder2l("/usr/lib/x86_64/libc.so", "/"), "/usr/");
    EXPECT_EQ(getfolder2l("/vmlinuz", "/"), "/vmlinuz");
    EXPECT_EQ(getfolder2l("/srv/data/a/b/c.txt", "/srv/data/"), "/srv/data/a/");
    EXPECT_EQ(getfolder2l("/srv/data/c.txt", "/srv/data/"), "/srv/data/c.txt");
    EXPECT_EQ(getfolder2l("/elsewhere/x", "/srv/data/"), "/elsewhere/x");

    EXPECT_EQ(objectlabel("/vmlinuz", "/"), "/vmlinuz../vmlinuz");
    EXPECT_EQ(objectlabel("/usr/share/doc/\xFF.txt", "/"), "/usr/../\xEF\xBF\xBD.txt");
}

} // namespace
