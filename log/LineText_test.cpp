/*
 * Checks escapecontrols against raw-string expectations: CR, LF and terminal sequences become
 * visible escapes, while backslashes, non-ASCII text and the empty string pass unchanged.
 */
#include "log/LineText.h"

#include <gtest/gtest.h>

TEST(LineText, ControlCharactersAreEscapedAndEverythingElseIsKept) {
    const struct {
        QString text;
        const char* escaped;
    } cases[] = {
        {"x\r\n[2026-01-01 00:00:00] New Snapshot: Create completed",
         R"(x\r\n[2026-01-01 00:00:00] New Snapshot: Create completed)"},
        {"\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\x07)"},
        {QString::fromLatin1("a\0b", 3), R"(a\x00b)"},
        {"tab\there\x7f", R"(tab\x09here\x7f)"},
        {QString::fromUtf16(u"next\u0085line\u009b"), R"(next\x85line\x9b)"}, // C1 controls, CSI among them
        {R"(C:\dir\n is text: kept)", R"(C:\dir\n is text: kept)"},
        {QString::fromUtf16(u"Größe ✓"), "Gr\xC3\xB6\xC3\x9F"
                                         "e \xE2\x9C\x93"},
        {"", ""},
    };
    // toStdString yields UTF-8, so the non-ASCII case compares against its UTF-8 bytes.
    for (const auto& c : cases)
        EXPECT_EQ(escapecontrols(c.text).toStdString(), c.escaped) << c.escaped;
}
