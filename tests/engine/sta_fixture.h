// Shared set-up of the camera-side engine tests: the shared link state configured like a camera,
// a paired list, the station object with the installation's metric, virtual time and a log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BeaconRecord.h"
#include "engine/Cfg.h"
#include "engine/Global.h"
#include "LogCapture.h"
#include "support/MacText.h"
#include "QuorlFake.h"
#include "TestRecords.h"
#include "VirtualClock.h"
#include "engine/WifiStaControl.h"
#include "support/WireFormats.h"

namespace camtest {

inline const uint8_t kKey[16] = {0x5a, 0x21, 0x93, 0x0c, 0x77, 0xe4, 0x18, 0xb6,
                                 0x2f, 0xd0, 0x41, 0x8a, 0x6e, 0x35, 0xc9, 0x07};
inline const uint8_t kWrongKey[16] = {0x01};
inline const uint8_t kMacA[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
inline const uint8_t kMacB[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x02};
inline const uint8_t kMacC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x03};

// A camera's configuration record: the metric and counters the camera program uses.
inline AirbondCfg CameraRecord() {
    AirbondCfg cfg = testsupport::InstallationRecord(testsupport::TestInstallation(kKey, "own-pass-1"));
    std::strcpy(cfg.MacIfName, "p2p0");
    cfg.WifiOverEth = 1;
    cfg.SwitchTimes = 4;
    cfg.DisconnectTimes = 30;
    cfg.MaxLevel = 4;
    std::strcpy(cfg.ApCfg.ssid, "CAM_OWN");
    cfg.ApCfg.channel = 6;
    cfg.AnnouncePeriod = 5;
    cfg.CheckEth = 1;
    return cfg;
}

using libzet::MacText;

// Virtual time, a log, the platform double reset and the shared link state set like a camera.
class CameraTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        ConfigureGlobal(CameraRecord());
    }

    static void ConfigureGlobal(const AirbondCfg& record) { Global::GetInstance()->CopyConfig(record); }

    static void PairIn(Cfg& list, const uint8_t* mac, int mode, const char* ssid = "", const char* passwd = "",
                       int channel = 0) {
        WifiCfg e;
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.ssid, ssid, strnlen(ssid, sizeof e.ssid));
        std::memcpy(e.passwd, passwd, strnlen(passwd, sizeof e.passwd));
        std::memcpy(e.mac, mac, 6);
        e.channel = channel;
        e.mode = mode;
        ASSERT_EQ(list.Update_Cfg(e), 0);
    }

    // A neighbour advertising `f`, encrypted with the installation key.
    static _Wifi_Recv_Info Node(const uint8_t* mac, int rssi, const testsupport::BeaconFields& f = {},
                                int channel = 6, const std::string& scanSsid = "NODE") {
        return testsupport::BeaconRecord(mac, rssi, channel, f, kKey, wire::kBeaconIv, scanSsid);
    }

    // The same neighbour as a scan hands it on: beacon record decoded in place.
    static _Wifi_Recv_Info Candidate(const uint8_t* mac, int rssi, const testsupport::BeaconFields& f = {},
                                     int channel = 6, const std::string& scanSsid = "NODE") {
        return testsupport::DecodedBeaconRecord(mac, rssi, channel, f, kKey, wire::kBeaconIv, scanSsid);
    }

    static testsupport::BeaconFields Fields(int level, int rela) {
        testsupport::BeaconFields f;
        f.level = level;
        f.rela = rela;
        return f;
    }

    static void SetScan(const std::vector<_Wifi_Recv_Info>& records) {
        std::lock_guard<std::mutex> lock(fake::Lock());
        fake::S().radio.scan = records;
    }

    static bool SameMac(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }

    testsupport::ScopedVirtualClock clock;
    testsupport::LogCapture log;
};

// The station object alone, over its own paired list.
class StaTest : public CameraTestBase {
protected:
    void SetUp() override {
        CameraTestBase::SetUp();
        cfg = std::make_unique<Cfg>([](char*, unsigned n) { return static_cast<int>(n); },
                                    [](char*, unsigned) { return -1; });
        sta = std::make_unique<WifiStaControl>(cfg.get());
        sta->SetMetric(1.7, 0.03, 0.7, 0.08, 0.1);
    }

    void Pair(const uint8_t* mac, int mode, const char* ssid = "", const char* passwd = "", int channel = 0) {
        PairIn(*cfg, mac, mode, ssid, passwd, channel);
    }

    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<WifiStaControl> sta;
};

}  // namespace camtest
