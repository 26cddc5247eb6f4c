/*
 * Fakes the presence of wlan0 by making and removing a directory on a tmpfs that only this
 * process's mount namespace sees.
 */
#include "Wlan0Sysfs.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {

constexpr const char* kNetDir = "/sys/class/net";
constexpr const char* kWlan0 = "/sys/class/net/wlan0";

bool EnterSandbox() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Without private propagation, the tmpfs mounted next could spread to the parent namespace
    // where "/" is a shared mount.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("tmpfs", kNetDir, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k") != 0) return false;
    return mkdir(kWlan0, 0755) == 0;
}

// Runs before main: unsharing the mount namespace needs a single-threaded process.
const bool sandboxReady = EnterSandbox();

}  // namespace

bool Wlan0Sysfs::Ready() { return sandboxReady; }

// Repeating a state is harmless: the failing mkdir or rmdir is ignored.
void Wlan0Sysfs::SetPresent(bool present) {
    if (!sandboxReady) return;
    if (present)
        mkdir(kWlan0, 0755);
    else
        rmdir(kWlan0);
}

}  // namespace testsupport
