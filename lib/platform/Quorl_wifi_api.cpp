// Radio platform layer, main unit: the radio lock, the recorded directories, driver load and
// interface control, bridge and addressing.
#include "platform/Quorl_wifi_api.h"

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/FieldText.h"
#include "support/MacText.h"

namespace quorl {
// Not recursive: a function that holds it must not call another that takes it. Quorl_Bridge_Add
// can use Quorl_Set_NetStaticIp and Quorl_Check_BridgeStaus under the lock because neither takes
// it.
std::mutex mutex;
}  // namespace quorl

// Both stay empty until Quorl_Wifi_Init has accepted its two directories, and every module or
// configuration path is built from them.
char g_ko_path[64];
char g_conf_path[64];

namespace {

constexpr const char* kDriverModule = "vkt330m_wifi_usb.ko";
// Listed in loading order: insmod does not resolve dependencies, and bridge.ko needs the other
// two.
constexpr const char* kBridgeModules[] = {"llc.ko", "stp.ko", "bridge.ko"};
constexpr const char* kBridge = "br0";

// Directories arrive in 64-byte fields (a text that fills one has no terminator) and are pasted
// into shell lines: only a plain absolute path of at most 63 characters is taken. `what` names
// the directory in the messages.
bool UsableDirectory(const char* dir, const char* what) {
    // A field filled to its last byte counts as 64 characters and fails the limit of 63.
    // Everything after this check may therefore treat `dir` as a terminated string.
    const std::string refusal = quorl::PathRefusal(libzet::FieldText(dir, sizeof g_ko_path), sizeof g_ko_path - 1);
    if (!refusal.empty()) {
        printf("%s file path refused: %s\n", what, refusal.c_str());
        return false;
    }
    if (!quorl::IsDirectory(dir)) {
        // The path may be printed here because its characters have passed the check above, while
        // the refusal message leaves it out.
        printf("%s file path %s not find\n", what, dir);
        return false;
    }
    return true;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string PathIn(const char* dir, const char* name) { return quorl::CmdLine("%s/%s", dir, name); }

// Prints the layer's "missing file" line; true when the file is there.
bool CheckFile(const std::string& path) {
    if (FileExists(path)) return true;
    printf("file not exisit %s\n", path.c_str());
    return false;
}

// Drops the exit status. Callers that need to know whether a command worked look at its effect,
// for instance whether the interface is listed afterwards.
void Run(const std::string& command) { system_cmd(command.c_str()); }

// Interface requests carry the name in a 16-byte field. Longer names are refused (result -1 or
// the operation's error result) instead of being cut: the kernel would act on whichever
// interface the first 15 characters happen to name.
bool FillRequest(ifreq& request, const char* name) {
    // Cleared before the name is checked, so the request holds no stray bytes even on refusal. The
    // copy of at most 15 characters then leaves the last byte of the name field zero as
    // terminator.
    std::memset(&request, 0, sizeof request);
    if (!quorl::IsIfName(name)) return false;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    return true;
}

// Closes the socket on every path; never inherited by a program another thread starts meanwhile.
class Socket {
public:
    explicit Socket(int type) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor number a second time, perhaps after it had been given
    // to another file.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool Ok() const { return fd_ >= 0; }
    // The kernel writes its answer into `ifr`, so a second use of the same request starts from
    // changed contents.
    int Ioctl(unsigned long request, ifreq& ifr) const { return ioctl(fd_, request, &ifr); }

private:
    int fd_;
};

}  // namespace

int Quorl_Wifi_Init(const char* koPath, const char* confPath) {
    if (!koPath || !confPath) {
        printf("ko file path is NULL");
        return -1;
    }
    // Both directories are checked before either is recorded, so a refused call leaves the earlier
    // pair in force.
    if (!UsableDirectory(koPath, "ko") || !UsableDirectory(confPath, "conf")) return -1;
    std::memset(g_ko_path, 0, sizeof g_ko_path);
    std::memset(g_conf_path, 0, sizeof g_conf_path);
    // Fits with its terminator, since UsableDirectory lets at most 63 characters through.
    std::strcpy(g_ko_path, koPath);
    std::strcpy(g_conf_path, confPath);

    // Only a missing hostapd.conf ends the start. A missing wpa_supplicant.conf or driver file is
    // just reported, and insmod is tried anyway.
    CheckFile(PathIn(g_conf_path, "wpa_supplicant.conf"));
    if (!CheckFile(PathIn(g_conf_path, "hostapd.conf"))) return -1;
    const std::string driver = PathIn(g_ko_path, kDriverModule);
    CheckFile(driver);

    Run(quorl::CmdLine("insmod %s", driver.c_str()));
    Run("ifconfig wlan0 up");
    Run("ifconfig p2p0 up");
    // ifconfig without arguments lists only interfaces that are up, so finding the name shows that
    // the driver is loaded and the command above took effect. A driver that was already loaded
    // passes too, although insmod then fails.
    if (Quorl_Check_NetInterface("wlan0") != 0) {
        printf("ifconfig wlan0 up fail");
        return -1;
    }
    if (Quorl_Check_NetInterface("p2p0") != 0) {
        printf("ifconfig p2p0 up fail");
        return -1;
    }
    return 0;
}

int Quorl_Wifi_uInit() {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    for (const char* module : kBridgeModules) Run(quorl::CmdLine("rmmod %s", PathIn(g_ko_path, module).c_str()));
    Run(quorl::CmdLine("rmmod %s", PathIn(g_ko_path, kDriverModule).c_str()));
    return 0;
}

int Quorl_Check_NetInterface(const char* name) {
    if (!quorl::IsIfName(name)) return -1;
    return quorl::FirstLineContains(quorl::CmdLine("ifconfig | grep \"%s\"", name), name);
}

int Quorl_Check_BridgeInterface(const char* name) { return Quorl_Check_BridgeStaus(name); }

// Returns 0 with a link, -1 without one and -2 when the state could not be read, so callers should
// not treat every negative result as "no cable".
int Quorl_Detect_Ethtool(const char* name) {
    ifreq request;
    if (!FillRequest(request, name)) return -2;
    if (Quorl_Check_NetInterface("eth0") != 0) Run("ifconfig eth0 up");
    Socket sock(SOCK_DGRAM);
    if (!sock.Ok()) {
        printf("[ETHTOOL]:socket error");
        return -2;
    }
    ethtool_value link{};
    link.cmd = ETHTOOL_GLINK;
    // The request carries only a pointer to `link`, which the kernel fills in, so `link` has to
    // live until the ioctl has returned.
    request.ifr_data = reinterpret_cast<char*>(&link);
    if (sock.Ioctl(SIOCETHTOOL, request) < 0) {
        printf("[ETHTOOL]ETHTOOL_GLINK failed: %s\n", strerror(errno));
        return -2;
    }
    return link.data ? 0 : -1;
}

int Quorl_Get_MacAddr(char* out, const char* name, int size) {
    ifreq request;
    if (!FillRequest(request, name)) return -1;
    {
        std::lock_guard<std::mutex> lock(quorl::mutex);
        Socket sock(SOCK_STREAM);
        if (!sock.Ok()) {
            perror("socket");
            return -1;
        }
        if (sock.Ioctl(SIOCGIFHWADDR, request) < 0) {
            perror("ioctl");
            return -1;
        }
    }
    // The lock and the socket are already released; the address is read from the local request.
    const auto* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    const std::string text = libzet::MacText(mac, libzet::MacStyle::BlankPadded);
    // With a null `out` or no positive size nothing is written and the result is the length
    // needed. A result of `size` or more means that the text was cut.
    return snprintf(out, out && size > 0 ? size_t(size) : 0, "%s", text.c_str());
}

int Quorl_Bridge_Init() {
    for (const char* module : kBridgeModules) {
        const std::string path = PathIn(g_ko_path, module);
        // A missing module file is reported and skipped; success is judged only by whether the
        // bridge interface shows up below.
        if (CheckFile(path)) Run(quorl::CmdLine("insmod %s", path.c_str()));
    }
    Run(quorl::CmdLine("brctl addbr %s", kBridge));
    Run(quorl::CmdLine("ifconfig %s up", kBridge));
    if (Quorl_Check_NetInterface(kBridge) != 0) {
        printf("bridge init fail");
        return -1;
    }
    char address[16] = "";
    Quorl_Get_IPaddr(kBridge, address);
    printf("Quorl_Get_IPaddr ip len:%d\n", int(strlen(address)));
    return 0;
}

int Quorl_Bridge_Add(const char* name) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    if (Quorl_Set_NetStaticIp("0.0.0.0", name) != 0) {
        printf("set ip addr fail if_name:%s\n", name ? name : "(null)");
        return -1;
    }
    Run(quorl::CmdLine("brctl addif %s %s", kBridge, name));
    if (Quorl_Check_BridgeStaus(name) != 0) {
        printf("add bridge fail %s\n", name);
        return -1;
    }
    return 0;
}

int Quorl_Bridge_Del(const char* name) {
    // Checked here because the name goes straight into the shell line, with no earlier call that
    // would refuse it.
    if (!quorl::IsIfName(name)) return -1;
    std::lock_guard<std::mutex> lock(quorl::mutex);
    Run(quorl::CmdLine("brctl delif %s %s", kBridge, name));
    if (Quorl_Check_BridgeStaus(name) == 0) {
        printf("del bridge fail %s\n", name);
        return -1;
    }
    return 0;
}

// `out` needs at least 16 bytes and is written only on success. An interface without an address
// gives -1 as well.
int Quorl_Get_IPaddr(const char* name, char* out) {
    ifreq request;
    if (!FillRequest(request, name) || !out) return -1;
    Socket sock(SOCK_DGRAM);
    if (!sock.Ok() || sock.Ioctl(SIOCGIFADDR, request) < 0) {
        perror("ioctl error");
        return -1;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    inet_ntop(AF_INET, &address->sin_addr, out, INET_ADDRSTRLEN);
    return 0;
}

int Quorl_Set_NetStaticIp(const char* address, const char* name) {
    ifreq request;
    if (!FillRequest(request, name) || !address) return -1;
    Socket sock(SOCK_STREAM);
    if (!sock.Ok()) return -1;
    auto* target = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    // The kernel reads the address according to its family, so this has to be set along with the
    // number.
    target->sin_family = AF_INET;
    target->sin_addr.s_addr = inet_addr(address);  // a malformed text gives all ones
    return sock.Ioctl(SIOCSIFADDR, request) < 0 ? -1 : 0;
}

int Quorl_Set_NetDynamicIP(const char* name) {
    if (!quorl::IsIfName(name)) return -1;
    // Ends every running udhcpc, whichever interface it serves, so that no older client keeps
    // renewing its lease beside the new one.
    Run("busybox killall udhcpc");
    // The "&" lets the shell return at once, so the result 0 comes before any lease; the address
    // has to be read later with Quorl_Get_IPaddr.
    Run(quorl::CmdLine("udhcpc -i %s &", name));
    return 0;
}
