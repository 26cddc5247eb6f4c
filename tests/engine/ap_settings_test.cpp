// Every way the camera side writes hostapd's settings, each with a network name and a pass phrase
// of 32 characters. Such fields have no terminator. The platform double reads the texts it is
// handed up to their terminator, as the real configuration writer does, so a caller that hands a
// field on as it stands writes the bytes behind it as well (the channel, the HT40 flag).
#include <cstring>
#include <string>

#include "loop_fixture.h"

namespace camtest {
namespace {

const std::string kName32(32, 'S');
const std::string kPass32(32, 'P');

struct WriteCase {
    const char* name;
    void (*arrange)(AirbondCfg& record);
    void (*act)(LinkSys& link);
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class FullLengthApSettings : public LoopTest, public ::testing::WithParamInterface<WriteCase> {
public:
    // Has the camera join a paired kit parent on channel 11 that advertises a full-length pass phrase.
    static void JoinParent(LinkSys& link) {
        PairIn(link.cfg, kMacA, 0);
        testsupport::BeaconFields parent = Fields(1, 100);
        parent.ssid = "NVR_PARENT";
        parent.passwd = kPass32;  // taken over with SamePasswd
        _Wifi_Recv_Info candidate = Candidate(kMacA, -60, parent, 11, "NVR_PARENT");
        fake::SetResult("Quorl_Check_StaLinkStatus", 0);
        link.sta.Connect(candidate);
    }
};

TEST_P(FullLengthApSettings, ReachHostapdAsExactlyTheir32Characters) {
    std::memcpy(record.ApCfg.ssid, kName32.data(), 32);
    std::memcpy(record.ApCfg.passwd, kPass32.data(), 32);
    record.ApCfg.channel = 6;  // the byte behind the name
    record.ApCfg.ht40 = 1;     // the byte behind the pass phrase
    GetParam().arrange(record);
    Build();  // the radio bring-up serves the configured settings: hostapd holds them from here on
    GetParam().act(*link);

    ASSERT_GE(fake::IndexOf("Quorl_Set_ApSsid"), 0) << "the case writes the settings";
    std::lock_guard<std::mutex> lock(fake::Lock());
    EXPECT_EQ(fake::S().radio.writtenSsid, kName32);
    EXPECT_EQ(fake::S().radio.writtenPasswd, kPass32);
}

void RunPasses(LinkSys& link, int passes) {
    CameraLoop loop(link);
    for (int k = 0; k < passes; ++k) loop.Pass();
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FullLengthApSettings,
    ::testing::Values(
        WriteCase{"LinklessPassesRestoreTheConfiguredAp", [](AirbondCfg& r) { r.DisconnectTimes = 1; },
                  [](LinkSys& link) { RunPasses(link, 1); }},
        WriteCase{"WiredRootOffChannel38RestoresTheConfiguredAp", [](AirbondCfg& r) { r.IsRepeater = 1; },
                  [](LinkSys& link) {
                      fake::S().radio.ap.channel = 38;
                      link.EthState = 0;
                      RunPasses(link, 1);
                  }},
        WriteCase{"WiredRootRestartsItsAccessPoint",
                  [](AirbondCfg& r) {
                      r.IsRepeater = 1;
                      r.CheckEth = 0;
                  },
                  [](LinkSys& link) {
                      fake::SetResult("Quorl_Check_Ap", -1);
                      RunPasses(link, 5);
                  }},
        WriteCase{"RootPromotionKeepsTheRunningAp", [](AirbondCfg& r) { r.IsRepeater = 1; },
                  [](LinkSys& link) { link.go(); }},
        WriteCase{"ParentChannelMoveKeepsTheRunningAp", [](AirbondCfg& r) { r.SamePasswd = 1; },
                  FullLengthApSettings::JoinParent},
        WriteCase{"OfflineNoticeRestoresTheConfiguredAp", [](AirbondCfg&) {},
                  [](LinkSys& link) {
                      fake::S().radio.ap.channel = 38;
                      static const char kNotice[] = "RepeaterOFFLINE";
                      char buf[kDiscoveryDatagramMax + 1] = {};
                      std::memcpy(buf, kNotice, sizeof kNotice - 1);
                      link.OnOfflineDatagram(buf, sizeof kNotice - 1, "192.168.147.9");
                  }}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

}  // namespace
}  // namespace camtest
