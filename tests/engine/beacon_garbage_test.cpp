// Beacon user data that no node of the installation inserted: not base64, cut short, random
// bytes, another installation's key. Such a neighbour is never joined, and decoding it never
// reads beyond its scan record.
#include <random>

#include "support/WireFormats.h"
#include "support/base64.h"
#include "sta_fixture.h"

namespace camtest {
namespace {

std::string Encoded(const std::string& bytes) {
    return base64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Level 1, relation 100, then random bytes where the encrypted fields belong.
std::string RandomRecordAtLevel1() {
    std::mt19937 gen(4711);
    std::string rec(68, '\0');
    for (char& c : rec) c = static_cast<char>(gen() & 0xFF);
    rec[0] = 1;
    rec[1] = 100;
    return rec;
}

std::string ValidText() {
    testsupport::BeaconFields f;
    return testsupport::BeaconText(f, kKey, wire::kBeaconIv);
}

struct GarbageCase {
    const char* what;
    std::string text;  // the user data as the scan reports it
    bool scored;       // decodes to a level and relation that make it a candidate
};

class BeaconGarbageTest : public StaTest, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(BeaconGarbageTest, IsNeverJoined) {
    const GarbageCase& c = GetParam();
    Pair(kMacA, 0);
    _Wifi_Recv_Info r = testsupport::PlainRecord(kMacA, -50, 6, "NODE");
    std::memcpy(r.data, c.text.data(), std::min(c.text.size(), sizeof r.data));
    SetScan({r});

    _Wifi_Recv_Info best = sta->Scanning(0);
    if (!c.scored) {
        EXPECT_EQ(best.rssi, 0) << "not a candidate";
        return;
    }
    ASSERT_TRUE(SameMac(best.bssid, kMacA));
    EXPECT_EQ(sta->Connect(best), -1);
    EXPECT_EQ(fake::CountCalls("Quorl_StaMode_Stop"), 0) << "the station was reconfigured";
    const uint8_t zero[6] = {};
    EXPECT_TRUE(SameMac(sta->ParentMac, zero));
    EXPECT_TRUE(log.Contains("Connect failed,ERROR KEY!"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BeaconGarbageTest,
    ::testing::Values(GarbageCase{"NotBase64", std::string(92, '!'), false},
                      GarbageCase{"BytesAbove7F", std::string(200, '\xC3'), false},
                      GarbageCase{"OnlyLineBreaks", "\r\n\r\n\r\n", false},
                      GarbageCase{"OnlyPadding", std::string(12, '='), false},
                      GarbageCase{"OneCharacter", "B", false},
                      GarbageCase{"FullRecordWithoutTerminator", std::string(300, 'A'), false},
                      GarbageCase{"TwoBytesLevel1Relation100", "AWQ=", true},
                      GarbageCase{"RecordCutInsideThePassPhrase", ValidText().substr(0, 40), true},
                      GarbageCase{"RandomFieldsAtLevel1", Encoded(RandomRecordAtLevel1()), true},
                      GarbageCase{"AnotherInstallationsKey",
                                  testsupport::BeaconText({}, kWrongKey, wire::kBeaconIv), true}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace camtest
