// Access point through hostapd: its configuration file, start, stop and probe.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ConfEditor.h"
#include "support/PrintableText.h"
#include "platform/Quorl_wifi_api.h"
#include "platform/ShellHelpers.h"

namespace {

constexpr const char* kHostapdConf = "hostapd.conf";
constexpr size_t kApTextField = 32;  // ssid and passwd fields of ApInfo

// The sign says on which side of the channel the second 20 MHz lies: channel 6 gives "[HT40+]",
// channel 7 and all higher ones "[HT40-]".
const char* HtCapability(int channel) { return channel >= 1 && channel <= 6 ? "[HT40+]" : "[HT40-]"; }

const char* BandLine(int channel) {
    const bool fiveGHz = channel == 36 || channel == 38 || channel == 40 || channel == 42;
    return fiveGHz ? "hw_mode=a" : "hw_mode=g";
}

// The capability line and the beacon interval line are switched together, so both end up
// active (40 MHz) or both commented out.
void ReplaceHtLines(quorl::ConfEditor& conf, int channel, bool ht40) {
    // HasKey looks at the loaded text, so a line commented out by the first block does not trigger
    // the second. With "#ht_capab=[HT40-]" in the file, channel 3 and `ht40` set, the second block
    // writes "ht_capab=[HT40+]" and activates the beacon interval at 200. If the capability is
    // already active and stays so, the beacon line is left alone.
    const std::string cap = HtCapability(channel);
    if (conf.HasKey("ht_capab")) {
        if (ht40) {
            conf.Replace("ht_capab=", "ht_capab=" + cap);
        } else {
            conf.Replace("ht_capab=", "#ht_capab=" + cap);
            conf.Replace("beacon_int=", "#beacon_int=200");
        }
    }
    if (conf.HasKey("#ht_capab")) {
        if (ht40) {
            conf.Replace("#ht_capab=", "ht_capab=" + cap);
            conf.Replace("#beacon_int=", "beacon_int=200");
        } else {
            conf.Replace("#ht_capab=", "#ht_capab=" + cap);
        }
    }
}

// A value of 32 bytes or more fills the whole field unterminated, as ApInfo and the beacon record
// allow: a 32-character network name (the longest there is) is kept whole. Longer text is cut.
void CopyToApField(char* field, std::string_view value) {
    // Clearing first ends shorter values: a 5-byte name is followed by 27 zero bytes. Readers have
    // to limit themselves to 32 bytes, because a full field has no zero.
    std::memset(field, 0, kApTextField);
    std::memcpy(field, value.data(), std::min(value.size(), kApTextField));
}

}  // namespace

int Quorl_Set_ApSsid(const char* ssid, const char* passwd, int channel, int special, uint8_t ht40,
                     uint8_t open, int hidden) {
    // Held from loading to saving, so that no other holder of the lock can write the file in
    // between and have its change overwritten.
    std::lock_guard<std::mutex> lock(quorl::mutex);
    // The null tests come first because a string view cannot be built from a null pointer. A line
    // feed in either text would start a new setting in the file.
    if (!ssid || !passwd || !quorl::IsSingleLineValue(ssid) || !quorl::IsSingleLineValue(passwd)) {
        return -1;
    }
    quorl::ConfEditor conf;
    if (!conf.Load(quorl::ConfFilePath(kHostapdConf))) {
        printf("open error");
        return -1;
    }
    // Replace changes lines but never adds one, so the file needs a line for each setting in
    // advance. The prefix is matched at the line start, which keeps "ssid=" away from
    // "ignore_broadcast_ssid=".
    conf.Replace("ssid=", std::string("ssid=") + ssid,
                 "[quorl_wifi]ap ssid=" + libzet::PrintableText(std::string(ssid)));
    const std::string channelLine = "channel=" + std::to_string(channel);
    conf.Replace("channel=", channelLine, "[quorl_wifi]ap " + channelLine);
    conf.Replace("ignore_broadcast_ssid=", "ignore_broadcast_ssid=" + std::to_string(hidden));
    conf.Replace("wpa=", open ? "wpa=0" : "wpa=2");
    // hostapd takes a line that starts with "#" as a comment, so this value is stored in the file
    // without affecting the daemon.
    conf.Replace("#special=", "#special=" + std::to_string(special));
    ReplaceHtLines(conf, channel, ht40 != 0);
    // The announcement leaves the value out because it is printed. The line is updated for an open
    // network too, where wpa=0 is what switches protection off.
    conf.Replace("wpa_passphrase=", std::string("wpa_passphrase=") + passwd,
                 "[quorl_wifi]ap wpa_passphrase updated");
    conf.Replace("hw_mode=", BandLine(channel));
    return conf.Save() ? 0 : -1;
}

// No pointer may be null, and `ssid` and `passwd` need 32 bytes each. Apart from `ht40`, an output
// whose key is not in the file keeps the caller's value; of repeated keys the last one counts.
int Quorl_Get_ApSsid(char* ssid, char* passwd, int* channel, uint8_t* ht40, uint8_t* open, int* hidden) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    *ht40 = 0;
    quorl::ConfEditor conf;
    if (!conf.Load(quorl::ConfFilePath(kHostapdConf))) {
        printf("open error");
        return -1;
    }
    for (std::string_view line : conf.Lines()) {
        std::string_view key, value;
        // The key includes a leading "#", so a commented "#ht_capab=" line does not match below
        // and 40 MHz is reported as off.
        if (!quorl::SplitKeyValue(line, key, value)) continue;
        if (key == "ssid") {
            CopyToApField(ssid, value);
        } else if (key == "channel") {
            *channel = quorl::LeadingInt(value);
        } else if (key == "wpa") {
            *open = quorl::LeadingInt(value) == 0 ? 1 : 0;
        } else if (key == "wpa_passphrase") {
            CopyToApField(passwd, value);
        } else if (key == "ht_capab") {
            *ht40 = 1;
        } else if (key == "ignore_broadcast_ssid") {
            *hidden = quorl::LeadingInt(value);
        }
    }
    return 0;
}

int Quorl_ApMode_Start() {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    system_cmd("ifconfig wlan0 up");
    // With -B hostapd moves to the background, which lets the shell return and the lock be
    // released. The result 0 does not say that the daemon runs; Quorl_Check_Ap looks for that.
    system_cmd(quorl::CmdLine("hostapd  %s -B -ddddd", quorl::ConfFilePath(kHostapdConf).c_str()).c_str());
    return 0;
}

int Quorl_ApMode_Stop() {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    // The daemon is stopped before its interface is taken down.
    quorl::RunRetryingOnce("busybox killall hostapd");
    system_cmd("ifconfig wlan0 down");
    return 0;
}

int Quorl_Check_Ap() {
    std::string line;
    // Only the first matching line is read, and the pattern may match in the middle of it, hence
    // the test of the first character below.
    if (!quorl::ReadFirstPipeLine("ifconfig | grep mon.", 255, line)) return -1;
    // hostapd's monitor interface is named "mon.<interface>".
    if (!line.empty() && line[0] == 'm') {
        fprintf(stderr, "[quorl_wifi]AP UP\n");
        return 0;
    }
    fprintf(stderr, "[quorl_wifi]AP DOWN\n");
    return -1;
}

int Quorl_Get_ApStatus() { return 0; }

int Quorl_Get_ApChannel() {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    std::string value;
    // The value arrives with its line end, as in "6\n"; LeadingInt stops at the first character
    // that is not a digit and gives 6.
    if (Quorl_Seek_KeyValue(quorl::ConfFilePath(kHostapdConf).c_str(), "channel", value) != 0 ||
        value.empty()) {
        return -1;
    }
    return quorl::LeadingInt(value);
}
