/*
 * Tests the duration texts, the time-left estimate under a fixed clock, and runandwait and the
 * Pause gate with real threads driven from the main thread's event loop. A recording view and
 * recording messages capture what the control shows. The Pause tests press the buttons from timers
 * and wait on observed states, not on elapsed time.
 */
#include "operation/TOperationControl.h"
#include "tests/support/TRecordingFrontEnd.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

// Covers singular and plural pieces, zero, the last second of a day, and one and two whole days.
TEST(Duration, TextsOfThePiecesAndWholeDays) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {3725, "01 hour, 02 minutes and 05 seconds"},
        {0, "00 hours, 00 minutes and 00 seconds"},
        {247, "00 hours, 04 minutes and 07 seconds"},
        {3661, "01 hour, 01 minute and 01 second"},
        {86399, "23 hours, 59 minutes and 59 seconds"},
        {86400 + 3600, "1 day, 01 hour, 00 minutes and 00 seconds"},
        {2 * 86400 + 3661, "2 days, 01 hour, 01 minute and 01 second"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecondsAsString(c.seconds), c.text) << c.seconds;
    // A negative difference reads as its magnitude, and NaN gives the empty text.
    EXPECT_EQ(DurationAsString(-247.0 / 86400), "00 hours, 04 minutes and 07 seconds");
    EXPECT_EQ(DurationAsString(std::nan("")), "");
    EXPECT_EQ(fillzero(7), "07");
    EXPECT_EQ(fillzero(10), "10");
}

TEST(TimeLeft, EarlySamplesPullTheAverageDown) {
    TRecordingProgress view;
    TRecordingMessages messages;
    const QDateTime t0(QDate(2026, 1, 1), QTime(10, 0, 0));
    QDateTime now = t0;
    // The clock returns the local now, so each assignment to it moves the control's time.
    TOperationControl ops(view, messages, [&] { return now; });
    ops.startstage();
    for (int s : {5, 10, 20}) { // e of 20 is not above 20: still an early sample
        // Before 21 seconds, objects_scanned has no effect; each call only raises fpscount.
        now = t0.addSecs(s);
        ops.objects_scanned = s * 100;
        EXPECT_EQ(ops.timeleft(100000, 1), "(1/3) Calculating...");
    }
    // At 30 s, 3000/30 = 100 goes into fpstotal with fpscount at 4, so the average is 25. The
    // 25*3725 objects left then take 3725 s.
    now = t0.addSecs(30);
    ops.objects_scanned = 3000;
    EXPECT_EQ(ops.timeleft(3000 + 25 * 3725, 1), "(1/3) 01 hour, 02 minutes and 05 seconds"); // average 25
    // At 40 s, 4000/40 = 100 makes a total of 200 over 5 samples, an average of 40. The 400
    // objects left take 10 s.
    now = t0.addSecs(40);
    ops.objects_scanned = 4000;
    EXPECT_EQ(ops.timeleft(4000 + 40 * 10, 2), "(2/3) 00 hours, 00 minutes and 10 seconds"); // average 40
    EXPECT_EQ(ops.fpscount, 5);
    EXPECT_EQ(ops.fpstotal, 200);
}

TEST(TimeLeft, FewerThanOneObjectPerSecondCalculatesThroughout) {
    TRecordingProgress view;
    TRecordingMessages messages;
    const QDateTime t0(QDate(2026, 1, 1), QTime(10, 0, 0));
    QDateTime now = t0;
    TOperationControl ops(view, messages, [&] { return now; });
    ops.startstage();
    // 0, 1 and 2 objects over 30, 60 and 90 s each divide to 0 per second, so the average stays 0.
    for (int s : {30, 60, 90}) {
        now = t0.addSecs(s);
        ops.objects_scanned = s / 40;
        EXPECT_EQ(ops.timeleft(1000, 3), "(3/3) Calculating...");
    }
}

TEST(RunAndWait, WorkerUpdatesArriveOnTheMainThreadInOrder) {
    TRecordingMessages messages;
    QThread* mainThread = QThread::currentThread();
    bool onMain = true;
    // Notes whether each relayed setObject runs on the thread that runs the test.
    struct TCheckingView : TRecordingProgress {
        QThread* main;
        bool* ok;
        void setObject(const QString& t) override {
            *ok = *ok && QThread::currentThread() == main;
            TRecordingProgress::setObject(t);
        }
    } checking;
    checking.main = mainThread;
    checking.ok = &onMain;
    TOperationControl ops2(checking, messages);
    // The worker makes 200 relayed calls. runandwait delivers the last of them before it returns,
    // so the counts below hold at once.
    EXPECT_TRUE(ops2.runandwait([&] {
        for (int i = 0; i < 200; ++i)
            ops2.worker().setObject(QString::number(i));
    }));
    ASSERT_EQ(checking.calls.size(), 200);
    EXPECT_EQ(checking.calls.front(), "object 0");
    EXPECT_EQ(checking.calls.back(), "object 199");
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(ops2.busy());
}

TEST(RunAndWait, AnErrorEndsTheStageOnlyAndIsShown) {
    TRecordingProgress view;
    TRecordingMessages messages;
    TOperationControl ops(view, messages);
    // The body's exception becomes a false result and one error message with its text.
    EXPECT_FALSE(ops.runandwait([] { throw std::runtime_error("disk on fire"); }));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].instruction, "disk on fire");
    EXPECT_EQ(messages.shown[0].icon, TMessageIcon::Error);
    // An error leaves abort unset, so the next runandwait runs.
    EXPECT_FALSE(ops.abort);
    EXPECT_TRUE(ops.runandwait([] {})); // the next stage runs as usual
}

TEST(RunAndWait, TheMainThreadStaysResponsiveAndBusyHolds) {
    TRecordingProgress view;
    TRecordingMessages messages;
    TOperationControl ops(view, messages);
    std::atomic<bool> release{false};
    bool sawBusy = false;
    // The timer fires inside runandwait's local loop, which shows the main thread still serves
    // events, and then releases the spinning worker. Without it the body never ends.
    QTimer::singleShot(20, [&] {
        sawBusy = ops.busy();
        release = true;
    });
    EXPECT_TRUE(ops.runandwait([&] {
        while (!release)
            QThread::msleep(1);
    }));
    EXPECT_TRUE(sawBusy);
    bool compactBusy = true;
    // With stage false the busy count stays at zero.
    ops.runandwait([&] { compactBusy = ops.busy(); }, false);
    EXPECT_FALSE(compactBusy); // the emptying step is no stage
}

// The two Pause tests press the buttons from a timer on the main thread, as a window would, and
// wait for states, never for a time: the pause has taken hold once the worker is held in its
// checkpoint. A fail-safe Stop ends a stage that would otherwise never end (a Pause or a Resume
// that does nothing).
TEST(PauseGate, HoldsTheWorkerUntilResumeAndStopEndsAPausedStage) {
    TRecordingProgress view;
    TRecordingMessages messages;
    TOperationControl ops(view, messages);
    std::atomic<int> processed{0};
    int atPause = -1;
    int whenHeld = -1;
    QTimer poll;
    // First presses Pause once 5 objects are done and notes the count. Then, once the worker is
    // blocked in checkpoint, it records the count and presses Stop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (atPause < 0) {
            if (processed.load() < 5)
                return;
            ops.pausebtnClick();
            atPause = processed.load();
        } else if (ops.heldworkers() == 1) {
            poll.stop();
            whenHeld = processed.load();
            ops.stopbtnClick();
        }
    });
    // Polls every millisecond from the local loop that runandwait runs.
    poll.start(1);
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [&] { ops.stopbtnClick(); });
    failsafe.start(30000);
    // Clears abort and the pause, as a command does before an operation.
    ops.resetForOperation();
    ops.runandwait([&] {
        while (ops.checkpoint()) {
            ++processed;
            QThread::usleep(200);
        }
    });
    ASSERT_GE(whenHeld, 5) << "the pause never held the worker";
    EXPECT_LE(whenHeld, atPause + 1);      // at most the object in hand when Pause was pressed
    EXPECT_EQ(processed.load(), whenHeld); // Stop let the held worker leave without another object
    EXPECT_TRUE(ops.abort);
    // The button handlers call the view directly. Stop's status is the last call.
    EXPECT_TRUE(view.calls.contains("status Operation paused"));
    EXPECT_TRUE(view.calls.contains("controls 011"));
    EXPECT_EQ(view.calls.last(), "status Operation aborted");
    EXPECT_TRUE(view.calls.contains("panel hidden"));
}

TEST(PauseGate, ResumeLetsTheWorkerGoOn) {
    TRecordingProgress view;
    TRecordingMessages messages;
    TOperationControl ops(view, messages);
    std::atomic<int> processed{0};
    std::atomic<bool> resumed{false};
    bool paused = false;
    int whenHeld = -1;
    QTimer poll;
    // Works as in the Stop test, but Resume releases the held worker. resumed is set before the
    // click, so the body can end only after the worker was held.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!paused) {
            if (processed.load() < 5)
                return;
            ops.pausebtnClick();
            paused = true;
        } else if (ops.heldworkers() == 1) {
            poll.stop();
            whenHeld = processed.load();
            resumed = true;
            ops.resumebtnClick();
        }
    });
    poll.start(1);
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [&] { ops.stopbtnClick(); });
    failsafe.start(30000);
    ops.resetForOperation();
    // The worker goes on until it has been resumed and has done 2000 objects in all.
    EXPECT_TRUE(ops.runandwait([&] {
        // The exit test comes before checkpoint, so the 2000th object ends the body without
        // another pass through the gate.
        while (!(resumed && processed >= 2000) && ops.checkpoint()) {
            ++processed;
            QThread::usleep(50);
        }
    }));
    ASSERT_GE(whenHeld, 5) << "the pause never held the worker";
    EXPECT_LT(whenHeld, 2000);
    EXPECT_EQ(processed.load(), 2000); // it went on after the Resume
    EXPECT_FALSE(ops.abort);
    // No worker stays counted once it has gone on.
    EXPECT_EQ(ops.heldworkers(), 0);
    EXPECT_TRUE(view.calls.contains("status Operation resumed"));
    EXPECT_TRUE(view.calls.contains("controls 101"));
}
