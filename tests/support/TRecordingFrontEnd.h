// Front ends that record what the core shows, for tests: every message (answered from a queue of
// answers, else by a default) and every progress call, as text lines in order.
#pragma once

#include "base/TProgressView.h"
#include "base/TUserMessages.h"

#include <QStringList>

#include <deque>
#include <vector>

class TRecordingMessages : public TUserMessages {
public:
    std::vector<TMessage> shown;
    std::deque<TMessageResult> answers;
    TMessageResult defaultAnswer = TMessageResult::No;

    TMessageResult show(const TMessage& message) override {
        shown.push_back(message);
        if (message.buttons == TMessageButtons::Ok)
            return TMessageResult::Ok;
        if (answers.empty())
            return defaultAnswer;
        const TMessageResult r = answers.front();
        answers.pop_front();
        return r;
    }
};

class TRecordingProgress : public TProgressView {
public:
    QStringList calls;

    void setCurrentOperation(const QString& t) override { calls << "operation " + t; }
    void setStatus(const QString& t) override { calls << "status " + t; }
    void setTimeLeft(const QString& t) override { calls << "timeleft " + t; }
    void setObject(const QString& t) override { calls << "object " + t; }
    void setProgressRange(int a, int b) override { calls << QString("range %1 %2").arg(a).arg(b); }
    void setProgress(int p) override { calls << QString("progress %1").arg(p); }
    void setPanelVisible(bool v) override { calls << QString("panel %1").arg(v ? "shown" : "hidden"); }
    void setControls(bool p, bool r, bool s) override {
        calls << QString("controls %1%2%3").arg(p).arg(r).arg(s);
    }
    void setCommandsEnabled(bool s, bool v) override { calls << QString("commands %1%2").arg(s).arg(v); }
    void setCopyProgress(const QString& title, qint64 done, qint64 total) override {
        if (done == total) // the last call of a copy; the steps between depend on its size
            calls << QString("copy %1 %2").arg(title).arg(total);
    }
    void clearAlert() override { calls << "alert cleared"; }
};
