// Status and address queries: signal table, tree level, interface addresses, bridge membership.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "engine/LinkSys.h"
#include "support/MacText.h"
#include "platform/Quorl_wifi_api.h"
#include "engine/WifiApControl.h"
#include "airbond/airbond.h"
#include "api/airbond_internal.h"

namespace {

using airbond_api::PutIfName;
using airbond_api::ScopedFd;

// Answers the host's questions about signal, tree level, addresses and bridge membership, and sets
// a static address. The three address helpers share one path: PutIfName fills a zeroed request or
// refuses the name, ScopedFd holds a socket used only to reach the kernel, and an ioctl does the
// work. Only GetWifiLevel looks at the engine; the other calls do not test pL.
constexpr int kNoPlaceInTree = 127;

int ReadIpAddress(const char* ifname, char* out) {
    struct ifreq request {};
    if (!out || !PutIfName(request, ifname)) return -1;
    ScopedFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // If the socket could not be opened, the descriptor is -1 and ioctl fails on it, so this
    // branch covers both failures.
    if (ioctl(sock.get(), SIOCGIFADDR, &request) != 0) {
        perror("ioctl error");
        return -1;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    return inet_ntop(AF_INET, &address->sin_addr, out, INET_ADDRSTRLEN) ? 0 : -1;
}

int ReadMacAddress(unsigned char* mac, const char* ifname) {
    struct ifreq request {};
    if (!mac || !PutIfName(request, ifname)) return -1;
    ScopedFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        perror("socket");
        return -1;
    }
    if (ioctl(sock.get(), SIOCGIFHWADDR, &request) != 0) {
        perror("ioctl");
        return -1;
    }
    sock.reset();
    const auto* hw = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    // The kernel's raw bytes are turned into text because getMac parses text; mac is not written
    // before this point, so earlier failures leave it alone.
    WifiApControl::getMac(libzet::MacText(hw, libzet::MacStyle::BlankPadded).c_str(), mac);
    return 0;
}

int WriteIpAddress(const char* ip, const char* ifname) {
    struct ifreq request {};
    if (!ip || !PutIfName(request, ifname)) return -1;
    ScopedFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // inet_pton gives 1 only for a well-formed address, so malformed text is refused before the
    // interface is touched.
    if (inet_pton(AF_INET, ip, &address.sin_addr) != 1) return -1;
    std::memcpy(&request.ifr_addr, &address, sizeof address);
    return ioctl(sock.get(), SIOCSIFADDR, &request) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int GetWifiRssi(RssiReport* out) {
    return airbond_api::Guarded([&] {
        if (!out) return -1;
        // Filled locally and copied at the end, so an exception from the platform call leaves the
        // host's record unchanged.
        RssiReport report{};
        Quorl_Get_WifiRssi(&report);
        *out = report;
        return 0;
    });
}

int GetWifiLevel(void) { return pL ? pL->ap.info.level.load() : kNoPlaceInTree; }

int AirbondGetIPaddr(const char* ifname, char* out) {
    return airbond_api::Guarded([&] { return ReadIpAddress(ifname, out); });
}

int AirbondGetMACaddr(unsigned char* mac, const char* ifname) {
    return airbond_api::Guarded([&] { return ReadMacAddress(mac, ifname); });
}

int AirbondSetNetStaticIp(const char* ip, const char* ifname) {
    return airbond_api::Guarded([&] { return WriteIpAddress(ip, ifname); });
}

int WifiCheckBridgeInterface(const char* name) {
    // The platform probe refuses anything but a plain interface name before it builds its pipeline.
    return airbond_api::Guarded([&] { return Quorl_Check_BridgeInterface(name); });
}

}  // extern "C"
