// Ctrl-C (SIGINT) and SIGTERM as the Stop button: while this object lives the two signals are
// blocked and read from a signalfd on the main thread's event loop, so a running stage ends at
// its next object and the command finishes its stopped path (no half-written state). Threads
// started meanwhile inherit the blocked mask, so only the main thread ever sees the signals.
// Outside an event loop (no operation running) a signal waits until the next one runs, or until
// this object is destroyed, which restores the old mask.
#pragma once

#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>

class TStopSignals {
public:
    explicit TStopSignals(std::function<void(int signal)> onSignal);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;
    // The last signal received, 0 when none.
    int received() const { return FReceived; }
    // Blocks the two signals in the calling thread (and so in the threads it starts later), for
    // a program that starts threads before it can make a TStopSignals.
    static void blockInThisThread();

private:
    std::function<void(int)> FOnSignal;
    sigset_t FOldMask{};
    int FFd = -1;
    int FReceived = 0;
    std::unique_ptr<QSocketNotifier> FNotifier;
};
