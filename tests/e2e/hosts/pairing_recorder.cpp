// A recorder host for end-to-end tests of network pairing. The recorder program keeps network
// pairing on for good; this one starts with it off and switches it on once the file
// /tmp/net-pairing exists in its node. Everything else comes from the node's installation files.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "AppPrint.h"
#include "InstallSettings.h"
#include "LinkRecord.h"
#include "airbond/airbond.h"

namespace {

constexpr const char* kSwitchFile = "/tmp/net-pairing";
constexpr int kChannel = 38;

}  // namespace

int main() {
    InstallSettings settings;
    std::string error;
    if (!LoadInstallSettings(kInstallSettingsPath, settings, error)) {
        fprintf(stderr, "pairing-recorder: installation settings unusable: %s\n", error.c_str());
        return kExitBadInstallSettings;
    }
    AirbondCfg cfg;
    FillRecorderRecord(settings, kChannel, cfg);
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
