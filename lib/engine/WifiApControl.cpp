/*
 * Brings the node's access point up and publishes the beacon record other nodes read when they
 * look for a parent. Construction starts the driver, settles name and channel, writes the settings
 * and stores what is read back as both configured and current state. Later changes of level and
 * relation go through `info` into the beacon, whose network name and pass phrase are read from the
 * running access point each time.
 */
#include "engine/WifiApControl.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/ApSettings.h"
#include "engine/Global.h"
#include "support/Logger.h"
#include "support/PrintableText.h"
#include "platform/Quorl_wifi_api.h"
#include "support/SecretWipe.h"
#include "support/TimeFacility.h"
#include "support/WireFormats.h"

namespace {

constexpr size_t kFieldSize = 32;
// Six hex pairs and five colons make 17 characters, plus the terminating NUL.
constexpr int kMacTextSize = 18;
constexpr const char* kWlan0Path = "/sys/class/net/wlan0";

bool PathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// A character that is no hex digit counts as 0, so malformed text still yields a value.
int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Overwrites the first MAC digit, so 1A:2B:3C:4D:5E:6F becomes SA:2B:3C:4D:5E:6F; copying the
// whole zeroed buffer also clears the rest of the name.
void NameFromMac(ApInfo& ap, const std::string& ifname) {
    char text[kFieldSize] = {};
    Quorl_Get_MacAddr(text, ifname.c_str(), kMacTextSize);
    text[0] = 'S';
    std::memcpy(ap.ssid, text, kFieldSize);
}

void SetTxPower(uint8_t ht40) {
    system_cmd(ht40 ? "iwpriv wlan0 set_txpower 3" : "iwpriv wlan0 set_txpower 1");
    system_cmd("iwpriv wlan0 fwcmd set_txpower,63");
}

// Polls once a second and returns only when the interface exists.
void WaitForWlan0() {
    libzet::SleepSeconds(1);
    while (!PathExists(kWlan0Path)) {
        AB_LOG(Error, "wlan0 up failed");
        libzet::SleepSeconds(1);
    }
}

}  // namespace

WifiApControl::WifiApControl() {
    Global* g = Global::GetInstance();
    std::lock_guard<std::mutex> lock(g->Mutex);
    info.level = 127;
    if (Quorl_Wifi_Init(g->KoPath, g->ConfPath) != 0) throw std::runtime_error("[air_bond]wifi init failed!\n");
    if (g->FwDebug) {
        system_cmd("iwpriv wlan0 fwdbg 1");
        system_cmd("iwpriv wlan0 fwcmd ccastart");
        system_cmd("iwpriv wlan0 fwcmd set_rate_print,1");
    }
    ApInfo ap = g->GetApCfg();
    libzet::WipeOnExit wipeAp(ap);
    if (ap.ssid[0] == '\0') NameFromMac(ap, g->MacIfName);
    // Channel 0 means none is configured: the channel already running is kept.
    if (ap.channel == 0) {
        ApInfo current{};
        libzet::WipeOnExit wipeCurrent(current);
        engine::ReadRunningAp(current);
        ap.channel = current.channel;
    }
    engine::WriteAp(ap);
    // Reading back makes the stored and checked values those in force, not those requested.
    engine::ReadRunningAp(ap);
    g->SetApCfg(ap);
    if (!engine::ValidApChannel(ap.channel)) {
        AB_LOG(Error, "error channel=%d", ap.channel);
        fprintf(stderr, "error channel=%d\n", ap.channel);
        throw std::runtime_error("set error Channel !!!");
    }
    // Channels up to 14 are the 2.4 GHz band; only these are written again, with the values read
    // back.
    if (ap.channel <= 14) {
        fprintf(stderr, "##################set:%d\n", ap.channel);
        engine::WriteAp(ap);
    }
    if (g->TxPowerCtrl) SetTxPower(ap.ht40);
    WaitForWlan0();
    g->SetCurAp(ap);
    Quorl_Bridge_Init();
}

// Takes no lock: UpdateNodeInfo calls it with the Global mutex held, and locking that again would
// deadlock.
void WifiApControl::SetPriData(int level, int apstatus, double rela) {
    Global* g = Global::GetInstance();
    // Relation travels as whole hundredths with the fraction cut: 1.0 becomes 100, 0.756 becomes
    // 75.
    unsigned r = static_cast<unsigned>(rela * 100);
    AB_LOG(Info, "Insert wifi pri data;level=%d,rela=%d", level & 0xFF, static_cast<int>(r & 0xFF));

    // Advertise what hostapd serves now, not the configured values.
    ApInfo current{};
    libzet::WipeOnExit wipeCurrent(current);
    engine::ReadRunningAp(current);
    wire::Beacon beacon;
    libzet::WipeOnExit wipeBeacon(beacon);
    beacon.level = static_cast<uint8_t>(level);
    beacon.rela = static_cast<uint8_t>(r);
    std::memcpy(beacon.passwd, current.passwd, sizeof beacon.passwd);
    beacon.apstatus = static_cast<uint8_t>(apstatus);
    std::memcpy(beacon.ssid, current.ssid, sizeof beacon.ssid);
    beacon.wpa = static_cast<uint8_t>(current.open ^ 1);
    printf("ssid=%s\n", libzet::PrintableText(current.ssid, sizeof current.ssid).c_str());

    std::string text = wire::EncodeBeacon(beacon, g->AesKey);
    Quorl_Insert_UserData(g->MacIfName.c_str(), text.c_str());
}

// Ignores the status in `node` and asks for the present one.
void WifiApControl::UpdateNodeInfo(nodeinfo node) {
    Global* g = Global::GetInstance();
    std::lock_guard<std::mutex> lock(g->Mutex);
    info.level = node.level;
    info.rela = node.rela;
    info.apstatus = Quorl_Get_ApStatus();
    SetPriData(info.level, info.apstatus, info.rela);
}

// Missing groups become 0 because `p` stays on the final NUL: "AA:BB" gives AA BB 00 00 00 00, and
// null text gives six zeros.
void WifiApControl::getMac(const char* text, unsigned char* mac) {
    const char* p = text ? text : "";
    for (int i = 0; i < 6; ++i) {
        size_t len = std::strcspn(p, ":");
        int high = len >= 1 ? HexNibble(p[0]) : 0;
        int low = len >= 2 ? HexNibble(p[1]) : 0;
        mac[i] = static_cast<unsigned char>(high << 4 | low);
        p += len;
        if (*p == ':') ++p;
    }
    AB_LOG(Debug, "ON GetMac = 0x%x\t0x%x\t0x%x\t0x%x\t0x%x\t0x%x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

int WifiApControl::GetMacAddr(unsigned char* mac) {
    char text[kMacTextSize] = {};
    Quorl_Get_MacAddr(text, Global::GetInstance()->MacIfName.c_str(), kMacTextSize);
    text[kMacTextSize - 1] = '\0';
    getMac(text, mac);
    // The number of bytes written to `mac`, which must have room for them.
    return 6;
}
