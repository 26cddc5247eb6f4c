/*
 * Writes start values straight into the plain globals and calls the singletons' own Reset
 * functions. No lock is taken here for the globals, while the recording host locks its mutex
 * itself.
 */
#include "ProcessState.h"

#include <cstring>

#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/Logger.h"
#include "platform/Quorl_wifi_api.h"
#include "RecordingHost.h"
#include "support/TimeFacility.h"

namespace testsupport {

void ResetProcessState() {
    pL = nullptr;
    monitor = 0;
    g_WifiOneKeyPairing = 0;
    CB_PacketProcess = nullptr;
    Global::GetInstance()->Reset();
    libzet::Logger::GetInstance().Reset();
    libzet::SetTimeSource(nullptr);
    std::memset(g_ko_path, 0, sizeof g_ko_path);
    std::memset(g_conf_path, 0, sizeof g_conf_path);
    Host().Reset();
}

}  // namespace testsupport
