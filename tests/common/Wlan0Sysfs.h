// The radio bring-up waits for "/sys/class/net/wlan0". A test program that uses this helper
// runs in a private mount namespace (entered before main, while it has one thread) with an
// empty tmpfs over /sys/class/net, so tests decide whether wlan0 "exists". The machine's own
// mounts are never touched; the namespace ends with the process.
#pragma once

namespace testsupport {

class Wlan0Sysfs {
public:
    // False when the sandbox could not be made (not root, no namespaces).
    static bool Ready();
    static void SetPresent(bool present);
};

}  // namespace testsupport
