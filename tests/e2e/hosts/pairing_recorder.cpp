// A recorder host for end-to-end tests of network pairing. The recorder program keeps network
// pairing on for good; this one starts with it off and switches it on once the file
// /tmp/net-pairing exists in its node. Everything else comes from the node's installation files.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "AppPrint.h"
#include "HostCallbacks.h"
#include "InstallSettings.h"
#include "airbond/airbond.h"

namespace {

constexpr const char* kSwitchFile = "/tmp/net-pairing";
constexpr const char* kConfigDir = "/mnt/mtd/wfcfg";

void FillRecord(AirbondCfg& cfg, const InstallSettings& settings) {
    std::memset(static_cast<void*>(&cfg), 0, sizeof cfg);
    SetHostCallbacks(cfg);
    cfg.RelaSlope = 1.7;
    cfg.RelaScale = 0.03;
    cfg.RelaOffset = 0.7;
    cfg.ParentBonus = 0.08;
    cfg.LevelPenalty = 0.1;
    std::strcpy(cfg.MacIfName, "wlan0");
    cfg.TxPowerCtrl = 1;
    cfg.IsRepeater = 1;
    cfg.MaxLevel = 8;
    cfg.LogLevel = 1;
    cfg.EncryptData = 1;
    std::memcpy(cfg.AesKey, settings.aesKey, sizeof cfg.AesKey);
    std::strcpy(cfg.KoPath, kConfigDir);
    std::strcpy(cfg.ConfPath, kConfigDir);
    cfg.ApCfg.channel = 38;
    std::strncpy(cfg.ApCfg.passwd, settings.apPassphrase.c_str(), sizeof cfg.ApCfg.passwd - 1);
    cfg.ApCfg.ht40 = 1;
    cfg.AnnouncePeriod = 1;
    cfg.CheckEth = 1;
}

}  // namespace

int main() {
    InstallSettings settings;
    std::string error;
    if (!LoadInstallSettings(kInstallSettingsPath, settings, error)) {
        fprintf(stderr, "pairing-recorder: installation settings unusable: %s\n", error.c_str());
        return kExitBadInstallSettings;
    }
    AirbondCfg cfg;
    FillRecord(cfg, settings);
    if (AirbondInit(&cfg) != 0) return 1;
    WifiStopNetPairing();  // before the loop starts the announcement listener
    AirbondStart();
    std::thread([] { AirbondNVRLoop(); }).detach();
    AppPrint("network pairing off\n");
    while (access(kSwitchFile, F_OK) != 0) usleep(200 * 1000);
    WifiNetPairing();
    AppPrint("network pairing on\n");
    for (;;) sleep(1);
}
