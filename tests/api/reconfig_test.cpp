/*
 * Exercises UpdateApConfig and WifiGetBestChannel against the platform double, checking both their
 * results and the exact platform calls behind them. The fixture brings the library up with Init,
 * then records how many calls were already logged, so each test looks at what came after. Results
 * set or queued on the double steer a run into its branches: link up, access point down, settings
 * refused. Tests then compare the call log, the statuses reported to the host, the stored
 * configuration and the state of ConfigLock.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "engine/Global.h"
#include "QuorlFake.h"

namespace apitest {
namespace {

class Reconfig : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before Init runs on a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_EQ(Init(), 0);
        fake::SetResult("Quorl_Check_NetInterface", -1);  // p2p0 goes away with hostapd
        H().statuses.clear();
        // Taken last, so that the calls Init makes stay out of CallsSinceMark.
        mark = fake::Calls().size();
    }

    // Renders each call as its name, plus a space and the arguments if it has some:
    // "Quorl_Bridge_Del p2p0", but plain "Quorl_ApMode_Stop".
    std::vector<std::string> CallsSinceMark() {
        std::vector<std::string> out;
        auto calls = fake::Calls();
        for (size_t i = mark; i < calls.size(); ++i)
            out.push_back(calls[i].args.empty() ? calls[i].fn : calls[i].fn + " " + calls[i].args);
        return out;
    }

    // The name must leave room for its terminator, so 31 characters at most; the test for full
    // fields overwrites them afterwards.
    static ApInfo Ap(const char* ssid, int channel, uint8_t ht40) {
        ApInfo ap;
        std::memset(&ap, 0, sizeof ap);
        std::strcpy(ap.ssid, ssid);
        std::strcpy(ap.passwd, "new-pass-42");
        ap.channel = channel;
        ap.ht40 = ht40;
        return ap;
    }

    size_t mark = 0;
};

// The station link is polled five times without coming up before the access point is looked at, so
// no disconnect appears in the list. Status 3 comes first and 4 once the access point runs again.
TEST_F(Reconfig, UpdateApConfigRewritesAndRestartsTheAccessPoint) {
    ApInfo ap = Ap("NVR_NEW", 38, 1);
    uint64_t t0 = clock->NowMs();
    EXPECT_EQ(UpdateApConfig(&ap), 0);
    std::vector<std::string> expected(5, "Quorl_Check_StaLinkStatus");
    for (const char* c : {"Quorl_Check_Ap", "Quorl_ApMode_Stop", "Quorl_Check_NetInterface p2p0",
                          "Quorl_Set_ApSsid NVR_NEW 38 0 1 0 0", "Quorl_Get_ApSsid", "Quorl_ApMode_Start",
                          "Quorl_Check_Ap", "Quorl_Bridge_Del p2p0", "Quorl_Bridge_Del wlan0"})
        expected.push_back(c);
    EXPECT_EQ(CallsSinceMark(), expected);
    EXPECT_EQ(H().statuses, (std::vector<int>{3, 4}));
    // A lower bound on the pauses, measured on the fixture's clock.
    EXPECT_GE(clock->NowMs() - t0, 6500u);
    const ApInfo conf = Global::GetInstance()->GetApCfg();
    EXPECT_STREQ(conf.ssid, "NVR_NEW");
    EXPECT_STREQ(conf.passwd, "new-pass-42");
    EXPECT_EQ(conf.channel, 38);
    EXPECT_STRNE(Global::GetInstance()->GetCurAp().ssid, "NVR_NEW") << "the settings in force are left alone";
    EXPECT_TRUE(pL->ConfigLock.try_lock()) << "the lock is released";
    pL->ConfigLock.unlock();
}

TEST_F(Reconfig, RecorderKeepsItsAccessPointInTheBridge) {
    Global::GetInstance()->IsNvr = 1;
    ApInfo ap = Ap("NVR_NEW", 38, 1);
    EXPECT_EQ(UpdateApConfig(&ap), 0);
    // Global is shared by the whole process, so the flag is put back before the checks.
    Global::GetInstance()->IsNvr = 0;
    const std::vector<std::string> calls = CallsSinceMark();
    EXPECT_EQ(calls.back(), "Quorl_Bridge_Del p2p0");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Quorl_Bridge_Del wlan0"), 0);
    EXPECT_EQ(H().statuses, (std::vector<int>{3, 4}));
}

TEST_F(Reconfig, ConnectedStationIsDroppedBeforeTheAccessPointIsTouched) {
    // Only the first poll reports a link; one such answer must lead to exactly one disconnect.
    fake::QueueResults("Quorl_Check_StaLinkStatus", {0});
    ApInfo ap = Ap("NVR_NEW", 6, 0);
    EXPECT_EQ(UpdateApConfig(&ap), 0);
    int drop = fake::IndexOf("Quorl_Wifi_DisConnect", mark);
    // IndexOf gives -1 for a call that was not made, which would pass the "earlier than" check
    // below.
    ASSERT_GE(drop, 0);
    EXPECT_LT(drop, fake::IndexOf("Quorl_ApMode_Stop", mark));
    EXPECT_EQ(fake::CountCalls("Quorl_Wifi_DisConnect"), 1);
}

TEST_F(Reconfig, AccessPointThatStaysDownFailsButKeepsTheNewSettings) {
    // The first answer is for the check before the stop, the second for the check after the
    // restart. The failed second check ends the update: no status 4 and no bridge removal, though
    // the settings were already written.
    fake::QueueResults("Quorl_Check_Ap", {0, -1});
    ApInfo ap = Ap("NVR_DOWN", 11, 1);
    EXPECT_EQ(UpdateApConfig(&ap), -1);
    EXPECT_EQ(H().statuses, std::vector<int>{3});
    EXPECT_STREQ(fake::S().radio.ap.ssid, "NVR_DOWN");
    EXPECT_EQ(fake::CountCalls("Quorl_Bridge_Del"), 0);
    EXPECT_TRUE(pL->ConfigLock.try_lock());
    pL->ConfigLock.unlock();
}

TEST_F(Reconfig, RefusedSettingsFailAndTheOldAccessPointServesOn) {
    // The platform refuses a value that would span lines; the old settings stay in force.
    fake::SetResult("Quorl_Set_ApSsid", -1);
    std::string before = fake::S().radio.ap.ssid;
    // The result set above forces the refusal, whatever the name holds.
    ApInfo ap = Ap("evil\nchannel=1", 38, 1);
    EXPECT_EQ(UpdateApConfig(&ap), -1);
    EXPECT_EQ(fake::S().radio.ap.ssid, before);
    EXPECT_STREQ(Global::GetInstance()->GetApCfg().ssid, before.c_str());
    EXPECT_GE(fake::IndexOf("Quorl_ApMode_Start", mark), 0) << "the access point is brought back";
    // Status 4 tells that the access point is running again, not that the new settings were taken:
    // the call itself returned -1.
    EXPECT_EQ(H().statuses, (std::vector<int>{3, 4}));
    EXPECT_TRUE(log->Contains("AP settings refused."));
    EXPECT_TRUE(pL->ConfigLock.try_lock());
    pL->ConfigLock.unlock();
}

TEST_F(Reconfig, LingeringApInterfaceIsLoggedAndTheUpdateGoesOn) {
    // Overrides the fixture's -1, so p2p0 still seems present after the stop.
    fake::SetResult("Quorl_Check_NetInterface", 0);
    ApInfo ap = Ap("NVR_NEW", 1, 0);
    EXPECT_EQ(UpdateApConfig(&ap), 0);
    EXPECT_TRUE(log->Contains("AP Interface not down."));
}

TEST_F(Reconfig, NullRecordIsRefused) {
    EXPECT_EQ(UpdateApConfig(nullptr), -1);
    EXPECT_TRUE(CallsSinceMark().empty());
}

// hostapd runs on none of these, and a channel=0 left in hostapd.conf would fail the next start.
TEST_F(Reconfig, ChannelsAnAccessPointCannotUseAreRefusedBeforeAnythingIsTouched) {
    // 15 and 36 lie below the accepted 38, so a plain upper limit would not do; 36 and 39 show
    // that its neighbours are refused too.
    for (int channel : {0, -1, 15, 36, 39}) {
        SCOPED_TRACE(channel);
        ApInfo ap = Ap("NVR_NEW", channel, 0);
        EXPECT_EQ(UpdateApConfig(&ap), -1);
        EXPECT_TRUE(CallsSinceMark().empty());
        EXPECT_TRUE(H().statuses.empty());
    }
    EXPECT_TRUE(log->Contains("AP channel 0 refused."));
}

// A name or pass phrase of 32 characters fills its field with no terminator: hostapd gets exactly
// those characters, not the channel byte (38: '&') or the flags that follow in the record.
TEST_F(Reconfig, ThirtyTwoCharacterSettingsReachHostapdExactly) {
    ApInfo ap = Ap("", 38, 1);
    std::memset(ap.ssid, 'S', sizeof ap.ssid);
    std::memset(ap.passwd, 'P', sizeof ap.passwd);
    EXPECT_EQ(UpdateApConfig(&ap), 0);
    EXPECT_EQ(fake::S().radio.writtenSsid, std::string(32, 'S'));
    EXPECT_EQ(fake::S().radio.writtenPasswd, std::string(32, 'P'));
    const ApInfo conf = Global::GetInstance()->GetApCfg();
    // Built with an explicit length, because the full field has no terminator to stop at.
    EXPECT_EQ(std::string(conf.ssid, sizeof conf.ssid), std::string(32, 'S'));
    EXPECT_EQ(conf.channel, 38);
}

TEST_F(Reconfig, BestChannelPerRegionStopsARunningAccessPoint) {
    fake::S().radio.bestChannel = 11;
    struct Case {
        int region;
        int channel;
        bool scans;
    };
    // Regions 0 to 2 return the scanned channel, here 11. Region 3 gives a fixed 38 and unknown
    // regions give 0, both without a scan, yet the access point is stopped in every case.
    const Case cases[] = {{0, 11, true}, {1, 11, true}, {2, 11, true}, {3, 38, false}, {7, 0, false}, {-1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        // Moved for each region, so that a scan made for an earlier one is not counted.
        mark = fake::Calls().size();
        EXPECT_EQ(WifiGetBestChannel(c.region), c.channel);
        auto calls = CallsSinceMark();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "Quorl_Check_Ap");
        EXPECT_EQ(calls[1], "Quorl_ApMode_Stop");
        EXPECT_EQ(fake::IndexOf("Quorl_Get_BestChannel", mark) >= 0, c.scans);
    }
}

TEST_F(Reconfig, BestChannelLeavesAStoppedAccessPointAlone) {
    fake::SetResult("Quorl_Check_Ap", -1);
    EXPECT_EQ(WifiGetBestChannel(3), 38);
    EXPECT_EQ(fake::IndexOf("Quorl_ApMode_Stop", mark), -1);
}

}  // namespace
}  // namespace apitest
