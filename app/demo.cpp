// airbond-nvr: the recorder's host program. Fills the link configuration, supplies the storage,
// addressing and event callbacks, runs the recorder loop and answers the device control protocol.
// Installer switch: --pair N (one-key pairing at start-up). Smart-link is a camera feature: after
// monitor mode the library resumes the camera loop, so the recorder does not offer it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "AppPrint.h"
#include "HostCallbacks.h"
#include "InstallSettings.h"
#include "InstallerSwitches.h"
#include "LinkRecord.h"
#include "NvrSsid.h"
#include "RecorderControl.h"
#include "airbond/airbond.h"

namespace {

constexpr int kPairedSlots = 14;
constexpr int kExitInitFailed = 1;
constexpr int kExitUsage = 64;

// The SSID installed in hostapd.conf, read through the shell as the product always has.
void ReadInstalledSsid(AirbondCfg& cfg) {
    FILE* pipe = popen("cat /mnt/mtd/wfcfg/hostapd.conf", "r");
    if (!pipe) return;
    if (ReadNvrSsid(pipe, g_ssid)) {
        std::memcpy(cfg.ApCfg.ssid, g_ssid, sizeof g_ssid);
        AppPrint("get ap ssid:[%s]\n", g_ssid);
        getApCfgRet = 1;
    }
    pclose(pipe);
}

void PrintPairedList() {
    unsigned char table[kPairedSlots][6] = {};
    int count = WifiGetMacArray(&table[0][0]);
    for (const auto& m : table)
        AppPrint("num:%d,%02X:%02X:%02X:%02X:%02X:%02X\n", count, m[0], m[1], m[2], m[3], m[4], m[5]);
}

void WireLibrary(const InstallSettings& settings) {
    RecorderLinks& links = Links();
    links.runLoop = AirbondNVRLoop;
    links.cancelLoop = AirbondCancel;
    links.updateAp = UpdateApConfig;
    links.bestChannel = WifiGetBestChannel;
    links.deleteMac = WifiDelMac2MacArray;
    ProtocolSettings().ssidPassphrase = settings.ssidPassphrase;
    ProtocolSettings().channelPassphrase = settings.channelPassphrase;
}

// SIGTERM and SIGINT end the program: the loop is cancelled (it takes the access point down).
void StartSignalWatcher(sigset_t stopSignals) {
    std::thread([stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        AppPrint("signal %d: stopping\n", sig);
        if (isloopCreat) AirbondCancel();
        fflush(stdout);
        _exit(0);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // every later thread inherits the mask
    StartSignalWatcher(stopSignals);

    AppPrint("base 20210705134500\n");
    InstallerSwitches switches;
    std::string error;
    if (!ParseInstallerSwitches(argc, argv, false, switches, error)) {
        fprintf(stderr, "airbond-nvr: %s\n", error.c_str());
        return kExitUsage;
    }
    InstallSettings settings;
    if (!LoadInstallSettings(kInstallSettingsPath, settings, error)) {
        fprintf(stderr, "airbond-nvr: installation settings unusable: %s\n", error.c_str());
        return kExitBadInstallSettings;
    }
    sleep(5);

    AirbondCfg cfg;
    FillRecorderRecord(settings, base_channel, cfg);
    ReadInstalledSsid(cfg);

    WireLibrary(settings);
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
