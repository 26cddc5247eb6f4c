/*
 * Ends the program on a stop signal, at once or through the camera loop.
 */
#include "CameraStop.h"

#include <unistd.h>

#include "AppPrint.h"

void CameraStop::OnStopSignal(int signal) {
    AppPrint("signal %d: stopping\n", signal);
    // _exit skips exit handlers and static destructors; the message is already flushed.
    if (!libraryReady_) _exit(0);
    while (!loopEnded_) cancelLoop_();
}
