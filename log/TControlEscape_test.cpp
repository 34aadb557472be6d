#include "log/TControlEscape.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Every control character is escaped, nothing else: terminal sequences, forged lines, C1 CSI,
// DEL; backslashes and other characters stay; line breaks stay only when asked.
TEST(ControlEscape, EscapesEveryControlCharacterAndNothingElse) {
    const std::pair<QString, QString> cases[] = {
        {u"/tmp/\x1b]0;owned\a.txt"_s, u"/tmp/\\x1b]0;owned\\x07.txt"_s},
        {u"\x1b[2J"_s, u"\\x1b[2J"_s},
        {u"a\r\nb\tc"_s, u"a\\r\\nb\\tc"_s},
        {u"x\r\n[2026-01-01 00:00:00] New Snapshot: Create completed"_s,
         u"x\\r\\n[2026-01-01 00:00:00] New Snapshot: Create completed"_s},
        {u"nul\0here"_s, u"nul\\x00here"_s},
        {u"del\x7f c1\u009b31m"_s, u"del\\x7f c1\\x9b31m"_s},
        {u"HKEY_CURRENT_USER\\Software\\caf\u00e9 \u65e5\u672c"_s,
         u"HKEY_CURRENT_USER\\Software\\caf\u00e9 \u65e5\u672c"_s},
        {QString(), QString()},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(escapeControls(raw), shown) << raw.toStdString();
    EXPECT_EQ(escapeControls(u"two\nlines\x1b[K\r"_s, TLineBreaks::Keep), u"two\nlines\\x1b[K\\r"_s);
}
