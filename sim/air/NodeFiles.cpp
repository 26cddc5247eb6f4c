#include "NodeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "ShippedFiles.h"

namespace airsim {

namespace {

constexpr int kPairedSlots = 14;
constexpr int kEntryBytes = 80;
constexpr int kBlobHeader = 8;  // then the entries
constexpr int kEntryMac = 64;   // offset of an entry's MAC
constexpr int kBlobBytes = kBlobHeader + kPairedSlots * kEntryBytes;

std::string RandomText(size_t length, const char* alphabet) {
    std::random_device rd;
    std::string out;
    size_t n = std::strlen(alphabet);
    for (size_t i = 0; i < length; ++i) out += alphabet[rd() % n];
    return out;
}

// Writes with `mode` from the start, never through a link. `keepExisting` keeps what the node's
// flash already holds.
void WriteFile(const std::string& path, const std::string& content, mode_t mode, bool keepExisting = false) {
    if (keepExisting && access(path.c_str(), F_OK) == 0) return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    bool ok = fd >= 0 && fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < content.size();) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (fd >= 0) close(fd);
    if (!ok) throw WorldError("cannot write " + path + ": " + std::strerror(errno));
}

// A node's configuration folder: file name -> the shipped file, its text changed where the node
// or the kit must differ.
using Folder = std::map<std::string, ShippedFile>;

// What an installation copies for `role`: its folder of dist/wfcfg and the common one. Routers
// and rogues are access points with a DHCP server of their own, set up from the recorder's
// folder; a plain host only takes addresses.
Folder InstalledFolder(Role role) {
    const char* own = role == Role::Camera ? "camera" : role == Role::Host ? "common" : "recorder";
    Folder folder;
    for (const ShippedFile& f : ShippedFiles()) {
        if (std::strcmp(f.folder, own) == 0 || std::strcmp(f.folder, "common") == 0) folder[f.name] = f;
    }
    if (role != Role::Recorder && role != Role::Camera) folder.erase(kInstallSettingsFile);
    return folder;
}

std::string& TextOf(Folder& folder, const std::string& name) {
    auto it = folder.find(name);
    if (it == folder.end()) throw WorldError("the shipped configuration has no " + name);
    return it->second.text;
}

// Sets `key` to `value` on the line that sets it, or on its commented-out form ("#key=").
// Without such a line, `append` adds one at the end; otherwise the shipped file has lost a line
// every installation has, and the simulator refuses to guess.
void SetLine(Folder& folder, const std::string& name, const std::string& key, const std::string& value,
             bool append = false) {
    std::string& text = TextOf(folder, name);
    for (const std::string& head : {key + "=", "#" + key + "="}) {
        for (size_t at = 0; at < text.size();) {
            size_t end = std::min(text.find('\n', at), text.size());
            if (text.compare(at, head.size(), head) == 0) {
                text.replace(at, end - at, key + "=" + value);
                return;
            }
            at = end + 1;
        }
    }
    if (!append) throw WorldError("the shipped " + name + " has no " + key + "= line");
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += key + "=" + value + "\n";
}

// The network name a device leaves the factory with.
std::string FactorySsid(const NodeConfig& n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%02X%02X%02X", n.mac[3], n.mac[4], n.mac[5]);
    return std::string(n.role == Role::Recorder ? "NVR_" : "IPC_") + suffix;
}

// The access point's network: its name, channel (with the band and HT40 side that go with it)
// and pass phrase, open when there is none.
void SetOwnNetwork(Folder& folder, const std::string& ssid, int channel, const std::string& passphrase) {
    SetLine(folder, "hostapd.conf", "ssid", ssid);
    SetLine(folder, "hostapd.conf", "channel", std::to_string(channel));
    SetLine(folder, "hostapd.conf", "hw_mode", channel > 14 ? "a" : "g");
    SetLine(folder, "hostapd.conf", "ht_capab", channel >= 1 && channel <= 6 ? "[HT40+]" : "[HT40-]");
    if (passphrase.empty()) {
        SetLine(folder, "hostapd.conf", "wpa", "0");
    } else {
        SetLine(folder, "hostapd.conf", "wpa_passphrase", passphrase);
    }
}

// The installation's secrets and the world's choices in airbond.install.
void SetInstallSettings(Folder& folder, const NodeConfig& n, const KitSecrets& s) {
    const std::string file = kInstallSettingsFile;
    SetLine(folder, file, "aes_key", s.aesKeyHex);
    SetLine(folder, file, "ap_passphrase", s.apPassphrase);
    SetLine(folder, file, "set_ssid_passphrase", s.controlPassphrase);
    SetLine(folder, file, "set_channel_passphrase", s.controlPassphrase);
    if (n.repeater) SetLine(folder, file, "leaf_station", *n.repeater ? "0" : "1");
    if (n.wiredRepeater) SetLine(folder, file, "wired_repeater", *n.wiredRepeater ? "1" : "0");
    for (const auto& [k, v] : n.settings) SetLine(folder, file, k, v, true);
}

// A router serves its own network instead of the cameras' 192.168.147.0/24 (comments stay).
void MoveToSubnet(Folder& folder, const std::string& subnet) {
    const std::string shipped = "192.168.147.";
    for (const char* name : {"setip.sh", "udhcpd.conf"}) {
        std::string& text = TextOf(folder, name);
        bool moved = false;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            size_t hit = text.find(shipped, at);
            if (text[at] != '#' && hit < end) {
                text.replace(hit, shipped.size(), subnet);
                moved = true;
                continue;  // the same line again: it may hold another address
            }
            at = end + 1;
        }
        if (!moved) throw WorldError(std::string("the shipped ") + name + " serves no " + shipped + "0/24");
    }
}

std::string ShellQuoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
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
// library has made br0, address it and serve DHCP on it; a recorder whose LAN port is the kit's
// wired segment bridges that port too.
std::string RecorderLan(const NodeConfig& n) {
    return std::string("#!/bin/sh\n"
                       "while [ ! -d /sys/class/net/br0 ]; do sleep 1; done\n") +
           (n.bridgeEth ? "ifconfig eth0 0.0.0.0 up\nbrctl addif br0 eth0\n" : "") + "exec sh /mnt/mtd/wfcfg/setip.sh\n";
}

// A stranger's access point that advertises an edited copy of a kit node's beacon record.
std::string RogueBoot(const WorldConfig& world, const NodeConfig& n) {
    std::string edits;
    for (const auto& [k, v] : n.beaconEdits) edits += " " + k + "=" + std::to_string(v);
    return "#!/bin/sh\n"
           "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko\n"
           "hostapd /mnt/mtd/wfcfg/hostapd.conf -B\n"
           "exec airbond-rogue " + MacText(world.nodes[world.IndexOf(n.beaconFrom)].mac) + edits + "\n";
}

// The start script's line for the role's program (its path, the switches from /etc/default),
// empty when it is not built: the node then boots bare.
std::string ProgramLine(const std::string& path, const std::string& args) {
    if (access(path.c_str(), X_OK) != 0) return "";
    return "exec " + ShellQuoted(path) + (args.empty() ? "" : " " + args);
}

void PutLe32(std::string& blob, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool KitMember(const NodeConfig& n) { return n.role == Role::Recorder || n.role == Role::Camera; }

}  // namespace

KitSecrets MakeKitSecrets(const KitConfig& kit) {
    KitSecrets s;
    s.aesKeyHex = kit.aesKeyHex.empty() ? RandomText(32, "0123456789abcdef") : kit.aesKeyHex;
    s.apPassphrase = kit.apPassphrase.empty()
                         ? RandomText(12, "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789")
                         : kit.apPassphrase;
    s.controlPassphrase = RandomText(12, "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    return s;
}

std::string PairedBlob(const WorldConfig& world, int index) {
    const NodeConfig& self = world.nodes[index];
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
        const NodeConfig& peer = world.nodes[p];
        size_t e = kBlobHeader + static_cast<size_t>(count) * kEntryBytes;
        // The host programs announce themselves as repeaters unless configured otherwise.
        int mode = peer.role == Role::Router ? 2 : (peer.wiredRepeater.value_or(true) ? 1 : 0);
        if (peer.role == Role::Router) {
            blob.replace(e, std::min<size_t>(peer.ssid.size(), 32), peer.ssid, 0, 32);
            blob.replace(e + 32, std::min<size_t>(peer.passphrase.size(), 32), peer.passphrase, 0, 32);
            PutLe32(blob, e + 72, static_cast<uint32_t>(peer.channel));
        }
        std::memcpy(&blob[e + kEntryMac], peer.mac.data(), 6);
        PutLe32(blob, e + 76, static_cast<uint32_t>(mode));
        ++count;
    }
    PutLe32(blob, 4, static_cast<uint32_t>(count));
    return blob;
}

std::vector<Mac> PairedMacs(const std::string& blob) {
    std::vector<Mac> macs;
    if (blob.size() < static_cast<size_t>(kBlobBytes)) return macs;
    uint32_t count = 0;
    for (int b = 3; b >= 0; --b) count = (count << 8) | static_cast<uint8_t>(blob[4 + static_cast<size_t>(b)]);
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kPairedSlots); ++i) {
        Mac mac;
        std::memcpy(mac.data(), blob.data() + kBlobHeader + i * kEntryBytes + kEntryMac, mac.size());
        macs.push_back(mac);
    }
    return macs;
}

void WriteNodeFiles(const WorldConfig& world, int index, const KitSecrets& secrets, const std::string& dir) {
    const NodeConfig& n = world.nodes[index];
    mkdir(dir.c_str(), 0700);
    Folder folder = InstalledFolder(n.role);
    switch (n.role) {
        case Role::Recorder:
        case Role::Camera:
            SetInstallSettings(folder, n, secrets);
            SetOwnNetwork(folder, FactorySsid(n), world.kit.channel, secrets.apPassphrase);
            break;
        case Role::Router:
            SetOwnNetwork(folder, n.ssid, n.channel, n.passphrase);
            MoveToSubnet(folder, "192.168.1.");
            break;
        case Role::Rogue: SetOwnNetwork(folder, n.ssid, n.channel, n.passphrase); break;
        case Role::Host: break;
    }
    const std::string d = dir + "/";
    // The daemon files are the node's flash: kept from an earlier boot.
    for (const auto& [name, f] : folder) {
        WriteFile(d + name, f.text, f.mode, name == "hostapd.conf" || name == "wpa_supplicant.conf");
    }
    for (const char* ko : {kChipModule, "llc.ko", "stp.ko", "bridge.ko"}) WriteFile(d + ko, "simulated module\n", 0644);
    WriteFile(d + "resolv.conf", "", 0644);
    if (n.role == Role::Router) WriteFile(d + "router.sh", kRouterBoot, 0755);
    if (n.role == Role::Recorder) WriteFile(d + "lan.sh", RecorderLan(n), 0755);
    if (n.role == Role::Rogue) WriteFile(d + "rogue.sh", RogueBoot(world, n), 0755);
    if (KitMember(n)) WriteFile(d + "airbond.cfg", PairedBlob(world, index), 0600, true);
}

std::vector<std::string> BootCommands(const WorldConfig& world, int index, const std::string& programDir) {
    const NodeConfig& n = world.nodes[index];
    if (n.program) return n.program->empty() ? std::vector<std::string>{} : std::vector<std::string>{*n.program};
    std::string program;
    switch (n.role) {
        case Role::Recorder:
            program = ProgramLine(programDir + "/airbond-nvr", n.args);
            if (program.empty()) return {};
            return {program, "sh /mnt/mtd/wfcfg/lan.sh"};
        case Role::Camera:
            program = ProgramLine(programDir + "/airbond-ipc", n.args);
            if (program.empty()) return {};
            return {program};
        case Role::Router: return {"sh /mnt/mtd/wfcfg/router.sh"};
        case Role::Host: return {"sh /mnt/mtd/wfcfg/setethip.sh"};
        case Role::Rogue: return {"sh /mnt/mtd/wfcfg/rogue.sh"};
    }
    return {};
}

}  // namespace airsim
