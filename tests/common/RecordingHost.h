// A test host for the engine and the exported functions: callbacks that record what they saw
// and keep the saved configuration in memory. Callbacks may run on the engine's threads.
#pragma once

#include <atomic>
#include <mutex>
#include <climits>
#include <string>
#include <vector>

#include "airbond/airbond.h"

namespace testsupport {

struct RecordingHost {
    std::vector<unsigned char> file;  // the stored blob; empty: no configuration file yet
    static constexpr int kBytesAsked = INT_MIN;
    std::atomic<int> saveResult{kBytesAsked};  // what a save returns; kBytesAsked: the length asked
    std::atomic<int> saves{0};
    std::atomic<int> loads{0};
    std::atomic<int> pairs{0};
    std::mutex m;  // guards the vectors below against the engine's threads
    std::vector<int> statuses;
    std::vector<std::string> setIp, setApIp;

    void Reset();
};
RecordingHost& Host();

// Puts the seven recording callbacks into `cfg`.
void UseRecordingHost(AirbondCfg& cfg);

}  // namespace testsupport
