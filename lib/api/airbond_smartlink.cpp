// Smart-link: wlan0 in monitor mode, every frame handed to the application's callback.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/LinkSys.h"
#include "support/MacText.h"
#include "platform/Net_info.h"
#include "platform/Quorl_wifi_api.h"
#include "support/TimeFacility.h"
#include "airbond/airbond.h"
#include "api/airbond_internal.h"

namespace {

// Captures raw wlan0 frames and hands them to CB_PacketProcess while the shared `monitor` flag is
// set. The receive loop in Monitor_package_recv opens its socket once and then only watches the
// flag, so starting and stopping never touch the socket. WifiSmartLinkStart clears station, access
// point and bridge off the radio before it raises the flag; WifiSmartLnkStop lowers the flag first
// and then rebuilds the normal network.
constexpr char kMonitorIf[] = "wlan0";
constexpr size_t kFrameBuffer = 1024;
constexpr int kWaitSeconds = 5;

// Asks one interface ioctl; on failure prints the message naming `tag` and returns false.
bool Ask(int sock, unsigned long request, struct ifreq& ifr, const char* name, int tag) {
    if (ioctl(sock, request, &ifr) == 0) return true;
    printf("ioctl(%d) %s fail...\n", tag, name);
    return false;
}

// Opens the raw socket on wlan0 in promiscuous mode; -1 (message printed) when that fails.
int OpenMonitorSocket() {
    int sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    // An fd_set holds only descriptors below FD_SETSIZE; a higher one would make FD_SET in
    // WaitReadable write outside the set.
    if (sock < 0 || sock >= FD_SETSIZE) {
        puts("failed to create raw scoket");
        if (sock >= 0) close(sock);
        return -1;
    }
    // The guard covers the early returns below; release() at the end passes the descriptor to the
    // caller.
    airbond_api::ScopedFd guard(sock);
    struct ifreq ifr {};
    airbond_api::PutIfName(ifr, kMonitorIf);
    if (!Ask(sock, SIOCGIFINDEX, ifr, "SIOCGIFINDEX", 52)) return -1;
    if (!Ask(sock, SIOCGIFHWADDR, ifr, "SIOCGIFHWADDR", 59)) return -1;
    // `hw` points into the ifreq union, so the address must be printed before the flags request
    // overwrites it.
    const auto* hw = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
    printf("MAC of %s is: %s \n", kMonitorIf, libzet::MacText(hw, libzet::MacStyle::Lower).c_str());
    if (!Ask(sock, SIOCGIFFLAGS, ifr, "SIOCGIFFLAGS", 70)) return -1;
    // SIOCSIFFLAGS replaces the whole flag word, so the current flags are read first and
    // IFF_PROMISC is added; otherwise bits such as IFF_UP would be lost.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_PROMISC);
    if (!Ask(sock, SIOCSIFFLAGS, ifr, "SIOCSIFFLAGS", 77)) return -1;

    struct ifreq device {};
    airbond_api::PutIfName(device, kMonitorIf);
    setsockopt(sock, SOL_SOCKET, SO_BINDTODEVICE, &device, sizeof device);
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return guard.release();
}

// select modifies the set and may modify the timeout, so both are built anew for each call.
// Timeout (0) and error (-1) both give false, which sends the caller back to check `monitor`
// again.
bool WaitReadable(int sock) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    struct timeval timeout {kWaitSeconds, 0};
    int ret = select(sock + 1, &readable, nullptr, nullptr, &timeout);
    printf("ret=%d\n", ret);
    if (ret == 0) puts("timeout");
    return ret > 0;
}

// One frame per callback, always the whole buffer: bytes after the frame are zero.
[[noreturn]] void DeliverFrames(int sock) {
    char buffer[kFrameBuffer];
    for (;;) {
        if (!monitor) {
            libzet::SleepSeconds(1);
            continue;
        }
        // The callback is not told the frame length, so leftovers of a longer frame must go: a
        // 60-byte frame is followed by 964 zeros. Frames over 1024 bytes arrive cut to the buffer
        // size.
        std::memset(buffer, 0, sizeof buffer);
        if (!WaitReadable(sock)) continue;
        struct sockaddr_ll from {};
        socklen_t fromLen = sizeof from;
        ssize_t got = recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) continue;
        char sender[libzet::kMacTextLen + 1];
        printf("recv %zd bytes from %s\n", got, libzet::FormatMac(from.sll_addr, libzet::MacStyle::Lower, sender));
        // The next pass clears this same buffer, so the callback must copy whatever it wants to
        // keep.
        if (CB_PacketProcess) CB_PacketProcess(buffer, static_cast<int>(kFrameBuffer));
    }
}

void RunAll(std::initializer_list<const char*> commands) {
    for (const char* command : commands) system_cmd(command);
}

}  // namespace

extern "C" {

void* Monitor_package_recv(void*) {
    airbond_api::Guarded([] {
        int sock = OpenMonitorSocket();
        if (sock >= 0) DeliverFrames(sock);
        // Reached only when the socket could not be opened, since DeliverFrames does not return.
        return 0;
    });
    return nullptr;
}

void WifiSmartLinkStart(void) {
    airbond_api::Guarded([] {
        if (!pL) return -1;
        if (Quorl_Check_StaLinkStatus() == 0) pL->sta.DisConnect();
        AirbondCancel();
        Quorl_Bridge_Del("p2p0");
        Quorl_Bridge_Del("wlan0");
        Quorl_ApMode_Stop();
        Quorl_StaMode_Stop();
        // Many drivers refuse a mode change while the interface is up, hence down, mode, up. The
        // channel is set once the interface is up again.
        RunAll({"ifconfig wlan0 down", "iwconfig wlan0 mode monitor", "ifconfig wlan0 up", "ifconfig wlan0 0.0.0.0",
                "iwconfig wlan0 channel 1"});
        // Raised last, so that the receiver does not start delivering while the radio is still
        // being switched.
        monitor = 1;
        return 0;
    });
}

// Leaves `monitor` alone, so the receiver keeps running while the application steps through
// channels.
int WifiSmartLnkCheckChannel(int channel) {
    return airbond_api::Guarded([&] {
        char command[1024];
        snprintf(command, sizeof command, "iwconfig wlan0 channel %d", channel);
        return system_cmd(command);
    });
}

void WifiSmartLnkStop(void) {
    airbond_api::Guarded([] {
        // The receiver tests the flag only at the top of its loop, so a wait already under way may
        // still deliver one frame.
        monitor = 0;
        RunAll({"ifconfig wlan0 down", "iwconfig wlan0 mode manager", "ifconfig wlan0 up", "ifconfig p2p0 up"});
        Quorl_Bridge_Add("wlan0");
        Quorl_Bridge_Add("p2p0");
        Quorl_StaMode_Start();
        Quorl_ApMode_Start();
        AirbondIPCLoop();
        return 0;
    });
}

}  // extern "C"
