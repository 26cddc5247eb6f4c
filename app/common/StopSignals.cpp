#include "StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

void WatchStopSignals(std::function<void(int signal)> onStop) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread([stopSignals, onStop] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        onStop(sig);
    }).detach();
}
