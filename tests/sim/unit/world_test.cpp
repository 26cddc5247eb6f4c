// World files, the judgement of who is in the tree, the installation files and the line protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "NodeFiles.h"
#include "RadioModel.h"
#include "Tree.h"
#include "Wire.h"
#include "World.h"

namespace {

using namespace airsim;

TEST(World, DefaultWorldIsARecorderAndFiveCamerasOverThreeLevels) {
    WorldConfig w = DefaultWorld();
    RadioModel radio(w, 0);
    ASSERT_EQ(w.nodes.size(), 6u);
    EXPECT_EQ(w.nodes[0].role, Role::Recorder);
    int hearRecorder = 0;
    for (size_t i = 1; i < w.nodes.size(); ++i) {
        EXPECT_EQ(w.nodes[i].role, Role::Camera);
        if (radio.InReach(0, static_cast<int>(i))) ++hearRecorder;
    }
    // Two cameras hear the recorder; the other three only hear those two.
    EXPECT_EQ(hearRecorder, 2);
    // The indices depend on the default world's order: 1 and 2 are the cameras near the recorder,
    // 3 to 5 the ones behind them. Reordering that world means changing this list.
    for (int far : {3, 4, 5}) {
        EXPECT_TRUE(radio.InReach(1, far) || radio.InReach(2, far)) << far;
    }
}

// Every camera of a shipped world can reach its recorder over the radio model or a cable.
TEST(World, ShippedWorldsParseAndEveryCameraCanReachTheRecorder) {
    int files = 0;
    // Each entry of the directory is loaded as a world, so nothing else may be kept there.
    for (const auto& entry : std::filesystem::directory_iterator(AIRBOND_SIM_WORLDS)) {
        ++files;
        WorldConfig w = LoadWorld(entry.path().string());
        RadioModel radio(w, 0);
        std::vector<bool> reach(w.nodes.size(), false);
        // The search starts from the recorders and spreads outwards from them.
        for (size_t i = 0; i < w.nodes.size(); ++i) reach[i] = w.nodes[i].role == Role::Recorder;
        // Repeats until a pass adds nothing, since a node may come before the one it is reached
        // through. With the order far camera, near camera, recorder, the first pass marks the near
        // one, the second the far one, and the third ends the loop. Flags are never cleared, so it
        // must end.
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t a = 0; a < w.nodes.size(); ++a) {
                for (size_t b = 0; b < w.nodes.size() && reach[a]; ++b) {
                    // An empty segment means no cable. Without that test, two nodes that both lack
                    // one would compare equal and count as wired together.
                    bool wired = !w.nodes[a].segment.empty() && w.nodes[a].segment == w.nodes[b].segment;
                    if (!reach[b] && (wired || radio.InReach(static_cast<int>(a), static_cast<int>(b)))) {
                        reach[b] = grew = true;
                    }
                }
            }
        }
        // Only cameras have to be reached; a router or host out of range is a valid part of a
        // world.
        for (size_t i = 0; i < w.nodes.size(); ++i) {
            if (w.nodes[i].role != Role::Camera) continue;
            EXPECT_TRUE(reach[i]) << entry.path() << " " << w.nodes[i].name;
        }
    }
    // Keeps the test from passing on an empty directory, where the loop would check nothing.
    EXPECT_GE(files, 3);
}

TEST(World, RejectsBrokenWorlds) {
    // Each text should break one rule and be valid otherwise, or it may be refused for the wrong
    // reason. A MAC starting with 01 is a multicast address and cannot belong to a node. A level
    // of 256 does not fit in a byte. scan_miss must be at least 0 and below 1, so 1 itself is
    // refused. The last text is cut off, and must surface as WorldError like the rest.
    const char* cases[] = {
        R"({"nodes": []})",
        R"({"nodes": [{"name": "a", "role": "toaster"}]})",
        R"({"nodes": [{"name": "a", "role": "camera"}, {"name": "a", "role": "camera"}]})",
        R"({"nodes": [{"name": "a b", "role": "camera"}]})",
        R"({"nodes": [{"name": "a", "role": "camera", "mac": "01:00:00:00:00:01"}]})",
        R"({"nodes": [{"name": "a", "role": "camera", "paired": ["ghost"]}]})",
        R"({"nodes": [{"name": "a", "role": "router"}]})",
        // A rogue copies a kit node's record, edits known bytes only, and needs a network.
        R"({"nodes": [{"name": "a", "role": "rogue", "ssid": "x", "channel": 38}]})",
        R"({"nodes": [{"name": "h", "role": "host"}, {"name": "a", "role": "rogue", "ssid": "x", "channel": 38,
            "beacon_from": "h"}]})",
        R"({"nodes": [{"name": "c", "role": "camera"}, {"name": "a", "role": "rogue", "ssid": "x", "channel": 38,
            "beacon_from": "c", "beacon_edits": {"ssid": 1}}]})",
        R"({"nodes": [{"name": "c", "role": "camera"}, {"name": "a", "role": "rogue", "ssid": "x", "channel": 38,
            "beacon_from": "c", "beacon_edits": {"level": 256}}]})",
        R"({"nodes": [{"name": "c", "role": "camera"}, {"name": "a", "role": "rogue", "ssid": "x", "channel": 38,
            "beacon_from": "c", "passphrase": "short"}]})",
        R"({"nodes": [{"name": "c", "role": "camera"}, {"name": "a", "role": "rogue", "beacon_from": "c"}]})",
        // Only a recorder's firmware bridges its LAN port.
        R"({"nodes": [{"name": "a", "role": "camera", "eth": "lan", "bridge_eth": true}]})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "events": [{"t": 1, "node": "a", "event": "explode"}]})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "kit": {"aes_key": "00"}})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "kit": {"ap_passphrase": "short"}})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "radio": {"scan_miss": -0.01}})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "radio": {"scan_miss": 1}})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "radio": {"scan_miss": 7.5}})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "radio": {"scan_miss": "often"}})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "seed": -1})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "seed": 1.5})",
        R"({"nodes": [{"name": "a", "role": "camera"}], "seed": "abc"})",
        R"({"nodes": )",
    };
    for (const char* text : cases) EXPECT_THROW(ParseWorld(text), WorldError) << text;
}

TEST(World, ARogueMayPoseUnderAKitNodesMacAndEditsLevelRelationAndWpaByDefault) {
    WorldConfig w = ParseWorld(R"({"nodes": [
        {"name": "nvr", "role": "recorder", "mac": "02:00:00:00:00:01"},
        {"name": "evil", "role": "rogue", "mac": "02:00:00:00:00:01", "ssid": "Free", "channel": 38,
         "beacon_from": "nvr"},
        {"name": "evil2", "role": "rogue", "ssid": "Free2", "channel": 6, "passphrase": "own-pass-1",
         "beacon_from": "nvr", "beacon_edits": {"level": 0, "apstatus": 3}}]})");
    EXPECT_EQ(w.nodes[1].mac, w.nodes[0].mac);
    // No edits were given, so these three values are the defaults.
    EXPECT_EQ(w.nodes[1].beaconEdits, (std::map<std::string, int>{{"level", 1}, {"rela", 100}, {"wpa", 0}}));
    // Given edits are laid over the defaults key by key: level 0 replaces 1, apstatus is added,
    // and rela and wpa stay.
    EXPECT_EQ(w.nodes[2].beaconEdits,
              (std::map<std::string, int>{{"level", 0}, {"rela", 100}, {"wpa", 0}, {"apstatus", 3}}));
    // Only a rogue may share a MAC.
    EXPECT_THROW(ParseWorld(R"({"nodes": [{"name": "a", "role": "camera", "mac": "02:00:00:00:00:01"},
        {"name": "b", "role": "router", "mac": "02:00:00:00:00:01", "ssid": "x", "channel": 6}]})"),
                 WorldError);
}

TEST(World, ScanMissAndSeedAreOptional) {
    WorldConfig plain = ParseWorld(R"({"nodes": [{"name": "a", "role": "camera"}]})");
    EXPECT_EQ(plain.radio.scanMiss, 0.0);
    // An absent seed stays distinguishable from a seed of 0.
    EXPECT_FALSE(plain.seed);
    // This is 2^64 - 1, the largest unsigned 64-bit value. Reading the seed through a double or a
    // signed type would change it.
    WorldConfig w = ParseWorld(R"({"seed": 18446744073709551615, "radio": {"scan_miss": 0.05},
                                 "nodes": [{"name": "a", "role": "camera"}]})");
    EXPECT_EQ(w.radio.scanMiss, 0.05);
    EXPECT_EQ(w.seed, 18446744073709551615ull);
}

// Position in places is the node's number: parents refer to it, and rooted lists the expected
// answers in the same order.
struct TreeCase {
    const char* what;
    std::vector<TreePlace> places;
    std::vector<bool> rooted;
};

// Puts the arguments into TreePlace's order so that the rarely needed cable and power come last.
// An empty cable means none is plugged in.
TreePlace Place(Role role, std::optional<size_t> parent, std::optional<int> level, const char* cable = "",
                bool powered = true) {
    return {role, powered, parent, level, cable};
}

TEST(Tree, RootedOnlyWhereTheParentsLeadToTheRecorderOrAWiredRootOnItsSegment) {
    const auto R = Role::Recorder, C = Role::Camera;
    // A powered recorder is rooted by its role, even with no level. A camera without a parent is
    // rooted only if it advertises level 1 and shares a segment with a powered recorder. Others
    // depend on their parent, which is how one failing root takes its children with it. In the
    // circle, 1 leads to 2, 2 to 3 and 3 back to 1, with 4 below 3, so following parents must stop
    // at a node already seen.
    const TreeCase cases[] = {
        {"camera below the recorder, and below that camera",
         {Place(R, {}, 1), Place(C, 0, 2), Place(C, 1, 3)}, {true, true, true}},
        {"the recorder roots its tree whatever its beacon says",
         {Place(R, {}, {}), Place(C, 0, 127)}, {true, true}},
        {"wired root on the recorder's segment, and its child",
         {Place(R, {}, 1, "lan"), Place(C, {}, 1, "lan"), Place(C, 1, 2)}, {true, true, true}},
        {"level-1 camera without cable: an island with its child",
         {Place(R, {}, 1, "lan"), Place(C, {}, 1), Place(C, 1, 2)}, {true, false, false}},
        {"wired root on another segment",
         {Place(R, {}, 1, "lan"), Place(C, {}, 1, "office"), Place(C, 1, 2)}, {true, false, false}},
        {"wired root whose recorder has no cable",
         {Place(R, {}, 1), Place(C, {}, 1, ""), Place(C, 1, 2)}, {true, false, false}},
        {"wired root whose recorder is off",
         {Place(R, {}, {}, "lan", false), Place(C, {}, 1, "lan"), Place(C, 1, 2)}, {false, false, false}},
        {"camera on the recorder's segment that does not advertise level 1",
         {Place(R, {}, 1, "lan"), Place(C, {}, 127, "lan"), Place(C, 1, 2)}, {true, false, false}},
        {"two cameras holding on to each other",
         {Place(R, {}, 1), Place(C, 2, 3), Place(C, 1, 4)}, {true, false, false}},
        {"a circle of three below which hangs a fourth",
         {Place(R, {}, 1), Place(C, 2, 3), Place(C, 3, 4), Place(C, 1, 5), Place(C, 3, 6)},
         {true, false, false, false, false}},
        {"a camera on a router, even one on the recorder's segment",
         {Place(R, {}, 1, "lan"), Place(Role::Router, {}, {}, "lan"), Place(C, 1, 127)}, {true, false, false}},
        {"an orphan",
         {Place(R, {}, 1), Place(C, {}, 127)}, {true, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(RootedNodes(c.places), c.rooted) << c.what;
}

// Copies the bytes because the offset need not be aligned for a uint32_t. The caller must make
// sure that four bytes exist at that offset, as nothing is checked here.
uint32_t Le32(const std::string& blob, size_t at) {
    uint32_t v;
    std::memcpy(&v, blob.data() + at, 4);
    return v;
}

TEST(NodeFiles, FactoryKitIsPairedWithEveryOtherKitNode) {
    WorldConfig w = ParseWorld(R"({"nodes": [
        {"name": "nvr", "role": "recorder", "mac": "02:00:00:00:00:01"},
        {"name": "cam", "role": "camera", "mac": "02:00:00:00:00:02", "wired_repeater": false},
        {"name": "rt", "role": "router", "ssid": "home", "passphrase": "homepass1", "channel": 6},
        {"name": "pc", "role": "host"}]})");
    std::string blob = PairedBlob(w, 0);
    // 1128 is 8 + 14 * 80: a header of 8 bytes, then records of 80. It is asserted because the
    // reads below rely on the size.
    ASSERT_EQ(blob.size(), 1128u);
    EXPECT_EQ(Le32(blob, 0), 0u);
    EXPECT_EQ(Le32(blob, 4), 1u);  // routers and plain hosts are not part of the kit
    // The MAC sits 64 bytes into the first record, which itself begins after the header.
    EXPECT_EQ(std::memcmp(blob.data() + 8 + 64, w.nodes[1].mac.data(), 6), 0);
    EXPECT_EQ(Le32(blob, 8 + 76), 0u);  // configured not to be a wired repeater
    // Byte 88 is where a second record would begin. With one peer paired, everything from there on
    // has to be zero.
    EXPECT_EQ(blob.find_first_not_of('\0', 8 + 80), std::string::npos);
    // Seen from the camera, the one record describes the recorder, so the repeater flag belongs to
    // the listed peer and not to the blob's owner.
    EXPECT_EQ(Le32(PairedBlob(w, 1), 8 + 76), 1u);  // the recorder, a repeater as the programs default
}

TEST(NodeFiles, ExplicitPairingCarriesTheRouterNetwork) {
    // An explicit list takes the place of the default pairing, which would have left the router
    // out.
    WorldConfig w = ParseWorld(R"({"nodes": [
        {"name": "cam", "role": "camera", "paired": ["rt"]},
        {"name": "rt", "role": "router", "ssid": "home", "passphrase": "homepass1", "channel": 6}]})");
    std::string blob = PairedBlob(w, 0);
    EXPECT_EQ(Le32(blob, 4), 1u);
    // Building a string from a bare pointer stops at the first zero byte, so this also needs the
    // name to be terminated inside its field.
    EXPECT_EQ(std::string(blob.data() + 8), "home");
    EXPECT_EQ(std::string(blob.data() + 8 + 32), "homepass1");
    EXPECT_EQ(Le32(blob, 8 + 72), 6u);
    // The field that holds 0 or 1 for kit nodes holds 2 for a router, so a reader can tell the
    // entries apart.
    EXPECT_EQ(Le32(blob, 8 + 76), 2u);
}

TEST(NodeFiles, KitSecretsAreFreshUnlessTheWorldSetsThem) {
    KitConfig kit;
    // Two calls with the same empty settings must differ, which rules out a built-in key or a
    // fixed random seed.
    KitSecrets a = MakeKitSecrets(kit), b = MakeKitSecrets(kit);
    // 32 hex digits are the 16 bytes of an AES-128 key. The 8 characters below are the shortest
    // passphrase WPA allows.
    EXPECT_EQ(a.aesKeyHex.size(), 32u);
    EXPECT_GE(a.apPassphrase.size(), 8u);
    EXPECT_NE(a.aesKeyHex, b.aesKeyHex);
    kit.aesKeyHex = std::string(32, '1');
    kit.apPassphrase = "fixedpass";
    EXPECT_EQ(MakeKitSecrets(kit).aesKeyHex, kit.aesKeyHex);
    EXPECT_EQ(MakeKitSecrets(kit).apPassphrase, "fixedpass");
}

TEST(Wire, WordsSurviveSpacesPercentsLineEndsAndEmptiness) {
    // Each word is awkward in its own way: a space could split it, a percent sign or line end
    // could clash with the escaping, an empty word could vanish, and the last consists of control
    // bytes.
    std::vector<std::string> words = {"hostapd", "ssid=my net", "pass=100%\nsure", "", "\x01\x7f"};
    std::string line = JoinWords(words);
    // One message is one line, so a raw line end inside a word would cut the message in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(SplitWords(line), words);
    // The value is everything after "ssid=", with its space kept. A missing key gives the caller's
    // default, as "psk" does here.
    EXPECT_EQ(WordValue(words, "ssid"), "my net");
    EXPECT_EQ(WordValue(words, "psk", "none"), "none");
}

}  // namespace
