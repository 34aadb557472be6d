// The terminal front end: messages on stderr, and the operation panel as one line on stderr.
//
// Messages: "title: instruction", then the content with its markup removed. A Yes/No question is
// asked on the terminal when stdin is one; otherwise (a scheduled or scripted run) it takes the
// unattended answer, No unless the caller says otherwise, so nothing is ever reset without a
// person's consent.
//
// Progress: status, object, time left and percentage as one line, redrawn in place when stderr
// is a terminal; elsewhere a line is printed only when the status text changes.
//
// Names reach the terminal escaped (TControlEscape.h): a control character in a file or key name
// is shown as "\x1b", "\r", "\n" and never acts on the terminal. A message keeps its own line
// breaks.
#pragma once

#include "base/TProgressView.h"
#include "base/TUserMessages.h"

#include <QString>

#include <cstdio>

class TTerminalMessages : public TUserMessages {
public:
    explicit TTerminalMessages(std::FILE* out = stderr, std::FILE* in = stdin);
    TMessageResult show(const TMessage& message) override;
    TMessageResult unattendedAnswer = TMessageResult::No;
    // Whether questions are asked (stdin is a terminal), unless set otherwise.
    bool interactive;

private:
    std::FILE* FOut;
    std::FILE* FIn;
};

class TTerminalProgress : public TProgressView {
public:
    explicit TTerminalProgress(std::FILE* out = stderr);
    ~TTerminalProgress() override;

    void setCurrentOperation(const QString& text) override;
    void setStatus(const QString& text) override;
    void setTimeLeft(const QString& text) override;
    void setObject(const QString& text) override;
    void setProgressRange(int minimum, int maximum) override;
    void setProgress(int position) override;
    void setPanelVisible(bool visible) override;
    void setControls(bool, bool, bool) override {}
    void setCommandsEnabled(bool, bool) override {}
    void setCopyProgress(const QString& title, qint64 done, qint64 total) override;

    // Ends the line being redrawn, so the next output starts on a line of its own.
    void finishLine();
    bool inPlace; // stderr is a terminal

private:
    void redraw();

    std::FILE* FOut;
    QString FStatus, FObject, FTimeLeft;
    int FMinimum = 0, FMaximum = 100, FPosition = 0;
    bool FVisible = false;
    bool FLineOpen = false;
};

// The markup of a message's rich-text content removed: tags dropped, links kept as their
// address in brackets, the common entities decoded.
QString plainText(const QString& richText);
