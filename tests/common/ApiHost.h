// The library builds its one engine per process (AirbondInit); API tests share it. This host
// supplies recording callbacks, builds the engine on the platform fake in virtual time, and
// puts engine, fake and records back to a known state for each test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "LinkSys.h"

namespace testsupport {

struct HostRecord {
    std::vector<int> statuses;             // WifiStatusCb codes, in order
    std::vector<std::string> setIp;        // SetIpCb interface names
    std::vector<std::string> setApIp;      // SetApIpCb interface names
    std::vector<std::vector<char>> saves;  // blobs handed to SaveCb
    int saveResult = 1128;                 // what SaveCb returns
    std::vector<std::vector<char>> frames; // MonitorPacketCb buffers
};

// Locked access to the record: callbacks may run on engine threads.
class Host {
public:
    static HostRecord Snapshot();
    static void SetSaveResult(int result);
};

// Builds the engine on first use; later calls return it. Needs the API tests' platform fake.
LinkSys& Engine();

// Fake reset, empty paired list, no parent, flags and records cleared, the engine's node
// information back to its start values, wlan0 present.
void ResetEngine();

// True when another thread cannot take `m` at this moment.
bool HeldElsewhere(std::mutex& m);

}  // namespace testsupport
