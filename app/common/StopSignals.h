// SIGTERM and SIGINT end a host program through one watcher thread, so the stop work runs in a
// normal thread context instead of a signal handler.
#pragma once

#include <functional>

// Installs a handler for both signals that only wakes the watcher (through a close-on-exec pipe),
// then starts the detached watcher thread, which runs `onStop` once with the first signal. Call
// first in main. No signal is blocked: every thread, and so every child the program or the
// library starts, begins with an empty signal mask, and exec gives the child default handlers.
void WatchStopSignals(std::function<void(int signal)> onStop);
