/*
 * Decides from a sender's IPv4 address whether its commands are taken. ParseControlFrom turns the
 * setting's text into a mode, InterfaceNetwork asks the kernel for an interface's address and
 * mask, and SenderAllowed combines both with the sender. Addresses are compared in host byte order
 * throughout.
 */
#include "ControlAccess.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uint32_t kLoopbackNet = 0x7F000000;  // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000;

struct Name {
    ControlFrom from;
    const char* text;
};
// Both directions of the conversion use this table; a mode without a row could not be configured
// and would print as "?".
constexpr Name kNames[] = {{ControlFrom::Any, "any"}, {ControlFrom::Loopback, "loopback"}, {ControlFrom::Lan, "lan"}};

bool InNet(uint32_t address, uint32_t net, uint32_t mask) { return (address & mask) == (net & mask); }

bool ReadIpv4(int sock, const std::string& ifname, unsigned long request, uint32_t& out) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    if (ioctl(sock, request, &ifr) != 0) return false;
    // The address and the netmask replies share one union in ifreq, so ifr_addr reads either.
    out = ntohl(reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr);
    return true;
}

}  // namespace

bool ParseControlFrom(const std::string& text, ControlFrom& out) {
    for (const Name& n : kNames)
        if (text == n.text) {
            out = n.from;
            return true;
        }
    return false;
}

const char* ControlFromName(ControlFrom from) {
    for (const Name& n : kNames)
        if (n.from == from) return n.text;
    return "?";
}

bool InterfaceNetwork(const std::string& ifname, Ipv4Net& out) {
    out = Ipv4Net{};
    // A name that is too long is refused, because a shortened one could match another interface.
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) return false;
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    // Filled apart from `out`, so an address without its mask never reaches the caller.
    Ipv4Net net;
    const bool ok = ReadIpv4(sock, ifname, SIOCGIFADDR, net.address) && ReadIpv4(sock, ifname, SIOCGIFNETMASK, net.mask);
    close(sock);
    if (ok) out = net;
    return ok;
}

bool SenderAllowed(ControlFrom from, uint32_t sender, const Ipv4Net& lan) {
    if (from == ControlFrom::Any) return true;
    // Loopback is tested before the network, so in Lan mode local clients get in even when `lan`
    // is empty.
    if (InNet(sender, kLoopbackNet, kLoopbackMask)) return true;
    if (from == ControlFrom::Loopback) return false;
    const bool hasNetwork = lan.address != 0 && lan.mask != 0;  // a /0 "network" would be everyone
    return hasNetwork && InNet(sender, lan.address, lan.mask);
}
