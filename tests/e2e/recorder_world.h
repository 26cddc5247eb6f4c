// Shared pieces of the recorder's end-to-end tests: the kit, the recorder's boot, and readers
// of what the kit writes (daemon files, the paired list, announcements).
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BeaconRecord.h"
#include "support/FieldText.h"
#include "SimWorld.h"

#define REQUIRE_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "node sandboxes need root"

namespace e2e {

using Mac = std::array<uint8_t, 6>;

constexpr uint16_t kAnnouncePort = 10101;
// Worlds place the recorder first and the camera second: the simulator's default MACs.
constexpr Mac kNvrMac = {0x02, 0xAB, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kCamMac = {0x02, 0xAB, 0x00, 0x00, 0x00, 0x02};
// The test kit's secrets; compared inside the tests, never printed.
extern const char* const kKitPass;

std::array<uint8_t, 16> KitKey();
nlohmann::json KitJson();

// A host program of the build (airbond-nvr, ...).
std::string AppProgram(const std::string& name);

// The recorder's own system at boot: runs `prepare`, starts `program`, and once the program has
// made br0 addresses it with the installation's setip.sh (192.168.147.1 and its DHCP server).
std::string RecorderBoot(const std::string& program, const std::string& prepare = "");

// The value of the first "key=" line of a daemon configuration file; "" when there is none.
std::string ConfValue(const std::string& text, const std::string& key);
using libzet::FieldText;
std::string MacBytes(const Mac& mac);
size_t Occurrences(const std::string& text, const std::string& needle);

// The entries in use of a stored paired list (airbond.cfg); empty for a missing or short file.
struct PairedEntry {
    Mac mac;
    int mode;
    int channel;
    std::string ssid;
    std::string passwd;  // compare only, never print
};
std::vector<PairedEntry> PairedEntries(const std::string& blob);

// The level `node` advertises in its beacon according to the simulator; -1 when none.
int AdvertisedLevel(const simtest::SimWorld& w, const std::string& node);

// The beacon of the node with `mac` as a driver scan from `node` reports it, its user data
// decoded with the kit key; false while `node` hears no user data from it.
bool ScanBeacon(const simtest::SimWorld& w, const std::string& node, const Mac& mac, _Wifi_Recv_Info& record,
                testsupport::BeaconFields& fields);

struct Socket {
    explicit Socket(int f) : fd(f) {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

struct Datagram {
    std::string bytes;
    std::chrono::steady_clock::time_point at;
};
using DatagramTest = std::function<bool(const std::string&)>;

// Receives until `count` datagrams passing `wanted` arrived or `ms` passed; those datagrams.
std::vector<Datagram> Collect(int fd, size_t count, int ms, const DatagramTest& wanted);
// Drops whatever has queued up on the socket.
void Drain(int fd);
// A node announcement (18 bytes from a camera, 13 from a recorder) sent by `mac`.
DatagramTest IsAnnouncementFrom(const Mac& mac);

}  // namespace e2e
