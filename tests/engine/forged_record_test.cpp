// A kit node's beacon record copied by a stranger, its clear-text bytes (level, relation, wpa)
// edited, and served from the stranger's own access point under a paired MAC and any network
// name. The encrypted name and pass phrase stay the kit's: without the key they cannot be made.
// Whatever the edits, the camera never joins such a record without the kit's pass phrase unless
// its own access point is configured open, and levels outside the tree are no candidates.
#include <ostream>

#include "support/WireFormats.h"
#include "support/base64.h"
#include "sta_fixture.h"

namespace camtest {
namespace {

constexpr char kKitPass[] = "kit-pass-2024";
constexpr size_t kLevelAt = 0;
constexpr size_t kRelaAt = 1;
constexpr size_t kWpaAt = 67;

struct ForgeryCase {
    const char* what;
    int level;
    int rela;
    int wpa;
    bool ownApOpen;    // ApCfg.open of the scanning camera
    bool encryptData;  // EncryptData of the scanning camera
    bool chosen;       // Scanning returns the record
    int joinedWpa;     // -1: Connect refuses it; else the wpa the station is configured with
};

void PrintTo(const ForgeryCase& c, std::ostream* os) { *os << c.what; }

// The record the kit node advertises: level 2, relation 80, WPA2 with the kit's pass phrase.
std::string KitRecordBytes() {
    testsupport::BeaconFields f;
    f.level = 2;
    f.rela = 80;
    f.passwd = kKitPass;
    f.ssid = "CAM_KIT_7";
    f.wpa = 1;
    return testsupport::BeaconBytes(f, kKey, wire::kBeaconIv);
}

// The stranger's copy: the kit record with its clear-text bytes edited, seen at -50 dBm.
_Wifi_Recv_Info EditedCopy(const ForgeryCase& c) {
    std::string bytes = KitRecordBytes();
    bytes[kLevelAt] = static_cast<char>(c.level);
    bytes[kRelaAt] = static_cast<char>(c.rela);
    bytes[kWpaAt] = static_cast<char>(c.wpa);
    const std::string text =
        base64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    return fake::MakeRecord("FreeCoffee", 6, -50, kMacA, text);
}

class ForgedRecordTest : public StaTest, public ::testing::WithParamInterface<ForgeryCase> {
protected:
    static fake::Radio Radio() {
        std::lock_guard<std::mutex> lock(fake::Lock());
        return fake::S().radio;
    }

    void SetUp() override {
        StaTest::SetUp();
        const ForgeryCase& c = GetParam();
        Global& g = *Global::GetInstance();
        ApInfo own = g.GetApCfg();
        own.open = c.ownApOpen ? 1 : 0;
        g.SetApCfg(own);
        g.EncryptData = c.encryptData ? 1 : 0;
        Pair(kMacA, 0);  // the kit camera whose MAC the stranger's access point uses
        fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    }
};

TEST_P(ForgedRecordTest, NeverJoinedOpenUnlessConfiguredOpen) {
    const ForgeryCase& c = GetParam();
    SetScan({EditedCopy(c)});
    _Wifi_Recv_Info best = sta->Scanning(0);
    ASSERT_EQ(best.rssi != 0, c.chosen);
    if (!c.chosen) return;

    const int result = sta->Connect(best);
    const fake::Radio radio = Radio();
    if (c.joinedWpa < 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 0);
        EXPECT_EQ(fake::CountCalls("Quorl_Set_ApSsid"), 0);
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(radio.staSsid, "FreeCoffee");
    EXPECT_EQ(radio.staWpa, c.joinedWpa);
    if (c.joinedWpa) {
        EXPECT_EQ(radio.staPasswd, kKitPass);
    }
    EXPECT_TRUE(radio.staWpa || c.ownApOpen) << "an open association with a kit parent";
}

// MaxLevel is 4: the kit's candidates stand at levels 1 to 3.
INSTANTIATE_TEST_SUITE_P(
    Edits, ForgedRecordTest,
    ::testing::Values(ForgeryCase{"unedited copy", 2, 80, 1, false, true, true, 1},
                      ForgeryCase{"wpa cleared", 2, 80, 0, false, true, true, 1},
                      ForgeryCase{"wpa cleared, level 1, relation 100", 1, 100, 0, false, true, true, 1},
                      ForgeryCase{"level 0", 0, 100, 1, false, true, false, 0},
                      ForgeryCase{"level 0, wpa cleared", 0, 100, 0, false, true, false, 0},
                      ForgeryCase{"deepest level", 4, 100, 0, false, true, false, 0},
                      ForgeryCase{"beyond the deepest level", 5, 100, 0, false, true, false, 0},
                      ForgeryCase{"outside the tree", 127, 100, 0, false, true, false, 0},
                      ForgeryCase{"level 255", 255, 100, 0, false, true, false, 0},
                      ForgeryCase{"own access point open: open parent joined open", 1, 100, 0, true, true, true, 0},
                      ForgeryCase{"own access point open: secured parent joined secured", 2, 80, 1, true, true, true, 1},
                      ForgeryCase{"no decryption: no pass phrase, refused", 2, 80, 1, false, false, true, -1},
                      ForgeryCase{"no decryption, wpa cleared: refused", 1, 100, 0, false, false, true, -1},
                      ForgeryCase{"no decryption, own access point open: joined open", 1, 100, 0, true, false, true, 0},
                      ForgeryCase{"no decryption, own open, secured parent: refused", 1, 100, 1, true, false, true,
                                  -1}));

}  // namespace
}  // namespace camtest
