// The byte formats kit nodes exchange, each laid out once: the beacon record and the pairing
// record (base64 text in a beacon's user data), the node announcement and the repeater-offline
// notice (UDP broadcasts), with their ports and tags. Every format is a contract between nodes of
// different releases: not one byte of it may change. Pure functions, no state; decoders take
// hostile bytes, never read beyond the size they are given and say when the bytes hold no record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace wire {

// Records are sealed with AES-128-CBC: the installation's key and one IV every node shares.
constexpr size_t kKeySize = 16;
extern const uint8_t kBeaconIv[16];

// A sealed text field: NUL-padded, with no terminator when the text fills it.
constexpr size_t kFieldSize = 32;

// Beacon record: 68 bytes; pass phrase and network name sealed as one CBC stream, in that order.
constexpr size_t kBeaconSize = 68;
constexpr size_t kBeaconLevelAt = 0;
constexpr size_t kBeaconRelaAt = 1;
constexpr size_t kBeaconPasswdAt = 2;
constexpr size_t kBeaconApStatusAt = 34;
constexpr size_t kBeaconSsidAt = 35;
constexpr size_t kBeaconWpaAt = 67;

struct Beacon {
    uint8_t level = 0;
    uint8_t rela = 0;  // percent
    char passwd[kFieldSize] = {};
    uint8_t apstatus = 0;
    char ssid[kFieldSize] = {};
    uint8_t wpa = 0;  // 1 secured, 0 open
};

using BeaconBytes = std::array<uint8_t, kBeaconSize>;

BeaconBytes SealBeacon(const Beacon& beacon, const uint8_t* key);
// The user-data text of sealed record bytes: base64 with a line break after 76 characters (94
// characters in all).
std::string BeaconText(const BeaconBytes& record);
std::string EncodeBeacon(const Beacon& beacon, const uint8_t* key);
// Unseals the pass phrase and network name of sealed record bytes (kBeaconSize of them) into
// fields of kFieldSize bytes.
void OpenBeaconCredentials(const uint8_t* record, const uint8_t* key, char* passwd, char* ssid);
// Nothing unless `text` is exactly the text EncodeBeacon writes for some record.
std::optional<Beacon> DecodeBeacon(const char* text, size_t size, const uint8_t* key);

// The level a beacon text advertises, read without the key (it travels in clear): nothing
// unless the text starts with the two characters that encode it.
std::optional<uint8_t> BeaconLevel(const char* text, size_t size);

// The bytes a user-data text encodes, as a scan reader holds them: decoded leniently (a text cut
// short or holding other characters gives what it gives) into `out`, of which the first
// `capacity` bytes are written at most. Returns the number of bytes written.
size_t DecodeUserData(const char* text, size_t size, uint8_t* out, size_t capacity);

// Pairing record: 132 bytes. The first 67 have the beacon record's layout (level, relation and
// status 0); then the marker and the sender's MAC as text, continuing the same CBC stream, and
// the sender's repeater flag in clear.
constexpr size_t kPairingSize = 132;
constexpr size_t kPairingMarkerAt = 67;
constexpr size_t kPairingMacAt = 99;
constexpr size_t kPairingRepeaterAt = 131;
constexpr char kPairingMarker[] = "WifiOneKeyPairing";

struct Pairing {
    char passwd[kFieldSize] = {};
    char ssid[kFieldSize] = {};
    char macText[kFieldSize] = {};  // "%02X:%02X:%02X:%02X:%02X:%02X"
    uint8_t repeater = 0;           // any non-zero byte decodes as 1
};

std::string EncodePairing(const Pairing& pairing, const uint8_t* key);
// Nothing unless the text decodes to at least kPairingSize bytes (the rest is ignored) whose
// marker field unseals to the marker.
std::optional<Pairing> DecodePairing(const char* text, size_t size, const uint8_t* key);

// Node announcement (UDP broadcast): tag, node MAC, parent MAC, mode. A camera sends all 18
// bytes, the recorder the first 13; bytes a sender did not send read as 0.
constexpr uint16_t kAnnouncePort = 10101;
constexpr char kAnnounceTag[] = {'q', 'u', 'o', 'r', 'l'};
constexpr size_t kAnnounceNodeAt = sizeof kAnnounceTag;
constexpr size_t kAnnounceParentAt = 11;
constexpr size_t kAnnounceModeAt = 17;
constexpr size_t kAnnouncementSize = 18;
constexpr size_t kRecorderAnnouncementSize = 13;

struct Announcement {
    uint8_t node[6] = {};
    uint8_t parent[6] = {};
    uint8_t mode = 0;  // 1 from a wired root camera, else 0; any other byte decodes as 1
};

std::array<uint8_t, kAnnouncementSize> EncodeAnnouncement(const Announcement& announcement);
// Nothing unless the `size` bytes start with the tag.
std::optional<Announcement> DecodeAnnouncement(const uint8_t* datagram, size_t size);

// Repeater-offline notice (UDP broadcast): the tag, zero-padded to 1500 bytes. Receivers compare
// only the tag.
constexpr uint16_t kOfflinePort = 10102;
constexpr char kOfflineTag[] = {'R', 'e', 'p', 'e', 'a', 't', 'e', 'r', 'O', 'F', 'F', 'L', 'I', 'N', 'E'};
constexpr size_t kOfflineNoticeSize = 1500;

std::array<char, kOfflineNoticeSize> EncodeOfflineNotice();
bool IsOfflineNotice(const char* datagram, size_t size);

}  // namespace wire
