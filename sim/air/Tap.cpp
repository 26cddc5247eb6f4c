/*
 * Opens descriptors that belong to a node's network namespace and works on its interfaces through
 * them. The openers hold a NetnsGuard while they open, because Linux ties a socket or TUN
 * descriptor to the namespace it is created in. The other functions need only the descriptor and
 * can be called from outside the node.
 */
#include "Tap.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "NodeSandbox.h"

namespace airsim {

int CreateTap(pid_t pid, const std::string& name, const Mac& mac) {
    // A 15-character name still fits: the zeroed ifreq supplies the terminator after the copied
    // bytes.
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
    // ifr_hwaddr shares a union with ifr_flags, so it is filled only after TUNSETIFF has used the
    // flags. On failure, closing the descriptor also removes the new device.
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

int LinkEvents(pid_t pid) {
    NetnsGuard inNode(pid);
    if (!inNode.ok()) return -1;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> InterfacesThatWentDown(int fd) {
    std::vector<std::string> down;
    alignas(nlmsghdr) char buf[16384];
    ssize_t len;
    // Drains the socket until recv would block, so the descriptor must be non-blocking. One read
    // may carry several messages.
    while ((len = recv(fd, buf, sizeof buf, 0)) > 0) {
        int left = static_cast<int>(len);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != RTM_NEWLINK && h->nlmsg_type != RTM_DELLINK) continue;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
            // A link message with IFF_UP set reports some other change, such as carrier; a
            // deletion counts whatever its flags.
            if (h->nlmsg_type == RTM_NEWLINK && (info->ifi_flags & IFF_UP)) continue;
            int attrLen = static_cast<int>(IFLA_PAYLOAD(h));
            for (auto* a = IFLA_RTA(info); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen)) {
                if (a->rta_type == IFLA_IFNAME) {
                    const char* name = static_cast<const char*>(RTA_DATA(a));
                    down.emplace_back(name, strnlen(name, RTA_PAYLOAD(a)));
                }
            }
        }
    }
    return down;
}

int InterfaceFlags(int nodeSocket, const std::string& name) {
    ifreq ifr{};
    if (name.size() >= IFNAMSIZ) return -1;
    std::memcpy(ifr.ifr_name, name.data(), name.size());
    if (ioctl(nodeSocket, SIOCGIFFLAGS, &ifr) != 0) return -1;
    // ifr_flags is a signed short: without the mask, 0x9003 would come back as -28669 instead of
    // 36867, and negative values mean failure.
    return ifr.ifr_flags & 0xFFFF;
}

}  // namespace airsim
