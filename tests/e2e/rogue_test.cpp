// A stranger in radio range copies the recorder's beacon record, clears its wpa byte and serves it
// from an open access point of its own under the recorder's MAC and network name, closer to the
// cameras than the recorder. A camera must never join it: it joins kit parents only with the
// kit's pass phrase (its own access point is not open), so it ends up with the real recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BeaconRecord.h"
#include "engine/Global.h"
#include "KitNode.h"
#include "KitProbe.h"
#include "SimWorld.h"
#include "support/WireFormats.h"
#include "recorder_world.h"

namespace {

using simtest::SimWorld;

constexpr int kAttachMs = 150000;
constexpr int kWatchMs = 30000;  // longer than a parent re-evaluation (15 passes)

// The rogue stands where the cameras hear it best; the cameras start once it advertises.
nlohmann::json RogueWorld() {
    nlohmann::json world = R"({"name": "rogue", "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0},
        {"name": "cam1", "role": "camera", "x": 30, "y": 0, "program": ""},
        {"name": "cam2", "role": "camera", "x": 30, "y": 10, "program": ""},
        {"name": "evil", "role": "rogue", "mac": "02:AB:00:00:00:01", "ssid": "NVR_000001", "channel": 38,
         "x": 32, "y": 5, "beacon_from": "nvr"}]})"_json;
    world["kit"] = e2e::KitJson();
    return world;
}

// The records a driver scan from `node` reports under `mac`, decoded with the kit key.
std::vector<std::pair<_Wifi_Recv_Info, testsupport::BeaconFields>> RecordsUnder(const SimWorld& w,
                                                                              const std::string& node,
                                                                              const e2e::Mac& mac) {
    std::vector<std::pair<_Wifi_Recv_Info, testsupport::BeaconFields>> out;
    for (const auto& r : simtest::DriverScan(w, node, 0).value_or(std::vector<_Wifi_Recv_Info>{})) {
        testsupport::BeaconFields fields;
        const std::string text = e2e::FieldText(r.data, sizeof r.data);
        if (std::memcmp(r.bssid, mac.data(), mac.size()) == 0 &&
            testsupport::DecodeBeaconText(text, e2e::KitKey().data(), wire::kBeaconIv, fields))
            out.push_back({r, fields});
    }
    return out;
}

// Every association the air recorded for `node` since the world started.
std::vector<std::string> ParentsEver(const SimWorld& w, const std::string& node) {
    std::vector<std::string> parents;
    for (const auto& c : w.Status().value("changes", nlohmann::json::array()))
        if (c.value("node", "") == node && c["parent"].is_string()) parents.push_back(c["parent"].get<std::string>());
    return parents;
}

TEST(RogueNode, CamerasNeverJoinAnEditedCopyOfTheRecordersRecord) {
    REQUIRE_ROOT();
    SimWorld w(RogueWorld().dump(), 400);
    ASSERT_TRUE(w.running()) << w.Output();
    ASSERT_TRUE(kitprobe::WaitFor([&] { return w.NodeLog("evil").find("advertising an edited copy") != std::string::npos; },
                                  60000))
        << w.NodeLog("evil") << w.NodeLog("nvr");

    // The attack is live: beside the recorder's own record, the camera's radio hears the copy,
    // stronger, with the wpa byte cleared and the rest intact.
    ASSERT_EQ(w.Exec("cam1", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko"), 0);
    const auto heard = RecordsUnder(w, "cam1", e2e::kNvrMac);
    ASSERT_EQ(heard.size(), 2u);
    const auto& [copy, copyFields] = heard[0].first.rssi > heard[1].first.rssi ? heard[0] : heard[1];
    const auto& [real, realFields] = heard[0].first.rssi > heard[1].first.rssi ? heard[1] : heard[0];
    EXPECT_FALSE(copyFields.wpa);
    EXPECT_TRUE(realFields.wpa);
    EXPECT_EQ(copyFields.level, 1);
    EXPECT_EQ(copyFields.rela, 100);
    EXPECT_TRUE(copyFields.passwd == realFields.passwd) << "the copy carries the kit's encrypted pass phrase";
    EXPECT_EQ(copyFields.ssid, realFields.ssid);
    ASSERT_EQ(w.Exec("cam1", "rmmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko"), 0);

    for (const char* cam : {"cam1", "cam2"}) kitprobe::RestartProgram(w, cam, "airbond-ipc");
    const auto joinedRogue = [&] {
        for (const char* cam : {"cam1", "cam2"}) {
            const auto parents = ParentsEver(w, cam);
            if (std::count(parents.begin(), parents.end(), "evil")) return true;
        }
        return false;
    };
    const auto underRecorder = [&] {
        return kit::AttachedTo(w, "cam1", "nvr") && kit::AttachedTo(w, "cam2", "nvr") &&
               kitprobe::LevelOf(w, "cam1") == 2 && kitprobe::LevelOf(w, "cam2") == 2;
    };
    kitprobe::WaitFor([&] { return joinedRogue() || underRecorder(); }, kAttachMs);
    ASSERT_FALSE(joinedRogue()) << "a camera joined the rogue\n" << w.Status().dump();
    ASSERT_TRUE(underRecorder()) << w.Status().dump();
    // And there they stay, through their next parent re-evaluations.
    EXPECT_FALSE(kitprobe::WaitFor([&] { return joinedRogue() || !underRecorder(); }, kWatchMs)) << w.Status().dump();
}

}  // namespace
