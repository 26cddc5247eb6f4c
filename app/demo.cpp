// airbond-nvr: the recorder's host program. Fills the link configuration, supplies the storage,
// addressing and event callbacks, runs the recorder loop and answers the device control protocol.
// Installer switch: --pair N (one-key pairing at start-up). Smart-link is a camera feature: after
// monitor mode the library resumes the camera loop, so the recorder does not offer it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "AppPrint.h"
#include "HostCallbacks.h"
#include "InstallSettings.h"
#include "InstallerSwitches.h"
#include "LinkRecord.h"
#include "support/MacText.h"
#include "NvrSsid.h"
#include "RecorderControl.h"
#include "StopSignals.h"
#include "airbond/airbond.h"

namespace {

constexpr int kPairedSlots = 14;
constexpr int kExitInitFailed = 1;
constexpr int kExitUsage = 64;

void ReadInstalledSsid(AirbondCfg& cfg) {
    if (!ReadInstalledNvrSsid(g_ssid)) return;
    std::memcpy(cfg.ApCfg.ssid, g_ssid, sizeof g_ssid);
    getApCfgRet = 1;
}

void PrintPairedList() {
    unsigned char table[kPairedSlots][6] = {};
    int count = WifiGetMacArray(&table[0][0]);
    for (const auto& m : table)
        AppPrint("num:%d,%s\n", count, libzet::MacText(m).c_str());
}

// SIGTERM and SIGINT end the program: the loop is cancelled (it takes the access point down).
void Stop(int sig) {
    AppPrint("signal %d: stopping\n", sig);
    if (isloopCreat) AirbondCancel();
    fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    WatchStopSignals(Stop);

    AppPrint("base 20210705134500\n");
    InstallerSwitches switches;
    std::string error;
    if (!ParseInstallerSwitches(argc, argv, false, switches, error)) {
        fprintf(stderr, "airbond-nvr: %s\n", error.c_str());
        return kExitUsage;
    }
    InstallSettings settings;
    if (!LoadInstallSettings(kInstallSettingsPath, settings, error) ||
        !ApplyControlSettings(settings, Gate(), error)) {
        fprintf(stderr, "airbond-nvr: installation settings unusable: %s\n", error.c_str());
        return kExitBadInstallSettings;
    }
    const std::string warning = LooseModeWarning(kInstallSettingsPath);
    if (!warning.empty()) fprintf(stderr, "airbond-nvr: warning: %s\n", warning.c_str());
    AppPrint("control_from=%s, control_auth=%d\n", ControlFromName(Gate().from), Gate().auth ? 1 : 0);
    sleep(5);

    AirbondCfg cfg;
    FillRecorderRecord(settings, base_channel, cfg);
    ReadInstalledSsid(cfg);

    UseLinkLibrary(settings);
    // Without a link engine every later library call is invalid: stop here instead.
    if (AirbondInit(&cfg) != 0) {
        fprintf(stderr, "airbond-nvr: link library initialisation failed\n");
        return kExitInitFailed;
    }
    AirbondStart();
    if (switches.pairPasses > 0) RunOneKeyPairing(switches.pairPasses);
    PrintPairedList();
    creatLoopThread();

    AppPrint("11111111111sleep...\n");
    UDP_InitServer();
    AppPrint("22222222222sleep...\n");
    WifiNetPairing();
    for (;;) sleep(1);
}
