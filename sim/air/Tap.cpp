#include "Tap.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "NodeSandbox.h"

namespace airsim {

int CreateTap(pid_t pid, const std::string& name, const Mac& mac) {
    if (name.size() >= IFNAMSIZ) return -1;
    NetnsGuard inNode(pid);
    if (!inNode.ok()) return -1;
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(ifr.ifr_name, name.data(), name.size());
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        close(fd);
        return -1;
    }
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac.data(), mac.size());
    if (ioctl(fd, SIOCSIFHWADDR, &ifr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SetCarrier(int tapFd, bool on) {
    int value = on ? 1 : 0;
    return ioctl(tapFd, TUNSETCARRIER, &value) == 0;
}

int NodeSocket(pid_t pid) {
    NetnsGuard inNode(pid);
    if (!inNode.ok()) return -1;
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int InterfaceFlags(int nodeSocket, const std::string& name) {
    ifreq ifr{};
    if (name.size() >= IFNAMSIZ) return -1;
    std::memcpy(ifr.ifr_name, name.data(), name.size());
    if (ioctl(nodeSocket, SIOCGIFFLAGS, &ifr) != 0) return -1;
    return ifr.ifr_flags & 0xFFFF;
}

}  // namespace airsim
