/*
 * Moves the calling thread into a new network namespace, sets up loopback there, and returns
 * through a descriptor kept for the old namespace.
 */
#include "PrivateNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {
namespace {

bool LoopbackUpWithDefaultRoute() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    // A new namespace starts with lo down, and the route below needs it up; the flags read first
    // are kept.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    rtentry route{};
    char dev[] = "lo";
    auto* any = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    any->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&route.rt_genmask)->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&route.rt_gateway)->sin_family = AF_INET;
    route.rt_flags = RTF_UP;
    route.rt_dev = dev;
    ok = ok && ioctl(s, SIOCADDRT, &route) == 0;
    close(s);
    return ok;
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
    // unshare and setns act on the calling thread alone, so the object must be destroyed on the
    // thread that built it.
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) return;
    if (unshare(CLONE_NEWNET) != 0) return;
    ready_ = LoopbackUpWithDefaultRoute();
}

PrivateNetwork::~PrivateNetwork() {
    if (original_ < 0) return;
    setns(original_, CLONE_NEWNET);
    close(original_);
}

}  // namespace testsupport
