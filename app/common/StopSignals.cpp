/*
 * SIGTERM and SIGINT reach the callback through a pipe: the handler writes the signal number as
 * one byte, and a detached thread blocked on the read end passes it on. That thread reads once and
 * ends, so a later signal only leaves a byte in the pipe.
 */
#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace {

int g_wakeWrite = -1;

// Async-signal-safe: one byte into a non-blocking pipe; a full pipe already holds a wake-up.
void WakeWatcher(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(g_wakeWrite, &byte, 1);
    errno = saved;
}

int AwaitSignal(int wakeRead) {
    unsigned char byte = 0;
    while (read(wakeRead, &byte, 1) != 1) {
    }
    return byte;
}

}  // namespace

void WatchStopSignals(std::function<void(int signal)> onStop) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        perror("stop signals: no pipe for the watcher; SIGTERM and SIGINT end the program at once");
        return;
    }
    fcntl(wake[1], F_SETFL, O_NONBLOCK);
    // Set before the handlers go in, because a signal may arrive right after sigaction.
    g_wakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = WakeWatcher;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const int wakeRead = wake[0];
    std::thread([wakeRead, onStop] { onStop(AwaitSignal(wakeRead)); }).detach();
}
