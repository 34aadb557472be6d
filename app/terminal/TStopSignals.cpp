/*
 * Blocks SIGINT and SIGTERM and reads them from a signalfd watched by a QSocketNotifier, so the
 * callback runs on the event loop instead of in a signal handler. The destructor undoes these
 * steps in reverse order and restores the mask saved by the constructor.
 */
#include "app/terminal/TStopSignals.h"

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t stopSignalSet() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    return mask;
}

} // namespace

void TStopSignals::blockInThisThread() {
    const sigset_t mask = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

TStopSignals::TStopSignals(std::function<void(int)> onSignal) : FOnSignal(std::move(onSignal)) {
    const sigset_t mask = stopSignalSet();
    // The signals must be blocked before the signalfd can read them; otherwise their default
    // action ends the process. The previous mask is saved for the destructor.
    pthread_sigmask(SIG_BLOCK, &mask, &FOldMask);
    FFd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without a descriptor the signals stay blocked until destruction, and no callback runs.
    if (FFd < 0)
        return;
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        signalfd_siginfo info{};
        // The descriptor is non-blocking, so this loop drains every queued signal and stops once
        // none is left; received keeps the last one.
        while (::read(FFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            FReceived = static_cast<int>(info.ssi_signo);
            if (FOnSignal)
                FOnSignal(FReceived);
        }
    });
}

TStopSignals::~TStopSignals() {
    // The notifier is dropped before the descriptor it watches is closed.
    FNotifier.reset();
    if (FFd >= 0)
        ::close(FFd);
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}
