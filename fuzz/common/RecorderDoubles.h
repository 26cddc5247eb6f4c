// The link library as the recorder's control protocol calls it, as doubles that record every
// call: the loop returns at once, and the configuration file is a file in the scratch directory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "airbond/airbond.h"

namespace fuzzsupport {

struct LinkCalls {
    int loopsRun = 0;
    int cancels = 0;
    std::vector<ApInfo> updates;
    std::vector<int> regions;
    std::vector<std::array<uint8_t, 6>> deletedMacs;
    bool configDeleted = false;

    bool Any() const;
};

class RecorderDoubles {
public:
    static constexpr const char* kSsidPassphrase = "ssid-pass-1";
    static constexpr const char* kChannelPassphrase = "chan-pass-2";
    static constexpr int kBestChannel = 11;

    // Wires the recorder's links and protocol settings to the doubles (once per process).
    RecorderDoubles();

    // The recorder's state as at a program start, with `ssidLocked` and `ssidFromHostapd` as
    // given; then ForgetCalls.
    void Reset(bool ssidLocked, bool ssidFromHostapd);
    // Forgets the calls and puts the configuration file back.
    void ForgetCalls();

    // The calls since the last Reset, once a loop thread started by them has ended.
    LinkCalls Calls();
};

}  // namespace fuzzsupport
