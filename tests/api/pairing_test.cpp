/*
 * Runs one-key pairing on a fake radio and checks the record it advertises, the peers it adds to
 * the list, the move to channel 36 and back, its pauses and its locking. One engine plays both
 * sides: Advertise captures the record text of one node, BecomeNode gives the engine another
 * address, and HearOnly puts captured texts in the next scan. That order matters, since Advertise
 * changes the node's address and clears the scan list. The fake radio, its call log, Global and
 * pL->cfg are state shared by these steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "engine/Global.h"
#include "LockProbe.h"
#include "QuorlFake.h"
#include "support/WireFormats.h"
#include "support/aes.h"
#include "airbond/airbond.h"
#include "support/base64.h"

namespace {

using apitest::H;
using testsupport::HeldElsewhere;

// The text and byte forms of an address must stay in step: nodes advertise the text, and the tests
// compare the stored entry with the bytes.
const char kMacA[] = "A6:5E:60:11:22:33";
const uint8_t kMacABytes[6] = {0xA6, 0x5E, 0x60, 0x11, 0x22, 0x33};
const char kMacB[] = "B6:00:01:02:0A:0B";
const uint8_t kMacBBytes[6] = {0xB6, 0x00, 0x01, 0x02, 0x0A, 0x0B};
const char kMacC[] = "C6:10:0F:20:30:40";

class PairingTest : public apitest::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_EQ(0, Init());
        // Drops what Init recorded, so the exact call counts and call lists below cover pairing
        // runs alone.
        fake::S().calls.clear();
        H().statuses.clear();
        H().setApIp.clear();
        Global::GetInstance()->CanChangeAp = 0;
    }

    // Makes the node `mac` (a repeater or not) and returns the record text it advertises.
    std::string Advertise(const char* mac, uint8_t repeater) {
        BecomeNode(mac, repeater);
        fake::S().radio.pairingScan.clear();
        // Zero passes mean no scan, hence -1, but the record is still advertised and the access
        // point still moved and restored. Those calls stay in the call log, while the count of
        // Quorl_Get_UserData is untouched.
        EXPECT_EQ(-1, WifiOneKeyPairing(0));
        return fake::S().radio.insertedUserData;
    }

    void BecomeNode(const char* mac, uint8_t repeater) {
        fake::S().radio.macText["wlan0"] = mac;
        Global::GetInstance()->IsRepeater = repeater;
    }

    void ClearList() {
        Cfg& cfg = pL->cfg;
        std::memset(cfg.MacAry, 0, sizeof cfg.MacAry);
        cfg.count = 0;
    }

    // The bssid is the same for each record, so peers can be told apart only by the address inside
    // the text.
    static _Wifi_Recv_Info Scanned(const std::string& text) {
        const uint8_t bssid[6] = {0x02, 0, 0, 0, 0, 1};
        return fake::MakeRecord("", 36, -40, bssid, text);
    }

    void HearOnly(const std::vector<std::string>& texts) {
        fake::S().radio.pairingScan.clear();
        for (const auto& t : texts) fake::S().radio.pairingScan.push_back(Scanned(t));
    }

    // Gives calls.size() when fn was not called, so the result may index the call list only where
    // that call is sure to have happened.
    static size_t LastIndexOf(const std::string& fn) {
        auto calls = fake::Calls();
        size_t last = calls.size();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].fn == fn) last = i;
        return last;
    }

    // The calls that move, restore and use the access point, as "name args".
    static std::vector<std::string> RadioSteps() {
        static const std::vector<std::string> relevant = {
            "Quorl_Wifi_DisConnect", "Quorl_ApMode_Stop",     "Quorl_ApMode_Start", "Quorl_Set_ApSsid",
            "system_cmd",            "Quorl_Insert_UserData", "Quorl_Get_UserData"};
        // A call without arguments leaves a trailing space, as in "Quorl_ApMode_Stop ", and the
        // expected lists spell it that way.
        std::vector<std::string> steps;
        for (const auto& c : fake::Calls())
            for (const auto& r : relevant)
                if (c.fn == r) steps.push_back(c.fn + " " + c.args);
        return steps;
    }
};

TEST_F(PairingTest, AdvertisesTheRecordAsOneCbcStream) {
    Global* g = Global::GetInstance();
    g->EditCurAp([](ApInfo& ap) {
        std::strcpy(ap.passwd, "cam-pass-1234");
        std::strcpy(ap.ssid, "CAM_AP_1");
    });
    std::string text = Advertise(kMacA, 1);

    // 132 bytes give 176 base64 characters, broken after 76, so the second line starts at index
    // 78.
    ASSERT_GT(text.size(), 78u);
    EXPECT_EQ("\r\n", text.substr(76, 2));
    int len = 0;
    std::string bytes = base64::Decode(text.data(), static_cast<int>(text.size()), len);
    ASSERT_EQ(132, len);
    std::vector<uint8_t> rec(bytes.begin(), bytes.end());
    EXPECT_EQ(0, rec[0]);
    EXPECT_EQ(0, rec[1]);
    EXPECT_EQ(0, rec[34]);
    EXPECT_EQ(1, rec[131]);

    // Decrypting the four fields one after the other on a single context only works if the
    // writer chained them the same way.
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, g->AesKey, wire::kBeaconIv);
    const char* expected[] = {"cam-pass-1234", "CAM_AP_1", "WifiOneKeyPairing", kMacA};
    // Layout of the 132 bytes: two zeros, a field at 2 to 33, a zero at 34, fields at 35 to 66, 67
    // to 98 and 99 to 130, and the repeater flag at 131. The loop has to visit them in this order
    // because the context carries the chaining value from one field to the next.
    const size_t offsets[] = {2, 35, 67, 99};
    for (int i = 0; i < 4; ++i) {
        uint8_t field[32];
        std::memcpy(field, rec.data() + offsets[i], 32);
        AES_CBC_decrypt_buffer(&ctx, field, 32);
        // Zero filled, so the comparison over 32 bytes also covers the padding after the text.
        char want[32] = {};
        std::strcpy(want, expected[i]);
        EXPECT_EQ(0, std::memcmp(field, want, 32)) << "field at " << offsets[i];
    }
    EXPECT_EQ(1, fake::CountCalls("Quorl_Insert_UserData"));
    EXPECT_EQ("p2p0", fake::Calls()[fake::IndexOf("Quorl_Insert_UserData")].args);
    EXPECT_FALSE(log->Contains("cam-pass-1234"));
}

TEST_F(PairingTest, TwoNodesPairWithEachOther) {
    std::string recordB = Advertise(kMacB, 1);

    ClearList();
    BecomeNode(kMacA, 0);
    HearOnly({recordB});
    ASSERT_EQ(1, WifiOneKeyPairing(1));
    // Taken now because the next pairing run replaces it; this is the record A sent during the run
    // in which it heard B.
    std::string recordA = fake::S().radio.insertedUserData;
    Cfg& cfg = pL->cfg;
    ASSERT_EQ(1, cfg.count);
    EXPECT_EQ(0, std::memcmp(cfg.MacAry[0].mac, kMacBBytes, 6));
    EXPECT_EQ(1, cfg.MacAry[0].mode);

    ClearList();
    BecomeNode(kMacB, 1);
    HearOnly({recordB, recordA});  // its own record is heard too
    ASSERT_EQ(1, WifiOneKeyPairing(1));
    ASSERT_EQ(1, cfg.count);
    EXPECT_EQ(0, std::memcmp(cfg.MacAry[0].mac, kMacABytes, 6));
    EXPECT_EQ(0, cfg.MacAry[0].mode);
    EXPECT_TRUE(log->Contains("get_mac:A6:5E:60:11:22:33,wifimode:0"));
    EXPECT_TRUE(log->Contains("Pairing num:1"));
}

TEST_F(PairingTest, OwnRecordAloneIsNotAPairing) {
    std::string own = Advertise(kMacA, 0);
    HearOnly({own});
    // The result is -1 rather than 0 because a node's own record counts as no peer. Zero is for
    // runs that met known peers but no new ones, as in the next test.
    EXPECT_EQ(-1, WifiOneKeyPairing(2));
    EXPECT_EQ(0, pL->cfg.count);
}

TEST_F(PairingTest, KnownPeerCountsAsKnown) {
    std::string recordB = Advertise(kMacB, 0);
    BecomeNode(kMacA, 0);
    WifiCfg entry{};
    std::memcpy(entry.mac, kMacBBytes, 6);
    ASSERT_EQ(0, pL->cfg.Update_Cfg(entry));
    HearOnly({recordB});
    EXPECT_EQ(0, WifiOneKeyPairing(1));
    EXPECT_EQ(1, pL->cfg.count);
    EXPECT_TRUE(log->Contains("mac:B6:00:01:02:0A:0B in mac_tab"));
}

TEST_F(PairingTest, NewAndKnownPeersGiveTheNewCount) {
    std::string recordB = Advertise(kMacB, 0);
    std::string recordC = Advertise(kMacC, 1);
    BecomeNode(kMacA, 0);
    WifiCfg entry{};
    std::memcpy(entry.mac, kMacBBytes, 6);
    ASSERT_EQ(0, pL->cfg.Update_Cfg(entry));
    HearOnly({recordB, recordC});
    EXPECT_EQ(1, WifiOneKeyPairing(3));
    EXPECT_EQ(2, pL->cfg.count);
}

TEST_F(PairingTest, OtherBeaconsAndEmptyRecordsAreSkipped) {
    // Valid base64, but 68 bytes long where a pairing record has 132.
    const unsigned char beacon[68] = {2, 80, 1, 2, 3};
    HearOnly({base64::Encode(beacon, sizeof beacon), "not base64 at all", ""});
    EXPECT_EQ(-1, WifiOneKeyPairing(2));
    EXPECT_EQ(0, pL->cfg.count);
    EXPECT_EQ(2, fake::CountCalls("Quorl_Get_UserData"));
}

TEST_F(PairingTest, FullListCountsNeither) {
    std::string recordB = Advertise(kMacB, 0);
    BecomeNode(kMacA, 0);
    Cfg& cfg = pL->cfg;
    // Fills the list with distinct addresses, none equal to B's, so B can be neither found nor
    // added and the result is -1 rather than 0 or 1.
    for (int i = 0; i < Cfg::kSlots; ++i) {
        cfg.MacAry[i].mac[0] = 0x10;
        cfg.MacAry[i].mac[5] = static_cast<uint8_t>(i);
    }
    cfg.count = Cfg::kSlots;
    HearOnly({recordB});
    EXPECT_EQ(-1, WifiOneKeyPairing(1));
}

TEST_F(PairingTest, TextFillingItsWholeFieldIsReadInsideItsRecord) {
    std::string recordB = Advertise(kMacB, 0);
    BecomeNode(kMacA, 0);
    // No terminator: the text runs to the very end of the last record of the scan area.
    std::string full = recordB;
    // Must be at least as long as the data field, or the copy below reads past the string. 'A' is
    // a base64 character, so the filling does not mark the end of the text.
    full.resize(257, 'A');
    fake::S().radio.onGetUserData = [&](_Wifi_Recv_Info* out) {
        _Wifi_Recv_Info& last = out[quorl::kDriverScanRecords - 1];
        std::memcpy(last.data, full.data(), sizeof last.data);
    };
    EXPECT_EQ(1, WifiOneKeyPairing(1));
}

struct MoveCase {
    const char* name;
    int apCheck;     // Quorl_Check_Ap: 0 up
    int staCheck;    // Quorl_Check_StaLinkStatus: 0 linked
    std::vector<std::string> steps;
};

class PairingMoveTest : public PairingTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(PairingMoveTest, MovesToChannel36AndBack) {
    const MoveCase& c = GetParam();
    fake::SetResult("Quorl_Check_Ap", c.apCheck);
    fake::SetResult("Quorl_Check_StaLinkStatus", c.staCheck);
    EXPECT_EQ(-1, WifiOneKeyPairing(1));
    EXPECT_EQ(c.steps, RadioSteps());
    EXPECT_EQ(6, fake::S().radio.ap.channel);
    EXPECT_EQ(1, Global::GetInstance()->CanChangeAp);
}

// With the access point up, the settings are written after a stop and no start follows; with it
// down, each write is followed by a start and a reset. A linked station adds the disconnect in
// front. In both cases the advertisement and the scan fall between the write for channel 36 and
// the write for channel 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingMoveTest,
    ::testing::Values(
        MoveCase{"LinkedStationApUp", 0, 0,
                 {"Quorl_Wifi_DisConnect ", "Quorl_ApMode_Stop ", "Quorl_ApMode_Stop ",
                  "Quorl_Set_ApSsid NVR_1234 36 0 1 0 0", "Quorl_Insert_UserData p2p0", "Quorl_Get_UserData ",
                  "Quorl_ApMode_Stop ", "Quorl_Set_ApSsid NVR_1234 6 0 1 0 2",
                  "system_cmd iwpriv p2p0 common ipc_reset"}},
        MoveCase{"NoStationApDown", -1, -3,
                 {"Quorl_Set_ApSsid NVR_1234 36 0 1 0 0", "Quorl_ApMode_Start ",
                  "system_cmd iwpriv p2p0 common ipc_reset", "Quorl_Insert_UserData p2p0", "Quorl_Get_UserData ",
                  "Quorl_Set_ApSsid NVR_1234 6 0 1 0 0", "Quorl_ApMode_Start ",
                  "system_cmd iwpriv p2p0 common ipc_reset"}}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

TEST_F(PairingTest, MoveAndRestoreTakeTheirPauses) {
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    uint64_t start = clock->NowMs();
    WifiOneKeyPairing(2);
    // disconnect 3 + stop 1 + write 1 + advertise 2 + 1 + two passes 2 + restore 1
    EXPECT_EQ(11000u, clock->NowMs() - start);
}

// A running name and pass phrase of 32 characters have no terminator in their fields: the move to
// the pairing channel and the restore write exactly those characters.
TEST_F(PairingTest, FullLengthRunningSettingsSurviveTheMoveAndTheRestore) {
    const std::string name(32, 'S'), pass(32, 'P');
    std::memcpy(fake::S().radio.ap.ssid, name.data(), 32);
    std::memcpy(fake::S().radio.ap.passwd, pass.data(), 32);
    EXPECT_EQ(-1, WifiOneKeyPairing(1));
    std::vector<std::string> writes;
    for (const fake::Call& call : fake::Calls())
        if (call.fn == "Quorl_Set_ApSsid") writes.push_back(call.args);
    EXPECT_EQ((std::vector<std::string>{name + " 36 0 1 0 0", name + " 6 0 1 0 0"}), writes);
    EXPECT_EQ(pass, fake::S().radio.writtenPasswd);
}

TEST_F(PairingTest, AlreadyOnChannel36StaysThere) {
    fake::S().radio.ap.channel = 36;
    EXPECT_EQ(-1, WifiOneKeyPairing(1));
    EXPECT_EQ((std::vector<std::string>{"Quorl_Insert_UserData p2p0", "Quorl_Get_UserData "}), RadioSteps());
    EXPECT_EQ(0, Global::GetInstance()->CanChangeAp);
}

class PairingPassesTest : public PairingTest, public ::testing::WithParamInterface<int> {};

TEST_P(PairingPassesTest, NoPositivePassesStillMovesAdvertisesAndRestores) {
    EXPECT_EQ(-1, WifiOneKeyPairing(GetParam()));
    EXPECT_EQ(0, fake::CountCalls("Quorl_Get_UserData"));
    EXPECT_EQ(1, fake::CountCalls("Quorl_Insert_UserData"));
    EXPECT_EQ(2, fake::CountCalls("Quorl_Set_ApSsid"));
}

INSTANTIATE_TEST_SUITE_P(Passes, PairingPassesTest, ::testing::Values(0, -3));

TEST_F(PairingTest, StopDuringAPassFinishesThatPassThenRestores) {
    std::string recordB = Advertise(kMacB, 0);
    std::string recordC = Advertise(kMacC, 1);
    BecomeNode(kMacA, 0);
    fake::S().radio.onGetUserData = [&](_Wifi_Recv_Info* out) {
        // Called from inside a scan, on the thread that already holds Global's mutex, so the stop
        // call can't take that mutex without blocking itself. The records are delivered after it
        // and must still be counted: result 2, with the other four passes dropped.
        WifiStopOneKeyPairing();
        out[0] = Scanned(recordB);
        out[1] = Scanned(recordC);
    };
    EXPECT_EQ(2, WifiOneKeyPairing(5));
    EXPECT_EQ(1, fake::CountCalls("Quorl_Get_UserData"));
    EXPECT_EQ("NVR_1234 6 0 1 0 0", fake::Calls()[LastIndexOf("Quorl_Set_ApSsid")].args);
}

TEST_F(PairingTest, HoldsTheGlobalLockUntilItReturns) {
    std::vector<std::string> unlockedAt;
    std::mutex& m = Global::GetInstance()->Mutex;
    fake::S().onCall = [&](const fake::Call& call) {
        // Quorl_Get_MacAddr is left out, so the test makes no promise about the lock during that
        // call.
        if (call.fn != "Quorl_Get_MacAddr" && !HeldElsewhere(m)) unlockedAt.push_back(call.fn);
    };
    WifiOneKeyPairing(2);
    fake::S().onCall = nullptr;
    // front() is evaluated only when the check fails, that is, when the vector has an element.
    EXPECT_TRUE(unlockedAt.empty()) << unlockedAt.front();
    EXPECT_GT(fake::CountCalls("Quorl_Detect_Ethtool"), 0);
    EXPECT_FALSE(HeldElsewhere(m));
}

TEST_F(PairingTest, FailedSaveStillRestoresAndFreesTheLock) {
    std::string recordB = Advertise(kMacB, 0);
    BecomeNode(kMacA, 0);
    HearOnly({recordB});
    H().saveResult = -1;
    EXPECT_EQ(-1, WifiOneKeyPairing(3));
    // The first failed save ends the run: one scan of the three asked for, then the restore.
    EXPECT_EQ(1, fake::CountCalls("Quorl_Get_UserData"));
    EXPECT_EQ(6, fake::S().radio.ap.channel);
    EXPECT_TRUE(log->Contains("[air_bond]save_cb error"));
    EXPECT_FALSE(HeldElsewhere(Global::GetInstance()->Mutex));
}

TEST_F(PairingTest, EthernetLinkReadvertisesTheRootRecord) {
    fake::SetResult("Quorl_Detect_Ethtool", 0);
    WifiOneKeyPairing(0);
    EXPECT_TRUE(log->Contains("Insert wifi pri data;level=1,rela=100"));
    // A shorter record than the pairing one: 94 characters are 92 of base64 plus one line break,
    // enough for 68 bytes, where 132 bytes would need 176.
    EXPECT_EQ(94u, fake::S().radio.insertedUserData.size());
}

TEST_F(PairingTest, EmptyListAnnouncesTheAccessPointAddress) {
    WifiOneKeyPairing(0);
    EXPECT_EQ(std::vector<std::string>{"p2p0"}, H().setApIp);
}

TEST_F(PairingTest, PairedNodeDoesNotAnnounceTheAccessPointAddress) {
    std::string recordB = Advertise(kMacB, 0);
    // Read after Advertise, because that run had an empty list and so announced the address
    // itself.
    size_t announced = H().setApIp.size();
    BecomeNode(kMacA, 0);
    HearOnly({recordB});
    ASSERT_EQ(1, WifiOneKeyPairing(1));
    EXPECT_EQ(announced, H().setApIp.size());
}

TEST_F(PairingTest, NetworkPairingSwitch) {
    WifiStopNetPairing();
    EXPECT_EQ(0, pL->NetPairing);
    WifiStopNetPairing();
    EXPECT_EQ(0, pL->NetPairing);
    WifiNetPairing();
    EXPECT_EQ(1, pL->NetPairing);
}

}  // namespace
