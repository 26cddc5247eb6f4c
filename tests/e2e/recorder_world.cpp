/*
 * Shared helpers for the end-to-end tests: they build the kit's settings and the recorder's boot
 * command, parse stored text and binary records, and read simulator state and sockets. Parsers
 * report absent input through empty results, -1 or false, so tests can poll them. Beacon decoding
 * uses the same key that the kit's JSON hands to the simulated nodes. Collect takes its filter as
 * a predicate, such as the one IsAnnouncementFrom returns.
 */
#include "recorder_world.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <sstream>

#include "engine/Global.h"
#include "support/WireFormats.h"

namespace e2e {

namespace {

constexpr const char* kKitKeyHex = "5a17c3e9004b8d21f6a0e7135c9b2d48";
// An 8-byte header, with the entry count at offset 4, then 14 slots of 80 bytes: 1128 bytes.
constexpr size_t kBlobBytes = 8 + 14 * 80;

// Reads little-endian, top byte first; the cast stops bytes above 0x7F from sign-extending. The
// caller must ensure that at + 3 lies inside the blob.
uint32_t Le32(const std::string& blob, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(blob[at + i]);
    return v;
}

}  // namespace

const char* const kKitPass = "kit-pass-4711";

std::array<uint8_t, 16> KitKey() {
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(std::string(kKitKeyHex + 2 * i, 2), nullptr, 16));
    return key;
}

nlohmann::json KitJson() { return {{"aes_key", kKitKeyHex}, {"ap_passphrase", kKitPass}}; }

std::string AppProgram(const std::string& name) { return std::string(AIRBOND_APP_DIR) + "/" + name; }

std::string RecorderBoot(const std::string& program, const std::string& prepare) {
    // The program runs in the background so the shell can poll for br0; the final wait keeps the
    // shell alive until the program ends.
    return (prepare.empty() ? "" : prepare + "; ") + program +
           " & until ifconfig br0 >/dev/null 2>&1; do sleep 0.2; done; sh /mnt/mtd/wfcfg/setip.sh; wait";
}

std::string ConfValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

std::string MacBytes(const Mac& mac) { return std::string(mac.begin(), mac.end()); }

// Counts matches that don't overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or
// the search would never advance.
size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

std::vector<PairedEntry> PairedEntries(const std::string& blob) {
    std::vector<PairedEntry> entries;
    if (blob.size() != kBlobBytes) return entries;
    // Capping the stored count at 14 keeps every read inside the blob.
    const uint32_t count = std::min<uint32_t>(Le32(blob, 4), 14);
    for (uint32_t i = 0; i < count; ++i) {
        // Slot 1 starts at 88, so its MAC is read from 152.
        const size_t e = 8 + i * 80;
        PairedEntry entry{};
        std::memcpy(entry.mac.data(), blob.data() + e + 64, 6);
        entry.mode = static_cast<int>(Le32(blob, e + 76));
        entry.channel = static_cast<int>(Le32(blob, e + 72));
        entry.ssid = FieldText(blob.data() + e, 32);
        entry.passwd = FieldText(blob.data() + e + 32, 32);
        entries.push_back(entry);
    }
    return entries;
}

int AdvertisedLevel(const simtest::SimWorld& w, const std::string& node) {
    for (const auto& n : w.Status().value("nodes", nlohmann::json::array()))
        if (n.value("name", "") == node && n.contains("level") && n["level"].is_number()) return n["level"].get<int>();
    return -1;
}

bool ScanBeacon(const simtest::SimWorld& w, const std::string& node, const Mac& mac, _Wifi_Recv_Info& record,
                testsupport::BeaconFields& fields) {
    for (const auto& r : simtest::DriverScan(w, node, 0).value_or(std::vector<_Wifi_Recv_Info>{})) {
        if (std::memcmp(r.bssid, mac.data(), mac.size()) != 0) continue;
        // Filled before decoding, so it is set even if the decode fails. The first record with
        // this MAC decides.
        record = r;
        const std::string text = FieldText(r.data, sizeof r.data);
        return testsupport::DecodeBeaconText(text, KitKey().data(), wire::kBeaconIv, fields);
    }
    return false;
}

Socket::~Socket() {
    if (fd >= 0) close(fd);
}

std::vector<Datagram> Collect(int fd, size_t count, int ms, const DatagramTest& wanted) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<Datagram> got;
    while (got.size() < count) {
        // Recomputed each pass, so unwanted datagrams cannot extend the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) continue;
        std::string bytes(buf, static_cast<size_t>(n));
        if (wanted(bytes)) got.push_back({bytes, Clock::now()});
    }
    return got;
}

void Drain(int fd) {
    char buf[2048];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

DatagramTest IsAnnouncementFrom(const Mac& mac) {
    // Five letters plus six MAC bytes make the 11 compared below.
    const std::string head = "quorl" + MacBytes(mac);
    return [head](const std::string& d) { return (d.size() == 13 || d.size() == 18) && d.compare(0, 11, head) == 0; };
}

}  // namespace e2e
