// Running an operation's stages on worker threads, and the user's control over them.
//
// Run and wait (runandwait): the stage body runs on a thread of its own; the calling (main)
// thread runs a local event loop until the body has returned, so a window stays responsive and
// Pause, Resume and Stop can be pressed. An exception escaping the body ends that stage only: it
// is shown through the message seam on the main thread and runandwait returns false.
//
// Pause, Resume, Stop act through a gate the stage loops pass before each object (checkpoint):
// while paused the gate holds every worker, so no object is processed between Pause and Resume;
// Stop sets abort and opens the gate, so each worker leaves at its next checkpoint.
//
// Progress: a worker never calls the view itself. worker() gives a view whose calls are queued
// to the main thread and never wait for it (the main thread may itself be waiting in
// runandwait); their order is kept.
//
// Busy rule: an operation is in progress while a stage runs (runandwait with stage = true); the
// emptying step before a snapshot is not a stage.
//
// Threads: the commands and the button handlers run on the main thread; checkpoint(), abort and
// worker() may be used from any thread. The counters are written by the running worker and read
// by the commands after it has ended.
#pragma once

#include "base/TProgressView.h"
#include "base/TUserMessages.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TOperationControl {
public:
    using TClock = std::function<QDateTime()>;

    TOperationControl(TProgressView& view, TUserMessages& messages, TClock clock = {});
    ~TOperationControl();
    TOperationControl(const TOperationControl&) = delete;
    TOperationControl& operator=(const TOperationControl&) = delete;

    // The view for worker threads (calls queued to the main thread).
    TProgressView& worker();
    // The view itself, for the main thread.
    TProgressView& view() { return FView; }
    TUserMessages& messages() { return FMessages; }

    // Runs body on a new thread and waits for it with a local event loop. False when the body
    // raised an error (already shown to the user); its text then goes into failure when given.
    bool runandwait(const std::function<void()>& body, bool stage = true, QString* failure = nullptr);
    bool busy() const { return FRunningStages.load() > 0; }

    void pausebtnClick();
    void resumebtnClick();
    void stopbtnClick();

    // Called by a stage loop before each object: holds while paused; false once Stop was asked.
    bool checkpoint();
    bool paused() const;
    // The workers the pause holds in checkpoint() now: a Pause has taken hold of a stage once
    // each of its workers is held.
    int heldworkers() const;
    // Clears abort and the pause for a new operation.
    void resetForOperation();

    std::atomic<bool> abort{false};

    // Progress counters and times of the running operation.
    std::int32_t objectcount = 0;
    std::int32_t gobjectcount = 0;
    std::int32_t objects_scanned = 0;
    std::int32_t fpscount = 0;
    std::int32_t fpstotal = 0;
    QDateTime start;
    QDateTime gstart;

    QDateTime now() const { return FClock(); }
    // Starts the time estimate of a stage: start := now, objects_scanned and the samples := 0.
    void startstage();
    // The estimate of the current stage's time left ("(1/3) Calculating...", "(1/3) 00 hours, ...").
    QString timeleft(std::int32_t count, int part);

private:
    class TRelay;

    TProgressView& FView;
    TUserMessages& FMessages;
    const TClock FClock;
    std::unique_ptr<QObject> FMainThreadContext; // lives on the main thread; worker calls land here
    std::unique_ptr<TRelay> FRelay;
    std::atomic<int> FRunningStages{0};
    mutable std::mutex FGateMutex;
    std::condition_variable FGateChanged;
    bool FPaused = false; // GUARDED_BY(FGateMutex)
    int FHeldWorkers = 0; // GUARDED_BY(FGateMutex)
};

// "00 hours, 04 minutes and 07 seconds"; durations of a day or more begin with "1 day, " or
// "N days, ". d is a date-time difference in days; an undecodable value gives the empty text.
QString DurationAsString(double d);
QString SecondsAsString(std::int64_t seconds);
// "07", "12".
QString fillzero(std::uint16_t n);
