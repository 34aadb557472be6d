/*
 * Runs each stage body on its own thread while the main thread spins a local event loop. Workers
 * get a relay view whose calls are queued to a main-thread QObject, so the real view is only
 * touched on the main thread. Pause, Resume and Stop share a gate made of a mutex, a condition
 * variable and the paused and abort flags: the button handlers change it and notify, and each
 * worker waits on it in checkpoint(). startstage() must come before the timeleft() calls of a
 * stage, because it sets the start time and zeroes the counters the estimate reads.
 */
#include "operation/TOperationControl.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <cmath>

// A view whose calls are queued to the main thread, in order, never waiting for it.
class TOperationControl::TRelay : public TProgressView {
public:
    // Holds references only. Queued calls run on the thread the context object lives on.
    TRelay(QObject& context, TProgressView& target) : FContext(context), FTarget(target) {}

    void setCurrentOperation(const QString& text) override {
        post([text](TProgressView& v) { v.setCurrentOperation(text); });
    }
    void setStatus(const QString& text) override {
        post([text](TProgressView& v) { v.setStatus(text); });
    }
    void setTimeLeft(const QString& text) override {
        post([text](TProgressView& v) { v.setTimeLeft(text); });
    }
    void setObject(const QString& text) override {
        post([text](TProgressView& v) { v.setObject(text); });
    }
    void setProgressRange(int minimum, int maximum) override {
        post([=](TProgressView& v) { v.setProgressRange(minimum, maximum); });
    }
    void setProgress(int position) override {
        post([=](TProgressView& v) { v.setProgress(position); });
    }
    void setPanelVisible(bool visible) override {
        post([=](TProgressView& v) { v.setPanelVisible(visible); });
    }
    void setControls(bool pause, bool resume, bool stop) override {
        post([=](TProgressView& v) { v.setControls(pause, resume, stop); });
    }
    void setCommandsEnabled(bool snapshot, bool verify) override {
        post([=](TProgressView& v) { v.setCommandsEnabled(snapshot, verify); });
    }
    void setCopyProgress(const QString& title, qint64 done, qint64 total) override {
        post([=](TProgressView& v) { v.setCopyProgress(title, done, total); });
    }
    void clearAlert() override {
        post([](TProgressView& v) { v.clearAlert(); });
    }

private:
    // Wraps the call, the target pointer and the captured arguments in a lambda and posts it to
    // the context's event queue. A queued invoke returns at once, so a worker never blocks on a
    // main thread that is itself waiting in runandwait, and calls to the same receiver run in the
    // order they were posted.
    template <class F> void post(F&& call) {
        TProgressView* target = &FTarget;
        QMetaObject::invokeMethod(
            &FContext, [target, call = std::forward<F>(call)] { call(*target); }, Qt::QueuedConnection);
    }

    QObject& FContext;
    TProgressView& FTarget;
};

// An empty clock falls back to the wall clock, and tests pass their own to drive now(). The
// context object belongs to the constructing thread, which is the thread relayed calls reach.
TOperationControl::TOperationControl(TProgressView& view, TUserMessages& messages, TClock clock)
    : FView(view), FMessages(messages),
      FClock(clock ? std::move(clock) : TClock([] { return QDateTime::currentDateTime(); })),
      FMainThreadContext(std::make_unique<QObject>()),
      FRelay(std::make_unique<TRelay>(*FMainThreadContext, view)) {}

TOperationControl::~TOperationControl() = default;

TProgressView& TOperationControl::worker() {
    return *FRelay;
}

bool TOperationControl::runandwait(const std::function<void()>& body, bool stage, QString* failure) {
    // failed and error are written only by the worker. error is read only after thread->wait() has
    // returned, and that orders the write before the read.
    std::atomic<bool> failed{false};
    QString error; // written by the worker before it ends, read after it has
    QObject* context = FMainThreadContext.get();
    TUserMessages* messages = &FMessages;
    // Error dialogs are also queued to the main-thread context, so the worker never shows one
    // itself. The text is captured by value.
    auto report = [context, messages](QString text) {
        QMetaObject::invokeMethod(
            context,
            [messages, text] {
                messages->show({kApplicationTitle, text, {}, TMessageButtons::Ok, TMessageIcon::Error});
            },
            Qt::QueuedConnection);
    };
    // Either catch branch records the text, sets failed and queues the message. No exception
    // leaves the thread, so a failing stage ends only itself and the next runandwait starts fresh.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            body();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            failed = true;
            report(error);
        } catch (...) {
            error = QStringLiteral("An unexpected error ended the operation.");
            failed = true;
            report(error);
        }
    }));
    QEventLoop loop;
    // The quit is queued, so it arrives as an event for the loop. Even if the body finishes before
    // loop.exec() starts, the quit stays posted and ends the loop once it runs.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The count rises before the thread starts, so busy() is already true for the body and for
    // timers. With stage false the count is left alone.
    if (stage)
        ++FRunningStages;
    thread->start();
    loop.exec();
    // finished is emitted just before the thread ends. wait() makes sure it has ended before the
    // QThread is destroyed and error is read.
    thread->wait();
    if (stage)
        --FRunningStages;
    // Whatever the worker queued last reaches the view before the command goes on.
    QCoreApplication::sendPostedEvents(context);
    // The failure text is copied out only when the caller gave a place for it.
    if (failed && failure)
        *failure = error;
    return !failed;
}

void TOperationControl::pausebtnClick() {
    // The pause only takes hold while a stage runs. Outside one, only the buttons and the status
    // change.
    if (busy()) {
        std::lock_guard lock(FGateMutex);
        FPaused = true;
    }
    // The controls are pause, resume and stop: Pause is disabled, Resume and Stop are enabled.
    FView.setControls(false, true, true);
    FView.setStatus(QStringLiteral("Operation paused"));
}

void TOperationControl::resumebtnClick() {
    {
        std::lock_guard lock(FGateMutex);
        FPaused = false;
    }
    // The flag is changed under the mutex and the waiters are notified after it is released. Each
    // worker held in checkpoint re-checks the predicate and goes on.
    FGateChanged.notify_all();
    FView.setControls(true, false, true);
    FView.setStatus(QStringLiteral("Operation resumed"));
}

void TOperationControl::stopbtnClick() {
    {
        std::lock_guard lock(FGateMutex);
        // Clearing the pause as well lets held workers wake. Their predicate is then true through
        // abort, so checkpoint returns false.
        abort = true;
        FPaused = false;
    }
    FGateChanged.notify_all();
    FView.setPanelVisible(false);
    FView.setStatus(QStringLiteral("Operation aborted"));
}

bool TOperationControl::checkpoint() {
    std::unique_lock lock(FGateMutex);
    // The count changes only under the mutex, and wait releases the mutex only while the predicate
    // is false. So heldworkers() sees a worker counted only while it is actually blocked.
    ++FHeldWorkers;
    FGateChanged.wait(lock, [this] { return !FPaused || abort.load(); });
    --FHeldWorkers;
    return !abort.load();
}

bool TOperationControl::paused() const {
    std::lock_guard lock(FGateMutex);
    return FPaused;
}

int TOperationControl::heldworkers() const {
    std::lock_guard lock(FGateMutex);
    return FHeldWorkers;
}

void TOperationControl::resetForOperation() {
    std::lock_guard lock(FGateMutex);
    abort = false;
    FPaused = false;
}

void TOperationControl::startstage() {
    start = now();
    objects_scanned = 0;
    fpscount = 0;
    fpstotal = 0;
}

// Once more than 20 seconds have passed, each call adds one sample of objects per second since
// start and averages all samples. Earlier calls add nothing to the total but still count in
// fpscount, which pulls the average down. Example: calls at 5, 10, 20 and then 30 s with 3000
// objects give 3000/30 = 100, so a total of 100 over 4 samples is an average of 25.
QString TOperationControl::timeleft(std::int32_t count, int part) {
    try {
        const std::int64_t e = start.secsTo(now());
        std::int64_t average = 0;
        if (e > 20) {
            fpstotal += static_cast<std::int32_t>(objects_scanned / e);
            ++fpscount;
            average = fpstotal / fpscount;
        } else {
            ++fpscount;
        }
        const QString head = QLatin1Char('(') + QString::number(part) + QStringLiteral("/3) ");
        // An average of 0 (no late sample yet, or fewer than one object per second) would divide
        // by zero, so the text says Calculating instead.
        if (average > 0)
            return head + SecondsAsString((count - objects_scanned) / average);
        return head + QStringLiteral("Calculating...");
    } catch (...) {
        return QStringLiteral("error");
    }
}

QString fillzero(std::uint16_t n) {
    return n < 10 ? QLatin1Char('0') + QString::number(n) : QString::number(n);
}

namespace {

QString piece(std::int64_t n, const char* one, const char* many) {
    // Exactly 1 takes the singular text, which carries its own 01. Any other count, 0 included, is
    // zero-filled and takes the plural word.
    return n == 1 ? QString::fromLatin1(one)
                  : fillzero(static_cast<std::uint16_t>(n)) + QLatin1Char(' ') + QString::fromLatin1(many);
}

} // namespace

QString DurationAsString(double d) {
    // NaN, infinities and magnitudes above 1e9 days give the empty text. The sign is dropped, so a
    // negative difference reads as the same duration.
    if (!std::isfinite(d) || std::fabs(d) > 1e9)
        return {};
    // Rounds to whole milliseconds, then splits into days and seconds of the day. Example: 3725 s
    // is 3725000 ms, which is 0 days and 3725 s, giving 01 hour, 02 minutes and 05 seconds.
    const auto ms = static_cast<std::int64_t>(std::llround(std::fabs(d) * 86400000.0));
    const std::int64_t days = ms / 86400000;
    const std::int64_t secondsOfDay = (ms % 86400000) / 1000;
    QString text;
    if (days == 1)
        text = QStringLiteral("1 day, ");
    else if (days > 1)
        text = QString::number(days) + QStringLiteral(" days, ");
    return text + piece(secondsOfDay / 3600, "01 hour, ", "hours, ") +
           piece(secondsOfDay / 60 % 60, "01 minute and ", "minutes and ") +
           piece(secondsOfDay % 60, "01 second", "seconds");
}

QString SecondsAsString(std::int64_t seconds) {
    return DurationAsString(static_cast<double>(seconds) / 86400.0);
}
