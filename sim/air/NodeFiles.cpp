#include "NodeFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

namespace airsim {

namespace {

constexpr int kPairedSlots = 14;
constexpr int kEntryBytes = 80;
constexpr int kBlobBytes = 8 + kPairedSlots * kEntryBytes;

std::string RandomText(size_t length, const char* alphabet) {
    std::random_device rd;
    std::string out;
    size_t n = std::strlen(alphabet);
    for (size_t i = 0; i < length; ++i) out += alphabet[rd() % n];
    return out;
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode, bool keepExisting = false) {
    if (keepExisting && access(path.c_str(), F_OK) == 0) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    chmod(path.c_str(), mode);
}

std::string SsidOf(const NodeSpec& n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%02X%02X%02X", n.mac[3], n.mac[4], n.mac[5]);
    switch (n.role) {
        case Role::Recorder: return std::string("NVR_") + suffix;
        case Role::Router: return n.ssid;
        default: return std::string("IPC_") + suffix;
    }
}

std::string HostapdConf(const NodeSpec& n, const KitSecrets& s, int kitChannel) {
    bool router = n.role == Role::Router;
    int channel = router ? n.channel : kitChannel;
    bool fiveGhz = channel >= 36 && channel <= 42;
    std::string conf;
    conf += std::string("interface=") + (n.role == Role::Camera ? "p2p0" : "wlan0") + "\n";
    conf += "bridge=br0\n";
    conf += "driver=nl80211\n";
    conf += "ctrl_interface=/tmp/hostapd\n";
    conf += "ssid=" + SsidOf(n) + "\n";
    conf += std::string("hw_mode=") + (fiveGhz ? "a" : "g") + "\n";
    conf += "channel=" + std::to_string(channel) + "\n";
    conf += "#special=0\n";
    conf += "ieee80211n=1\n";
    conf += std::string("ht_capab=") + (channel >= 1 && channel <= 6 ? "[HT40+]" : "[HT40-]") + "\n";
    conf += "beacon_int=100\n";
    conf += "ignore_broadcast_ssid=0\n";
    conf += "wpa=2\n";
    conf += "wpa_passphrase=" + (router ? n.passphrase : s.apPassphrase) + "\n";
    conf += "wpa_key_mgmt=WPA-PSK\n";
    conf += "rsn_pairwise=CCMP\n";
    return conf;
}

const char* kSupplicantConf =
    "ctrl_interface=/tmp/wpa_supplicant\n"
    "update_config=1\n"
    "network={\n"
    "ssid=\"\"\n"
    "#psk=\"\"\n"
    "#key_mgmt=NONE\n"
    "scan_ssid=1\n"
    "}\n";

// DHCP client hook: addresses the interface and keeps a default route so that limited
// broadcasts can leave even before a lease arrives. Writes nothing outside the node.
const char* kUdhcpcScript =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  deconfig)\n"
    "    ifconfig \"$interface\" 0.0.0.0 up\n"
    "    route add default dev \"$interface\" 2>/dev/null\n"
    "    ;;\n"
    "  bound|renew)\n"
    "    ifconfig \"$interface\" \"$ip\" netmask \"${subnet:-255.255.255.0}\" up\n"
    "    while route del default 2>/dev/null; do :; done\n"
    "    if [ -n \"$router\" ]; then\n"
    "      route add default gw \"${router%% *}\" dev \"$interface\"\n"
    "    else\n"
    "      route add default dev \"$interface\"\n"
    "    fi\n"
    "    ;;\n"
    "esac\n"
    "exit 0\n";

std::string DhcpClientScript(const char* ifname) {
    return std::string("#!/bin/sh\n# Addresses ") + ifname + " from the network's DHCP server.\n" +
           "busybox udhcpc -i " + ifname + " -s /mnt/mtd/wfcfg/udhcpc.script -t 3 -T 1 -b\n";
}

std::string DhcpServerScript(const std::string& subnet) {
    return "#!/bin/sh\n# This node serves " + subnet + ".0/24 on its bridge.\n" +
           "ifconfig br0 " + subnet + ".1 netmask 255.255.255.0 up\n" +
           "route add default dev br0 2>/dev/null\n" +
           "busybox killall udhcpd 2>/dev/null\n" +
           "busybox udhcpd /mnt/mtd/wfcfg/udhcpd.conf\n";
}

std::string UdhcpdConf(const std::string& subnet) {
    return "start " + subnet + ".100\nend " + subnet + ".200\ninterface br0\n" +
           "lease_file /tmp/udhcpd.leases\npidfile /tmp/udhcpd.pid\n" +
           "opt subnet 255.255.255.0\nopt router " + subnet + ".1\nopt lease 3600\n";
}

const char* kRouterBoot =
    "#!/bin/sh\n"
    "# A third-party access point with a DHCP server, bridged to its LAN port.\n"
    "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko\n"
    "brctl addbr br0\n"
    "ifconfig eth0 0.0.0.0 up\n"
    "brctl addif br0 eth0\n"
    "sh /mnt/mtd/wfcfg/setip.sh\n"
    "hostapd /mnt/mtd/wfcfg/hostapd.conf -B\n";

// The recorder's own network set-up, as its firmware does beside the link library: once the
// library has made br0, address it and serve DHCP on it.
const char* kRecorderLan =
    "#!/bin/sh\n"
    "while [ ! -d /sys/class/net/br0 ]; do sleep 1; done\n"
    "exec sh /mnt/mtd/wfcfg/setip.sh\n";

// The host program's command line, empty when it is not built (the node then boots bare).
std::string HostProgram(const std::string& path, const std::string& before = "") {
    return access(path.c_str(), X_OK) == 0 ? before + path : "";
}

std::string InstallSettings(const NodeSpec& n, const KitSecrets& s) {
    // One line per key: the host programs refuse a key given twice.
    std::map<std::string, std::string> values = {
        {"aes_key", s.aesKeyHex},
        {"ap_passphrase", s.apPassphrase},
        {"set_ssid_passphrase", s.controlPassphrase},
        {"set_channel_passphrase", s.controlPassphrase},
    };
    if (n.repeater) values["leaf_station"] = *n.repeater ? "0" : "1";
    // A simulated camera is a wireless one unless its world wires it: the camera program's own
    // default (a wired repeater, as the recorder is configured) would make every camera a root.
    if (n.wiredRepeater || n.role == Role::Camera)
        values["wired_repeater"] = n.wiredRepeater.value_or(false) ? "1" : "0";
    for (const auto& [k, v] : n.settings) values[k] = v;
    std::string text = "# Installation settings of this device. Keep private.\n";
    for (const auto& [k, v] : values) text += k + "=" + v + "\n";
    return text;
}

void PutLe32(std::string& blob, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool KitMember(const NodeSpec& n) { return n.role == Role::Recorder || n.role == Role::Camera; }

}  // namespace

KitSecrets MakeKitSecrets(const KitSpec& kit) {
    KitSecrets s;
    s.aesKeyHex = kit.aesKeyHex.empty() ? RandomText(32, "0123456789abcdef") : kit.aesKeyHex;
    s.apPassphrase = kit.apPassphrase.empty()
                         ? RandomText(12, "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789")
                         : kit.apPassphrase;
    s.controlPassphrase = RandomText(12, "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    return s;
}

std::string PairedBlob(const WorldSpec& world, int index) {
    const NodeSpec& self = world.nodes[index];
    std::vector<int> peers;
    if (self.paired) {
        for (const auto& name : *self.paired) peers.push_back(world.IndexOf(name));
    } else {
        for (size_t i = 0; i < world.nodes.size(); ++i) {
            if (static_cast<int>(i) != index && KitMember(world.nodes[i])) peers.push_back(static_cast<int>(i));
        }
    }
    std::string blob(kBlobBytes, '\0');
    int count = 0;
    for (int p : peers) {
        if (count == kPairedSlots) break;
        const NodeSpec& peer = world.nodes[p];
        size_t e = 8 + static_cast<size_t>(count) * kEntryBytes;
        // The host programs announce themselves as repeaters unless configured otherwise.
        int mode = peer.role == Role::Router ? 2 : (peer.wiredRepeater.value_or(true) ? 1 : 0);
        if (peer.role == Role::Router) {
            blob.replace(e, std::min<size_t>(peer.ssid.size(), 32), peer.ssid, 0, 32);
            blob.replace(e + 32, std::min<size_t>(peer.passphrase.size(), 32), peer.passphrase, 0, 32);
            PutLe32(blob, e + 72, static_cast<uint32_t>(peer.channel));
        }
        std::memcpy(&blob[e + 64], peer.mac.data(), 6);
        PutLe32(blob, e + 76, static_cast<uint32_t>(mode));
        ++count;
    }
    PutLe32(blob, 4, static_cast<uint32_t>(count));
    return blob;
}

void WriteNodeFiles(const WorldSpec& world, int index, const KitSecrets& secrets, const std::string& dir) {
    const NodeSpec& n = world.nodes[index];
    mkdir(dir.c_str(), 0700);
    const std::string d = dir + "/";
    WriteFile(d + "hostapd.conf", HostapdConf(n, secrets, world.kit.channel), 0600, true);
    WriteFile(d + "wpa_supplicant.conf", kSupplicantConf, 0600, true);
    for (const char* ko : {kChipModule, "llc.ko", "stp.ko", "bridge.ko"}) {
        WriteFile(d + ko, "simulated module\n", 0644);
    }
    WriteFile(d + "udhcpc.script", kUdhcpcScript, 0755);
    WriteFile(d + "resolv.conf", "", 0644);
    WriteFile(d + kInstallSettingsFile, InstallSettings(n, secrets), 0600);
    std::string subnet = n.role == Role::Router ? "192.168.1" : "192.168.147";
    if (n.role == Role::Recorder || n.role == Role::Router) {
        WriteFile(d + "setip.sh", DhcpServerScript(subnet), 0755);
        WriteFile(d + "udhcpd.conf", UdhcpdConf(subnet), 0644);
    } else {
        WriteFile(d + "setip.sh", DhcpClientScript("br0"), 0755);
    }
    WriteFile(d + "setethip.sh", DhcpClientScript("eth0"), 0755);
    if (n.role == Role::Router) WriteFile(d + "router.sh", kRouterBoot, 0755);
    if (n.role == Role::Recorder) WriteFile(d + "lan.sh", kRecorderLan, 0755);
    if (KitMember(n)) WriteFile(d + "airbond.cfg", PairedBlob(world, index), 0600, true);
}

std::string BootCommand(const WorldSpec& world, int index, const std::string& programDir) {
    const NodeSpec& n = world.nodes[index];
    if (n.program) return *n.program;
    switch (n.role) {
        // The set-up script leaves the shell first, so the host program is the node's only boot
        // process and its init reaps the script.
        case Role::Recorder: return HostProgram(programDir + "/airbond-nvr", "(sh /mnt/mtd/wfcfg/lan.sh &); exec ");
        case Role::Camera: return HostProgram(programDir + "/airbond-ipc", "exec ");
        case Role::Router: return "sh /mnt/mtd/wfcfg/router.sh";
        case Role::Host: return "sh /mnt/mtd/wfcfg/setethip.sh";
    }
    return "";
}

}  // namespace airsim
