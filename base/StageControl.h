// How a long stage is paused and stopped from outside: two callables that the operation control
// hands in, so the walk, the hashing workers and the file facts reader need nothing else of it.
#pragma once

#include <functional>

// Both callables are called from several threads at once (the stage's own thread and every
// hashing worker), so they must be thread-safe.
//   stopped        true once Stop was requested; read before each object and between the blocks
//                  of a large file. Empty: never stopped.
//   waitifpaused   returns at once when not paused; while paused it blocks until Resume or Stop
//                  (it must return when Stop is requested, or a paused stage could never end).
//                  Empty: never paused.
struct TStageControl {
    std::function<bool()> stopped;
    std::function<void()> waitifpaused;

    bool isstopped() const { return stopped && stopped(); }
    // Blocks while paused; true when the caller may go on, false when the stage is stopped.
    bool pausepoint() const {
        if (waitifpaused)
            waitifpaused();
        return !isstopped();
    }
};
