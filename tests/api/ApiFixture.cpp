/*
 * Supplies what the tests of the exported functions share: a filled-in record, the bytes of a
 * configuration file, and the steps that give each test a reset platform double and leave no
 * engine behind. Init captures both output streams while AirbondInit runs and keeps stderr for the
 * test.
 */
#include "ApiFixture.h"

#include <cstring>

#include "engine/Global.h"
#include "QuorlFake.h"
#include "TestRecords.h"
#include "Wlan0Sysfs.h"

namespace apitest {

const uint8_t kKey[16] = {0xC4, 0x07, 0x5A, 0x91, 0x3E, 0xB2, 0x68, 0x1D,
                          0xF0, 0x2C, 0x85, 0x4B, 0x77, 0xE9, 0x16, 0xA3};
const char* const kPasswd = "ap-pass-7731";


AirbondCfg Record() {
    AirbondCfg cfg = testsupport::RecorderRecord(testsupport::TestInstallation(kKey, kPasswd), 6);
    cfg.LogLevel = 3;
    std::strcpy(cfg.ApCfg.ssid, "NVR_1234");
    return cfg;
}

std::vector<unsigned char> Mac(int n) { return {0xA4, 0x5E, 0x60, 0x00, 0x10, static_cast<unsigned char>(n)}; }

std::vector<unsigned char> Blob(const std::vector<std::vector<unsigned char>>& macs, const std::vector<int>& modes) {
    // The 1128 bytes are a header of 8 and room for 14 entries of 80, so macs may hold up to 14.
    // The second entry starts at 88, with its address at 152 and its mode at 164. modes may be
    // shorter than macs; the rest get 0.
    std::vector<unsigned char> b(1128, 0);
    b[4] = static_cast<unsigned char>(macs.size());
    for (size_t i = 0; i < macs.size(); ++i) {
        unsigned char* entry = &b[8 + 80 * i];
        std::memcpy(entry + 64, macs[i].data(), 6);
        entry[76] = static_cast<unsigned char>(i < modes.size() ? modes[i] : 0);
        if (i < modes.size() && modes[i] == 2) {
            std::strcpy(reinterpret_cast<char*>(entry), "HomeRouter");
            std::strcpy(reinterpret_cast<char*>(entry) + 32, "router-pass");
        }
    }
    return b;
}

void ApiTest::SetUp() {
    ASSERT_TRUE(testsupport::Wlan0Sysfs::Ready()) << "needs root for a private mount namespace";
    testsupport::Wlan0Sysfs::SetPresent(true);
    fake::Reset();
}

void ApiTest::TearDown() {
    delete pL;
    pL = nullptr;
}

int ApiTest::Init(const AirbondCfg& cfg) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = AirbondInit(&cfg);
    initStderr = testing::internal::GetCapturedStderr();
    // Fetching the text is what ends the capture; the text itself is dropped.
    testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace apitest
