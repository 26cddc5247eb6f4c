// The simulated world: nodes, wired segments, radio model and a timeline of events.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace airsim {

using Mac = std::array<uint8_t, 6>;

std::string MacText(const Mac& mac, bool lower = false);  // "%02X:%02X:..."
bool ParseMac(const std::string& text, Mac& out);

enum class Role { Recorder, Camera, Router, Host, Rogue };
const char* RoleName(Role role);

struct NodeConfig {
    std::string name;
    Role role = Role::Camera;
    Mac mac{};
    double x = 0, y = 0;
    std::string segment;              // wired LAN segment of eth0, empty: no cable
    // Recorder only: its firmware bridges eth0 into br0, so that cameras wired to its segment are
    // on the kit's network (addressed by its DHCP server).
    bool bridgeEth = false;
    // Unset: the host program's own default. repeater false makes a leaf station that keeps its
    // access point down; wiredRepeater is the repeater flag peers pair the node with (mode 1).
    std::optional<bool> repeater;
    std::optional<bool> wiredRepeater;
    std::optional<std::vector<std::string>> paired;  // names; unset: the whole kit
    std::optional<std::string> program;              // shell command run at boot; unset: role default
    std::string args;                                // switches of the role's program (AIRBOND_ARGS)
    std::map<std::string, std::string> settings;     // extra installation settings
    // Router and rogue: their network (a rogue without a pass phrase is open).
    std::string ssid;
    std::string passphrase;
    int channel = 0;
    // Rogue only: the kit node whose beacon record it copies from the air, and the record bytes it
    // changes in the copy ("level", "rela", "wpa", "apstatus").
    std::string beaconFrom;
    std::map<std::string, int> beaconEdits;
};

struct LinkOverride {
    std::string a, b;
    double rssi;
};

struct RadioConfig {
    double txPowerDbm = 20.0;
    double refLossDb = 40.0;   // path loss at 1 m
    double exponent = 3.0;     // log-distance exponent
    double floorDbm = -75.0;   // weaker signals are not received
    double scanMiss = 0.0;     // chance that a scan leaves out an access point it would report
    std::vector<LinkOverride> links;
};

struct KitConfig {
    std::string aesKeyHex;     // 32 hex digits; empty: a fresh random key per run
    std::string apPassphrase;  // empty: a fresh random pass phrase per run
    int channel = 38;
};

struct EventConfig {
    double t = 0;
    std::string node;
    std::string event;   // power-off, power-on, unplug-eth, plug-eth, move, link, kill-daemon
    std::string peer;    // link: the other node
    double rssi = 0;     // link
    double x = 0, y = 0; // move
    std::string daemon;  // kill-daemon
};

struct WorldConfig {
    std::string name = "world";
    KitConfig kit;
    RadioConfig radio;
    std::vector<NodeConfig> nodes;
    std::vector<EventConfig> events;
    std::optional<uint64_t> seed;  // of the radio's chance; unset: a fresh one per run

    int IndexOf(const std::string& node) const;  // -1 when absent
};

struct WorldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

WorldConfig ParseWorld(const std::string& jsonText);   // throws WorldError
WorldConfig LoadWorld(const std::string& path);        // throws WorldError
WorldConfig DefaultWorld();

}  // namespace airsim
