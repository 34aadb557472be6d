// The seam through which the core shows an operation's progress: the current-operation label,
// the operation panel (status, time left, current object, progress bar, Pause/Resume/Stop) and
// the two command buttons. Each front end implements it; calls come on the main thread only
// (worker threads reach it through TOperationControl::worker(), which queues their calls).
#pragma once

#include <QString>

class TProgressView {
public:
    virtual ~TProgressView() = default;

    virtual void setCurrentOperation(const QString& text) = 0; // "Creating New Snapshot" ...
    virtual void setStatus(const QString& text) = 0;           // the panel's "Status:"
    virtual void setTimeLeft(const QString& text) = 0;         // the panel's "Complete:"
    virtual void setObject(const QString& text) = 0;           // drive, folder, hive or key
    virtual void setProgressRange(int minimum, int maximum) = 0;
    virtual void setProgress(int position) = 0;
    virtual void setPanelVisible(bool visible) = 0;
    // Which of Pause, Resume and Stop are shown.
    virtual void setControls(bool pause, bool resume, bool stop) = 0;
    // "&Create New Snapshot" and "&Verify System".
    virtual void setCommandsEnabled(bool snapshot, bool verify) = 0;
    // A file copy under way, in a small progress window with that title; done == total ends it.
    virtual void setCopyProgress(const QString& title, qint64 done, qint64 total) = 0;
    // An operation begins: the alert line is cleared and its three images hidden (the status
    // panel is shown again from the core's status once the operation has ended).
    virtual void clearAlert() {}
};
