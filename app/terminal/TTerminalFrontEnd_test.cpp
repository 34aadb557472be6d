/*
 * Tests the terminal front end by writing to temporary files and reading them back. Messages are
 * checked for unattended answers, typed answers and rich-text removal. Progress is checked for the
 * printed-once behaviour off a terminal and the in-place redraw on one, with inPlace forced either
 * way. A last test feeds a name full of control sequences through both classes to show they are
 * escaped.
 */
#include "app/terminal/TTerminalFrontEnd.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Flushes, then rewinds so the whole file is read from its start as UTF-8, whatever was written.
QString captured(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    QByteArray bytes;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
        bytes.append(buf, static_cast<qsizetype>(n));
    return QString::fromUtf8(bytes);
}

} // namespace

TEST(TerminalMessages, QuestionsWithNoOneToAskTakeTheUnattendedAnswer) {
    std::FILE* out = std::tmpfile();
    std::FILE* in = std::tmpfile();
    TTerminalMessages m(out, in);
    // A temporary file is never a terminal, so interactive starts false anyway; it is set
    // explicitly to pin the case under test.
    m.interactive = false;
    EXPECT_EQ(m.show({"Database Version", "Out of date.", "It must be updated.\r\n\r\nContinue?",
                      TMessageButtons::YesNo, TMessageIcon::Warning}),
              TMessageResult::No);
    m.unattendedAnswer = TMessageResult::Yes;
    EXPECT_EQ(m.show({"T", "I", {}, TMessageButtons::YesNo, TMessageIcon::Question}), TMessageResult::Yes);
    // The content's CRLFs appear as plain "\n", and each unattended answer adds its own note line.
    EXPECT_EQ(captured(out),
              "Database Version: Out of date.\nIt must be updated.\n\nContinue?\n(no one to ask: answered "
              "No)\nT: I\n(no one to ask: answered Yes)\n");
    std::fclose(out);
    std::fclose(in);
}

TEST(TerminalMessages, AQuestionOnATerminalReadsTheAnswer) {
    std::FILE* out = std::tmpfile();
    std::FILE* in = std::tmpfile();
    // Three answers for three questions: "maybe" is rejected and the prompt repeats, "YES" counts
    // as yes, and "n" answers the second question.
    std::fputs("maybe\nYES\nn\n", in);
    std::rewind(in);
    TTerminalMessages m(out, in);
    m.interactive = true;
    EXPECT_EQ(m.show({"T", "Sure?", {}, TMessageButtons::YesNo, TMessageIcon::Question}),
              TMessageResult::Yes);
    EXPECT_EQ(m.show({"T", "Sure?", {}, TMessageButtons::YesNo, TMessageIcon::Question}), TMessageResult::No);
    // The input is used up here, so end of file answers No.
    EXPECT_EQ(m.show({"T", "Sure?", {}, TMessageButtons::YesNo, TMessageIcon::Question}),
              TMessageResult::No); // EOF
    std::fclose(out);
    std::fclose(in);
}

TEST(TerminalMessages, RichContentBecomesPlainText) {
    EXPECT_EQ(plainText("Get it <a href=\"http://x.invalid/d\">here</a>.<br>A &amp; B &lt;c&gt;"),
              "Get it here (http://x.invalid/d).\nA & B <c>");
}

TEST(TerminalProgress, OffATerminalOnlyStatusChangesArePrinted) {
    std::FILE* out = std::tmpfile();
    {
        TTerminalProgress p(out);
        // With inPlace false, setObject and setProgress print nothing, and the repeated status is
        // not printed again.
        p.inPlace = false;
        p.setPanelVisible(true);
        p.setStatus("Collecting file data...");
        p.setObject("/usr/");
        p.setProgress(50);
        p.setStatus("Collecting file data...");
        p.setStatus("Operation aborted");
    }
    // The destructor adds no newline because no in-place line was ever opened.
    EXPECT_EQ(captured(out), "Collecting file data...\nOperation aborted\n");
    std::fclose(out);
}

TEST(TerminalProgress, OnATerminalOneLineIsRedrawnInPlace) {
    std::FILE* out = std::tmpfile();
    {
        TTerminalProgress p(out);
        p.inPlace = true;
        p.setPanelVisible(true);
        p.setProgressRange(0, 100);
        p.setStatus("Verifying file data...");
        p.setObject("/etc/");
        p.setTimeLeft("(1/3) Calculating...");
        p.setProgress(42);
        p.setPanelVisible(false);
    }
    const QString text = captured(out);
    // Each setter redraws, so only the last redraw is checked, closed by the newline from hiding
    // the panel.
    EXPECT_TRUE(text.endsWith("\r\033[KVerifying file data... 42% (1/3) Calculating... /etc/\n"))
        << text.toStdString();
    // Every redraw reuses one line, so the only newline comes from finishLine.
    EXPECT_EQ(text.count('\n'), 1);
}

// A name holding terminal sequences or line breaks reaches the terminal escaped: the only ESC
// and CR written are the line's own redraw, and a message keeps its own line breaks only.
TEST(TerminalProgress, ControlCharactersInNamesAreShownEscaped) {
    std::FILE* out = std::tmpfile();
    // The name holds an OSC title sequence, a clear-screen code, CR LF and the C1 control U+009B.
    const QString name = QString::fromUtf8("/tmp/\x1b]0;owned\x07\x1b[2J\r\nforged\u009b");
    {
        TTerminalProgress p(out);
        p.inPlace = true;
        p.setPanelVisible(true);
        p.setStatus("Verifying file data...");
        p.setObject(name);
        p.setPanelVisible(false);
    }
    const QString text = captured(out);
    // Two spaces follow "0%" because the time left is empty.
    EXPECT_TRUE(text.endsWith("\r\033[KVerifying file data... 0%  "
                              "/tmp/\\x1b]0;owned\\x07\\x1b[2J\\r\\nforged\\x9b\n"))
        << text.toStdString();
    // Two ESC bytes, one from each redraw made by setStatus and setObject; the name's own ESCs are
    // escaped.
    EXPECT_EQ(text.count('\033'), 2); // the two redraws' own "erase line"
    EXPECT_EQ(text.count('\n'), 1);
    std::fclose(out);

    out = std::tmpfile();
    TTerminalMessages m(out, stdin);
    m.show({"Error", "Cannot read " + name, "two\nlines", TMessageButtons::Ok, TMessageIcon::Error});
    // A message keeps line breaks: the LF inside the name stays raw while its CR is shown as "\r".
    EXPECT_EQ(captured(out),
              "Error: Cannot read /tmp/\\x1b]0;owned\\x07\\x1b[2J\\r\nforged\\x9b\ntwo\nlines\n");
    std::fclose(out);
}
