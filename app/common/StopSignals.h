// SIGTERM and SIGINT end a host program through one watcher thread, so the stop work runs in a
// normal thread context instead of a signal handler.
#pragma once

#include <functional>

// Blocks both signals for this thread and every thread started after it (call first in main),
// then waits for them on a detached thread that runs `onStop` once.
void WatchStopSignals(std::function<void(int signal)> onStop);
