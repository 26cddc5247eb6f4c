// Fixture for the exported functions: a host with recording callbacks and an in-memory
// configuration file, the platform double, virtual time and a fake wlan0 in sysfs. Each test
// starts without an engine (test_main's reset point); the one it builds is destroyed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/LinkSys.h"
#include "LogCapture.h"
#include "RecordingHost.h"
#include "VirtualClock.h"
#include "airbond/airbond.h"

namespace apitest {

using testsupport::RecordingHost;
inline RecordingHost& H() { return testsupport::Host(); }

extern const uint8_t kKey[16];
extern const char* const kPasswd;

AirbondCfg Record();  // the recorder's record with the test host's callbacks
std::vector<unsigned char> Blob(const std::vector<std::vector<unsigned char>>& macs,
                                const std::vector<int>& modes = {});
std::vector<unsigned char> Mac(int n);

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // AirbondInit with stdout/stderr captured; returns its result.
    int Init(const AirbondCfg& cfg);
    int Init() { return Init(Record()); }

    std::unique_ptr<testsupport::LogCapture> log = std::make_unique<testsupport::LogCapture>();
    testsupport::ScopedVirtualClock clock;
    std::string initStderr;
};

}  // namespace apitest
