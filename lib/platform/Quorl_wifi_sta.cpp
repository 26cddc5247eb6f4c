// Station through wpa_supplicant and wpa_cli: its configuration file, start, stop, state and
// scan results.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ConfEditor.h"
#include "support/FieldText.h"
#include "support/MacText.h"
#include "support/PrintableText.h"
#include "platform/Quorl_wifi_api.h"
#include "platform/ShellHelpers.h"
#include "support/TimeFacility.h"
#include "platform/WpaCliOutput.h"

namespace {

constexpr const char* kWpaConf = "wpa_supplicant.conf";
constexpr size_t kCtrlDirMax = 47;
constexpr size_t kLinePiece = 1023;
constexpr int kRouterScanAttempts = 3;

// The control-socket directory of the first line that begins "ctrl_interface=". It is pasted into
// wpa_cli and "busybox rm" command lines, so anything but a plain absolute path (a network name
// the file holds, the daemon's "DIR=... GROUP=..." form, an empty or over-long value) counts as
// missing.
bool ControlDirectory(std::string& dir) {
    // On false the string may still hold a refused value, so callers must use it only after true.
    if (!quorl::ReadKeyValue(quorl::ConfFilePath(kWpaConf), "ctrl_interface", dir)) return false;
    const std::string refusal = quorl::PathRefusal(dir, kCtrlDirMax);
    if (!refusal.empty()) {
        printf("ctrl_interface of %s refused: %s\n", kWpaConf, refusal.c_str());
        return false;
    }
    return true;
}

// Callers may append a shell pipe to the request, as the link status check does with grep, because
// the text runs through a shell.
std::string WpaCli(const std::string& ctrlDir, const char* request) {
    return quorl::CmdLine("wpa_cli -p %s -i wlan0 %s", ctrlDir.c_str(), request);
}

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

// Network names come from strangers' beacons: escaped in console lines.
std::string Printable(const char* ssid) { return libzet::PrintableText(std::string(ssid)); }

// Rewrites the network block; open networks get their pass phrase line commented out and
// "key_mgmt=NONE" active, secured ones the opposite.
int WriteStationConf(const char* ssid, const char* passwd, bool secured) {
    quorl::ConfEditor conf;
    if (!conf.Load(quorl::ConfFilePath(kWpaConf))) {
        printf("open error");
        return -1;
    }
    // The real name goes to the file while the trace note gets the escaped one, so control bytes
    // in a name do not reach the console.
    const std::string ssidLine = "ssid=" + Quoted(ssid);
    const std::string ssidNote = "[quorl_wifi]sta ssid=" + Quoted(Printable(ssid).c_str());
    // The commented and the active spelling are both replaced, so the new name lands whether the
    // file was left with "#ssid=" or "ssid=".
    conf.Replace("#ssid=", ssidLine, ssidNote);
    conf.Replace("ssid=", ssidLine, ssidNote);
    if (secured) {
        const std::string pskLine = "psk=" + Quoted(passwd);
        conf.Replace("#psk=", pskLine, "[quorl_wifi]sta psk updated");
        conf.Replace("psk=", pskLine, "[quorl_wifi]sta psk updated");
        // An active key_mgmt=NONE tells wpa_supplicant to use no WPA at all, so it has to be
        // commented out for the pass phrase to count.
        conf.Replace("key_mgmt=NONE", "#key_mgmt=NONE", "[quorl_wifi]sta #key_mgmt=NONE");
    } else {
        conf.Replace("psk=", "#psk=", "[quorl_wifi]sta #psk=");
        conf.Replace("#key_mgmt=NONE", "key_mgmt=NONE", "[quorl_wifi]sta key_mgmt=NONE");
    }
    return conf.Save() ? 0 : -1;
}

// Both values end up inside quoted one-line settings of the configuration file, where a line break
// would start a new setting. The test comes before the file is opened.
bool AcceptableStationValues(const char* ssid, const char* passwd) {
    return quorl::IsSingleLineValue(ssid) && quorl::IsSingleLineValue(passwd);
}

// The last listing line (header skipped) whose SSID column is `ssid`; empty when none is.
bool LastLineNaming(const std::string& ctrlDir, const char* ssid, std::string& kept) {
    kept.clear();
    bool header = true;
    const bool listed =
        quorl::ReadPipeLines(WpaCli(ctrlDir, "scan_result"), kLinePiece, [&](const std::string& line) {
            if (!header && quorl::ScanLineNames(line, ssid)) kept = line;
            header = false;
            return true;
        });
    return listed && !kept.empty();
}

}  // namespace

// Writes the chosen network into the configuration file and nothing more; the daemon is neither
// started nor told. The caller's wpa flag decides between secured and open, whatever the pass
// phrase holds.
int Quorl_Wifi_Connect(_Wifi_Recv_Info node, const char* passwd, int wpa) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    // The name is read with the size of its field as the limit, so a name that fills the field
    // does not run on into the next member.
    const std::string ssid = libzet::FieldText(node.ssid, sizeof node.ssid);
    if (!passwd || !AcceptableStationValues(ssid.c_str(), passwd)) return -1;
    return WriteStationConf(ssid.c_str(), passwd, wpa != 0);
}

// Like Quorl_Wifi_Connect, this stores the settings without starting a connection. The address is
// required but goes to the trace alone, so the file does not tie the station to that access point.
int Quorl_StaMode_Connect(const char* ssid, const uint8_t* bssid, int /*unused*/, const char* passwd) {
    if (!ssid || !bssid || !passwd) {
        printf("wifi work sta mode ssid psd is NULL");
        return -1;
    }
    std::lock_guard<std::mutex> lock(quorl::mutex);
    if (!AcceptableStationValues(ssid, passwd)) return -1;
    printf("[quorl_wifi]sta connect ssid:%s bssid:%s\n", Printable(ssid).c_str(),
           libzet::MacText(bssid, libzet::MacStyle::BlankPadded).c_str());
    // The pass phrase itself selects the mode: an empty one writes an open network, with psk
    // commented out and key_mgmt=NONE active.
    return WriteStationConf(ssid, passwd, passwd[0] != '\0');
}

int Quorl_StaMode_Start() {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    std::string ctrlDir;
    // Checked before the daemon is launched, because without a usable control directory the
    // wpa_cli call below could not reach it.
    if (!ControlDirectory(ctrlDir)) return -1;
    system_cmd(quorl::CmdLine("wpa_supplicant -Dnl80211 -i wlan0 -c  %s -i wlan0 -bbr0 -dddd -B",
                              quorl::ConfFilePath(kWpaConf).c_str())
                   .c_str());
    // With -B the daemon goes to the background and the shell returns early, so it gets two
    // seconds to open its control socket before wpa_cli connects.
    libzet::SleepSeconds(2);
    std::string answer;
    // Adding a network doubles as a probe of the running daemon: a first output line that contains
    // FAIL turns the start into -1.
    if (!quorl::ReadFirstPipeLine(WpaCli(ctrlDir, "add_network"), kLinePiece, answer)) return -1;
    return answer.find("FAIL") != std::string::npos ? -1 : 0;
}

int Quorl_StaMode_Stop() {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    std::string ctrlDir;
    if (!ControlDirectory(ctrlDir)) return -1;
    // The daemon is killed before its control entry is removed, and the interface goes down last.
    // Results of these commands are not checked, so 0 means the sequence ran, not that each step
    // worked.
    for (const std::string& cmd : {std::string("busybox killall  wpa_supplicant"),
                                   quorl::CmdLine("busybox rm %s/wpa_supplicant -rf", ctrlDir.c_str())}) {
        quorl::RunRetryingOnce(cmd);
        printf("Quorl_StaMode_Stop cmd:%s\n", cmd.c_str());
    }
    libzet::SleepMs(200);
    system_cmd("ifconfig wlan0 down");
    fflush(stdout);  // keep the trace in order with the listing the shell prints
    system_cmd("ps | grep wpa_supplicant");
    return 0;
}

// Both commands address network 0, the id wpa_supplicant gives to the first network block of its
// file. The network is disabled before it is removed.
int Quorl_Wifi_DisConnect() {
    std::string ctrlDir;
    if (!ControlDirectory(ctrlDir)) return -1;
    system_cmd(quorl::CmdLine("wpa_cli -p %s -i wlan0 disable_network %d", ctrlDir.c_str(), 0).c_str());
    system_cmd(quorl::CmdLine("wpa_cli -p %s -i wlan0 remove_network %d", ctrlDir.c_str(), 0).c_str());
    return 0;
}

// The result -2 has two meanings: the state could not be asked for, or the daemon reported
// INACTIVE. An answer without a wpa_state line leaves the text empty and gives -4.
int Quorl_Check_StaLinkStatus() {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    std::string ctrlDir;
    if (!ControlDirectory(ctrlDir)) return -2;
    std::string state;
    if (!quorl::ReadFirstPipeLine(WpaCli(ctrlDir, "status | grep \"wpa_state\""), kLinePiece, state))
        return -2;
    return quorl::StationStateOf(state);
}

// Looks up the channels of the addresses in the request. Record i of the output belongs to address
// i and stays zero when that address is not in the listing. The output needs room for 14 records
// and is left alone on -1.
int Quorl_Get_WifiChannel(ScanRequest request, _Wifi_Recv_Info* out) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    _Wifi_Recv_Info area[quorl::kEngineScanRecords];
    std::memset(area, 0, sizeof area);
    std::string ctrlDir;
    if (!ControlDirectory(ctrlDir)) return -1;
    system_cmd(WpaCli(ctrlDir, "scan").c_str());
    // The scan request returns before the scan is done, so the listing is read four seconds later.
    libzet::SleepSeconds(4);
    bool header = true;
    const bool listed =
        quorl::ReadPipeLines(WpaCli(ctrlDir, "scan_result"), kLinePiece, [&](const std::string& line) {
            if (!header) quorl::MatchScanLine(line, request, area);
            header = false;
            return true;
        });
    if (!listed) return -1;
    std::memcpy(out, area, sizeof area);
    return 0;
}

int Quorl_GetRouter_Info(const char* ssid, char* bssidOut, int* channel, int* signal) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    // An empty name would match every listing line.
    if (!ssid || ssid[0] == '\0') {
        printf("ssid is NULL");
        return -1;
    }
    std::string ctrlDir;
    if (!ControlDirectory(ctrlDir)) return -1;
    std::string kept;
    // A network missing from all three attempts costs 4 + 1 + 4 + 1 + 4 = 14 seconds of waiting,
    // with the radio lock held throughout. A match ends the loop at once.
    for (int attempt = 1; attempt <= kRouterScanAttempts; ++attempt) {
        system_cmd(WpaCli(ctrlDir, "scan").c_str());
        libzet::SleepSeconds(4);
        if (LastLineNaming(ctrlDir, ssid, kept)) break;
        if (attempt < kRouterScanAttempts) libzet::SleepSeconds(1);
    }
    // ParseScanLine writes its outputs only after its checks pass, so the caller's variables are
    // unchanged when this returns -1.
    if (kept.empty() || !quorl::ParseScanLine(kept, bssidOut, channel, signal)) {
        printf("not find %s\n", Printable(ssid).c_str());
        return -1;
    }
    return 0;
}
