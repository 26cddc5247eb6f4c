// A recorder and four cameras, two of them out of the recorder's reach: every camera settles behind
// the parent the relation metric prefers, three levels deep, and traffic from the deepest camera
// reaches the recorder through the repeaters above it.
//
// Nodes stand far apart, so only the links listed below carry signal. The cameras out of reach
// come into range of their candidates only once those have settled: a camera keeps the first
// parent that works, so this order is what makes the final tree a matter of the metric alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "SimWorld.h"
#include "camera_metric.h"
#include "recorder_world.h"
#include "shared_world.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

using e2e::Link;

// In the world from the start: the two cameras within the recorder's reach.
const std::vector<Link> kNearRecorder = {{"nvr", "camA", -55}, {"nvr", "camB", -65}};
// camC: the better relation (camA) over the weaker link, or the weaker relation over the better link.
const std::vector<Link> kThirdLevel = {{"camC", "camA", -70}, {"camC", "camB", -60}};
// camD: a strong link one level deeper, or a weak one to camA at level 2.
const std::vector<Link> kFourthLevel = {{"camD", "camC", -50}, {"camD", "camA", -74}};
const std::vector<std::string> kCameras = {"camA", "camB", "camC", "camD"};

struct Place {
    std::string parent;
    int level;
    int rela;  // as advertised: percent, truncated
};

int LinkRssi(const std::string& a, const std::string& b) {
    for (const auto* table : {&kNearRecorder, &kThirdLevel, &kFourthLevel})
        for (const Link& l : *table)
            if ((a == l.a && b == l.b) || (a == l.b && b == l.a)) return l.rssi;
    return 0;
}

// Each camera in order of arrival takes the best-scoring node already in the tree.
std::map<std::string, Place> ExpectedTree() {
    std::map<std::string, Place> tree = {{"nvr", {"", 1, 100}}};
    for (const std::string& cam : kCameras) {
        std::string best;
        double bestScore = 0;
        for (const auto& [node, place] : tree) {
            const int rssi = LinkRssi(cam, node);
            if (rssi == 0) continue;
            const double s = e2e::Score(rssi, place.rela, place.level);
            if (s > bestScore) {
                bestScore = s;
                best = node;
            }
        }
        const Place& parent = tree.at(best);
        tree[cam] = {best, parent.level + 1, e2e::Advertised(e2e::Relation(LinkRssi(cam, best), parent.rela))};
    }
    return tree;
}

std::string WorldJson() {
    json nodes = json::array({{{"name", "nvr"}, {"role", "recorder"}, {"x", 0}, {"y", 0},
                               {"program", e2e::RecorderBoot(e2e::AppProgram("airbond-nvr"))}}});
    int x = 0;
    for (const std::string& cam : kCameras) nodes.push_back({{"name", cam}, {"role", "camera"}, {"x", x += 500}, {"y", 500}});
    return json{{"name", "camtree"}, {"radio", {{"links", e2e::LinksJson(kNearRecorder)}}}, {"nodes", nodes}}.dump();
}

std::string LastMatch(const std::string& text, const std::regex& re) {
    std::string last;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        last = (*it)[1];
    return last;
}

class CameraTree : public e2e::SharedWorld<CameraTree> {
protected:
    static void SetUpTestSuite() {
        const auto start = Clock::now();
        world = new simtest::SimWorld(WorldJson(), 360);
        expected = ExpectedTree();
        auto settle = [](const std::vector<std::string>& cams) {
            return simtest::WaitFor([&] {
                for (const auto& c : cams)
                    if (!e2e::AttachedAt(*world, c, expected.at(c).level)) return false;
                return true;
            }, 90000, 1000);
        };
        ready = world->running() && settle({"camA", "camB"});
        if (ready) e2e::BringIntoRange(*world, kThirdLevel);
        ready = ready && settle({"camC"});
        if (ready) e2e::BringIntoRange(*world, kFourthLevel);
        ready = ready && settle({"camD"});
        std::printf("[ timing   ] tree of four cameras settled after %.0f s\n",
                    std::chrono::duration<double>(Clock::now() - start).count());
    }

    // The IPv4 address of br0 inside `node`, or "".
    static std::string BridgeAddress(const std::string& node) {
        std::string out;
        world->Exec(node, "ifconfig br0", &out);
        return LastMatch(out, std::regex(R"(inet (?:addr:)?([0-9.]+))"));
    }

    static long RxPackets(const std::string& node, const std::string& ifname) {
        std::string out;
        world->Exec(node, "cat /sys/class/net/" + ifname + "/statistics/rx_packets", &out);
        return out.empty() ? -1 : std::strtol(out.c_str(), nullptr, 10);
    }

    static std::map<std::string, Place> expected;
};

std::map<std::string, Place> CameraTree::expected;

constexpr char kRecorderAddress[] = "192.168.147.1";

TEST_F(CameraTree, GeometryLeavesTheChoiceToTheMetric) {
    // camC prefers the weaker relation over the better link; camD the deeper node over the weak link.
    EXPECT_EQ(expected.at("camC").parent, "camB");
    EXPECT_EQ(expected.at("camD").parent, "camC");
    std::vector<int> levels;
    for (const auto& cam : kCameras) levels.push_back(expected.at(cam).level);
    EXPECT_EQ(levels, (std::vector<int>{2, 2, 3, 4}));
}

TEST_F(CameraTree, EveryCameraSitsBehindTheBestScoringCandidateAtItsLevel) {
    for (const auto& cam : kCameras) {
        const json n = e2e::NodeStatus(*world, cam);
        EXPECT_EQ(n.value("parent", json()), expected.at(cam).parent) << cam;
        EXPECT_EQ(n.value("level", json()), expected.at(cam).level) << cam << " advertises in its beacon";
        EXPECT_EQ(n.value("rssi", json()), LinkRssi(cam, expected.at(cam).parent)) << cam;
    }
    EXPECT_EQ(e2e::NodeStatus(*world, "nvr").value("level", json()), 1);
}

TEST_F(CameraTree, CameraProgramsReportTheLevelOfTheLibrary) {
    // The program polls the level once a second, so its line may trail the attachment just seen.
    const std::regex levelLine(R"(tree level (\d+)\n)");
    for (const auto& cam : kCameras) {
        const std::string want = std::to_string(expected.at(cam).level);
        simtest::WaitFor([&] { return LastMatch(world->NodeLog(cam), levelLine) == want; }, 5000, 250);
        EXPECT_EQ(LastMatch(world->NodeLog(cam), levelLine), want) << cam;
    }
}

TEST_F(CameraTree, DeepestCameraPingsTheRecorderThroughTheRepeaters) {
    ASSERT_TRUE(simtest::WaitFor([] { return !BridgeAddress("camD").empty(); }, 30000, 1000));
    // camD hears only camC and camA; its pings cross the access points of camC and of camC's parent.
    const long viaC = RxPackets("camC", "p2p0");
    const long viaB = RxPackets("camB", "p2p0");
    std::string out;
    EXPECT_EQ(world->Exec("camD", std::string("busybox ping -c 20 -i 0.2 -W 2 ") + kRecorderAddress, &out), 0) << out;
    EXPECT_GE(RxPackets("camC", "p2p0") - viaC, 20);
    EXPECT_GE(RxPackets("camB", "p2p0") - viaB, 20);
}

TEST_F(CameraTree, DeepestCameraDatagramReachesTheRecorder) {
    std::string sender;
    ASSERT_TRUE(simtest::WaitFor([&] { return !(sender = BridgeAddress("camD")).empty(); }, 30000, 1000));
    const int rx = world->NodeSocket("nvr", SOCK_DGRAM);
    const int tx = world->NodeSocket("camD", SOCK_DGRAM);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(47001);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    timeval wait{1, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    inet_pton(AF_INET, kRecorderAddress, &at.sin_addr);

    const std::string payload = "from the deepest camera";
    std::string got, from;
    for (int attempt = 0; attempt < 10 && got.empty(); ++attempt) {
        sendto(tx, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
        char buf[256];
        sockaddr_in src{};
        socklen_t len = sizeof src;
        const ssize_t n = recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
        if (n <= 0) continue;
        got.assign(buf, static_cast<size_t>(n));
        char text[INET_ADDRSTRLEN] = {};
        from = inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
    }
    close(rx);
    close(tx);
    EXPECT_EQ(got, payload);
    EXPECT_EQ(from, sender);
}

TEST_F(CameraTree, TreeMapFileNamesEveryParent) {
    std::map<std::string, std::string> mac;
    const json status = world->Status();
    for (const auto& n : status.value("nodes", json::array())) mac[n.value("name", "")] = n.value("mac", "");
    std::vector<std::string> lines = {mac["nvr"] + " --> 00:00:00:00:00:00"};
    for (const auto& cam : kCameras) lines.push_back(mac[cam] + " --> " + mac[expected.at(cam).parent]);
    auto complete = [&](const std::string& text) {
        for (const auto& line : lines)
            if (text.find(line + "\n") == std::string::npos) return false;
        return true;
    };
    // Cameras rewrite the map every 60 passes; any of them will do. The last camera may have
    // settled just after the others' first rewrite: wait for the second.
    std::string map;
    const bool found = simtest::WaitFor([&] {
        for (const auto& cam : kCameras) {
            world->Exec(cam, "cat /tmp/netstruct.txt", &map);
            if (complete(map)) return true;
        }
        return false;
    }, 150000, 3000);
    EXPECT_TRUE(found) << "last map read:\n" << map;
}

}  // namespace
