/*
 * Implements the terminal's messages and progress line on stdio streams. Messages print the title,
 * the instruction and the content as plain text, then answer questions from the input stream or
 * with the unattended answer. Progress keeps the latest status, object, time left and range, and
 * redraws one line with carriage return and erase-line codes. FLineOpen records whether that line
 * still needs a closing newline.
 */
#include "app/terminal/TTerminalFrontEnd.h"

#include "log/TControlEscape.h"

#include <QRegularExpression>

#include <unistd.h>

QString plainText(const QString& richText) {
    QString text = richText;
    static const QRegularExpression link(QStringLiteral("<a\\s+[^>]*href=\"([^\"]*)\"[^>]*>(.*?)</a>"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The link's text comes first and its address follows in brackets: <a href="u">here</a>
    // becomes "here (u)".
    text.replace(link, QStringLiteral("\\2 (\\1)"));
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>"),
                                       QRegularExpression::CaseInsensitiveOption);
    text.replace(br, QStringLiteral("\n"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Removes every remaining tag once links and line breaks have already been turned into text.
    text.remove(tag);
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // &amp; is decoded last, so "&amp;lt;" ends as the literal "&lt;" and not as "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // CRLF in content becomes a plain line break, which the test output shows as "\n\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// Questions are asked only when the input stream is a terminal; callers and tests may overwrite
// interactive afterwards.
TTerminalMessages::TTerminalMessages(std::FILE* out, std::FILE* in)
    : interactive(::isatty(::fileno(in)) != 0), FOut(out), FIn(in) {}

TMessageResult TTerminalMessages::show(const TMessage& message) {
    std::fprintf(FOut, "%s: %s\n", qPrintable(escapeControls(message.title, TLineBreaks::Keep)),
                 qPrintable(escapeControls(message.instruction, TLineBreaks::Keep)));
    if (!message.content.isEmpty())
        std::fprintf(FOut, "%s\n", qPrintable(escapeControls(plainText(message.content), TLineBreaks::Keep)));
    // An Ok-only message never reads input and always answers Ok.
    if (message.buttons == TMessageButtons::Ok) {
        std::fflush(FOut);
        return TMessageResult::Ok;
    }
    if (!interactive) {
        std::fprintf(FOut, "(no one to ask: answered %s)\n",
                     unattendedAnswer == TMessageResult::Yes ? "Yes" : "No");
        std::fflush(FOut);
        return unattendedAnswer;
    }
    for (;;) {
        std::fprintf(FOut, "[y/n] ");
        std::fflush(FOut);
        char line[64];
        // End of input or a read error answers No, so a closed stdin never consents.
        if (!std::fgets(line, sizeof line, FIn))
            return TMessageResult::No;
        // The answer is trimmed and lower-cased, so "YES" counts; anything else, such as "maybe",
        // asks again.
        const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
        if (answer == QLatin1String("y") || answer == QLatin1String("yes"))
            return TMessageResult::Yes;
        if (answer == QLatin1String("n") || answer == QLatin1String("no"))
            return TMessageResult::No;
    }
}

TTerminalProgress::TTerminalProgress(std::FILE* out) : inPlace(::isatty(::fileno(out)) != 0), FOut(out) {}

TTerminalProgress::~TTerminalProgress() {
    finishLine();
}

void TTerminalProgress::setCurrentOperation(const QString&) {}

void TTerminalProgress::setStatus(const QString& text) {
    const bool changed = text != FStatus;
    FStatus = text;
    // Off a terminal the line is printed only when the status is new and non-empty; redraw then
    // returns at once because inPlace is false.
    if (!inPlace && changed && !text.isEmpty()) {
        std::fprintf(FOut, "%s\n", qPrintable(escapeControls(text)));
        std::fflush(FOut);
    }
    redraw();
}

void TTerminalProgress::setTimeLeft(const QString& text) {
    FTimeLeft = text;
    redraw();
}

void TTerminalProgress::setObject(const QString& text) {
    FObject = text;
    redraw();
}

void TTerminalProgress::setProgressRange(int minimum, int maximum) {
    FMinimum = minimum;
    FMaximum = maximum;
}

void TTerminalProgress::setProgress(int position) {
    FPosition = position;
    redraw();
}

void TTerminalProgress::setPanelVisible(bool visible) {
    FVisible = visible;
    if (!visible)
        finishLine();
}

void TTerminalProgress::setCopyProgress(const QString& title, qint64 done, qint64 total) {
    if (!inPlace)
        return;
    std::fprintf(FOut, "\r\033[K%s: %lld%%", qPrintable(escapeControls(title)),
                 total > 0 ? done * 100 / total : 100);
    FLineOpen = true;
    // A finished copy closes its line, so the next output starts on a fresh one.
    if (done >= total)
        finishLine();
    std::fflush(FOut);
}

void TTerminalProgress::redraw() {
    if (!inPlace || !FVisible)
        return;
    const int span = FMaximum - FMinimum;
    // The position is taken relative to the range: minimum 0, maximum 200 and position 50 give
    // 25%; an empty or inverted range shows 0%.
    const int percent = span > 0 ? (FPosition - FMinimum) * 100 / span : 0;
    // The object is a file or key name, which may hold anything: it is shown escaped, never raw.
    QString line =
        escapeControls(QStringLiteral("%1 %2% %3 %4").arg(FStatus).arg(percent).arg(FTimeLeft, FObject));
    // Caps the line at 160 characters: 157 kept plus "...".
    if (line.size() > 160)
        line = line.left(157) + QStringLiteral("...");
    std::fprintf(FOut, "\r\033[K%s", qPrintable(line));
    std::fflush(FOut);
    FLineOpen = true;
}

void TTerminalProgress::finishLine() {
    // Prints the newline only if a redraw or copy line is still open, so repeated calls add
    // nothing.
    if (FLineOpen) {
        std::fprintf(FOut, "\n");
        std::fflush(FOut);
        FLineOpen = false;
    }
}
