// airbond-ipc: the camera's host program. Fills the link configuration from the installation
// settings, supplies the storage, addressing and event callbacks, and runs the camera loop on the
// main thread until SIGTERM or SIGINT. Installer switches: --pair N, --smartlink N.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "AppPrint.h"
#include "CameraSettings.h"
#include "CameraStop.h"
#include "InstallSettings.h"
#include "InstallerSwitches.h"
#include "StopSignals.h"
#include "airbond/airbond.h"

namespace {

constexpr int kExitInitFailed = 1;
constexpr int kExitUsage = 64;

// Cancelling ends the loop after its current pass; main then leaves normally.
CameraStop g_stop(AirbondCancel);

// The camera's place in the tree, printed whenever it changes, for installers and supervisors.
void ReportTreeLevel() {
    int shown = -1;
    for (;;) {
        const int level = GetWifiLevel();
        if (level != shown) AppPrint("tree level %d\n", level);
        shown = level;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    WatchStopSignals([](int signal) { g_stop.OnStopSignal(signal); });
    AppPrint("airbond-ipc starting\n");

    InstallerSwitches switches;
    std::string error;
    if (!ParseInstallerSwitches(argc, argv, true, switches, error)) {
        fprintf(stderr, "airbond-ipc: %s\n", error.c_str());
        return kExitUsage;
    }
    InstallSettings settings;
    AirbondCfg cfg;
    CameraLoopOptions loopOptions;
    if (!LoadCameraRecord(settings, cfg, error) || !FillCameraLoopOptions(settings, loopOptions, error)) {
        fprintf(stderr, "airbond-ipc: installation settings unusable: %s\n", error.c_str());
        return kExitBadInstallSettings;
    }
    const std::string warning = LooseModeWarning(kInstallSettingsPath);
    if (!warning.empty()) fprintf(stderr, "airbond-ipc: warning: %s\n", warning.c_str());
    if (AirbondInit(&cfg) != 0) {
        fprintf(stderr, "airbond-ipc: link library initialisation failed\n");
        return kExitInitFailed;
    }
    if (loopOptions.searchPeriod > 0) AirbondSetSearchPeriod(loopOptions.searchPeriod);
    AirbondStart();
    g_stop.LibraryReady();
    std::thread(ReportTreeLevel).detach();
    if (switches.pairPasses > 0) RunOneKeyPairing(switches.pairPasses);
    // Smart-link hands the radio back to the tree and then runs the camera loop itself.
    if (switches.smartLinkSeconds > 0)
        RunSmartLink(switches.smartLinkSeconds);
    else
        AirbondIPCLoop();
    g_stop.LoopEnded();
    AppPrint("airbond-ipc stopped\n");
    // The listener threads never end: leave without running static destructors under them.
    fflush(nullptr);
    _exit(0);
}
