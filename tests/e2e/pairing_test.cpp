// One-key pairing on the simulator: a recorder and a camera with empty paired lists, both started
// with --pair, learn each other, return to their own channel and form a tree; pairing the same
// pair again finds only known devices.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "KitNode.h"
#include "SimWorld.h"

namespace {

using simtest::SimWorld;
using simtest::WaitFor;

constexpr e2e::Mac kNvrMac = {0x02, 0xAB, 0x10, 0x00, 0x00, 0x01};
constexpr e2e::Mac kCamMac = {0x02, 0xAB, 0x10, 0x00, 0x00, 0x02};
constexpr int kKitChannel = 38;
constexpr int kPairingDeadlineMs = 70000;

// A recorder and a camera in reach of each other, both booted into one-key pairing. `paired`
// says whether their saved lists already hold each other.
std::string World(bool paired) {
    auto peers = [paired](const char* other) { return paired ? nlohmann::json{other} : nlohmann::json::array(); };
    nlohmann::json w = {
        {"name", paired ? "repairing" : "pairing"},
        {"kit", {{"channel", kKitChannel}}},
        {"nodes",
         {{{"name", "nvr"},
           {"role", "recorder"},
           {"mac", kit::MacText(kNvrMac)},
           {"x", 0},
           {"y", 0},
           {"paired", peers("cam")},
           {"program", e2e::AppProgram("airbond-nvr") + " --pair 15"}},
          {{"name", "cam"},
           {"role", "camera"},
           {"mac", kit::MacText(kCamMac)},
           {"x", 30},
           {"y", 0},
           {"paired", peers("nvr")},
           {"program", e2e::AppProgram("airbond-ipc") + " --pair 20"}}}}};
    return w.dump();
}

// Every "one-key pairing result: N" the node's program printed, in order.
std::vector<int> PairingResults(const SimWorld& w, const std::string& node) {
    static const std::regex line("one-key pairing result: (-?[0-9]+)");
    std::string log = w.NodeLog(node);
    std::vector<int> results;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        results.push_back(std::stoi((*it)[1]));
    return results;
}

bool BothReported(const SimWorld& w) {
    return !PairingResults(w, "nvr").empty() && !PairingResults(w, "cam").empty();
}

TEST(OneKeyPairing, EachSideReturnsOneListsTheOtherAndTheirAccessPointsReturn) {
    REQUIRE_ROOT();
    SimWorld w(World(false));
    ASSERT_TRUE(w.running()) << w.Output();
    ASSERT_TRUE(WaitFor([&] { return BothReported(w); }, kPairingDeadlineMs))
        << w.NodeLog("nvr") << w.NodeLog("cam");
    EXPECT_EQ(PairingResults(w, "nvr"), std::vector<int>{1}) << w.NodeLog("nvr");
    EXPECT_EQ(PairingResults(w, "cam"), std::vector<int>{1}) << w.NodeLog("cam");

    // The recorder announces itself as a repeater, a simulated wireless camera does not; neither
    // lists itself.
    auto nvrList = kit::PairedList(w, "nvr");
    ASSERT_EQ(nvrList.size(), 1u);
    EXPECT_EQ(nvrList[0].mac, kCamMac);
    EXPECT_EQ(nvrList[0].mode, 0);
    auto camList = kit::PairedList(w, "cam");
    ASSERT_EQ(camList.size(), 1u);
    EXPECT_EQ(camList[0].mac, kNvrMac);
    EXPECT_EQ(camList[0].mode, 1);

    for (const char* node : {"nvr", "cam"})
        EXPECT_EQ(e2e::ConfValue(w.NodeFile(node, "hostapd.conf"), "channel"), std::to_string(kKitChannel)) << node;
    // Only a recorder back on the kit's channel with its usual network lets the camera attach.
    EXPECT_TRUE(WaitFor([&] { return kit::AttachedTo(w, "cam", "nvr") && e2e::AdvertisedLevel(w, "cam") == 2; },
                        45000))
        << w.Status().dump();
}

TEST(OneKeyPairing, APairThatIsAlreadyPairedFindsOnlyKnownDevices) {
    REQUIRE_ROOT();
    SimWorld w(World(true));
    ASSERT_TRUE(w.running()) << w.Output();
    ASSERT_TRUE(WaitFor([&] { return BothReported(w); }, kPairingDeadlineMs))
        << w.NodeLog("nvr") << w.NodeLog("cam");
    EXPECT_EQ(PairingResults(w, "nvr"), std::vector<int>{0}) << w.NodeLog("nvr");
    EXPECT_EQ(PairingResults(w, "cam"), std::vector<int>{0}) << w.NodeLog("cam");
    EXPECT_EQ(kit::PairedList(w, "nvr").size(), 1u);
    EXPECT_EQ(kit::PairedList(w, "cam").size(), 1u);
}

}  // namespace
