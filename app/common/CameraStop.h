// The camera program's stop work: a stop signal cancels the camera loop, which runs on the main
// thread, until the loop has returned; main then leaves normally.
#pragma once

#include <atomic>
#include <functional>

class CameraStop {
public:
    explicit CameraStop(std::function<void()> cancelLoop) : cancelLoop_(std::move(cancelLoop)) {}

    // From here on a stop cancels the loop; before, the program ends at once (exit status 0).
    void LibraryReady() { libraryReady_ = true; }
    // The loop has returned on the main thread.
    void LoopEnded() { loopEnded_ = true; }

    // Runs on the stop signals' watcher thread. The cancel is repeated until the loop has
    // ended, so a signal that arrives just before the loop starts still stops it.
    void OnStopSignal(int signal);

private:
    std::function<void()> cancelLoop_;
    std::atomic<bool> libraryReady_{false};
    std::atomic<bool> loopEnded_{false};
};
