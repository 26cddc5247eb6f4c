/*
 * Converts beacon, pairing, announcement and offline records to and from their wire bytes. Beacon
 * and pairing records travel as base64 text with their credentials encrypted, while announcements
 * and offline notices are plain datagrams recognised by a leading tag. Encoders fill a zeroed
 * buffer at fixed offsets, and decoders that return an optional give nullopt for input they
 * reject. RecordCipher carries the CBC chain from field to field, so sealing and opening must
 * visit the fields in the same order.
 */
#include "support/WireFormats.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "support/SecretWipe.h"
#include "support/aes.h"
#include "support/base64.h"

namespace wire {

const uint8_t kBeaconIv[16] = {0x3c, 0x91, 0x5e, 0x07, 0xa8, 0x42, 0xd6, 0x1b,
                               0x74, 0xe3, 0x0f, 0x68, 0xb5, 0x29, 0xc0, 0x5a};

namespace {

// One CBC stream per record, its fields sealed or opened in record order.
class RecordCipher {
public:
    // Starts from the same IV for each record, so one can be opened without knowledge of earlier
    // ones.
    explicit RecordCipher(const uint8_t* key) { AES_init_ctx_iv(&ctx_, key, kBeaconIv); }
    ~RecordCipher() { mbedtls_platform_zeroize(&ctx_, sizeof ctx_); }
    RecordCipher(const RecordCipher&) = delete;
    RecordCipher& operator=(const RecordCipher&) = delete;

    // Encryption works in place, so the field is copied first and the caller's plain text stays
    // intact. The last cipher block remains in the context as the IV for the next field.
    void Seal(const char* field, uint8_t* at) {
        std::memcpy(at, field, kFieldSize);
        AES_CBC_encrypt_buffer(&ctx_, at, kFieldSize);
    }
    void Open(const uint8_t* at, char* field) {
        std::memcpy(field, at, kFieldSize);
        AES_CBC_decrypt_buffer(&ctx_, reinterpret_cast<uint8_t*>(field), kFieldSize);
    }

private:
    AES_ctx ctx_;
};

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string Text(const uint8_t* bytes, size_t size) { return base64::Encode(bytes, static_cast<int>(size)); }

}  // namespace

// passwd is sealed before ssid because OpenBeaconCredentials opens them in that order. level,
// rela, apstatus and wpa stay outside the cipher and can be read without the key.
BeaconBytes SealBeacon(const Beacon& beacon, const uint8_t* key) {
    BeaconBytes record{};
    RecordCipher cipher(key);
    record[kBeaconLevelAt] = beacon.level;
    record[kBeaconRelaAt] = beacon.rela;
    cipher.Seal(beacon.passwd, record.data() + kBeaconPasswdAt);
    record[kBeaconApStatusAt] = beacon.apstatus;
    cipher.Seal(beacon.ssid, record.data() + kBeaconSsidAt);
    record[kBeaconWpaAt] = beacon.wpa;
    return record;
}

std::string BeaconText(const BeaconBytes& record) { return Text(record.data(), record.size()); }

std::string EncodeBeacon(const Beacon& beacon, const uint8_t* key) { return BeaconText(SealBeacon(beacon, key)); }

// Takes an already decoded record and needs room for kFieldSize bytes at both outputs. It reports
// no error, so a wrong key simply gives unreadable bytes.
void OpenBeaconCredentials(const uint8_t* record, const uint8_t* key, char* passwd, char* ssid) {
    RecordCipher cipher(key);
    cipher.Open(record + kBeaconPasswdAt, passwd);
    cipher.Open(record + kBeaconSsidAt, ssid);
}

std::optional<Beacon> DecodeBeacon(const char* text, size_t size, const uint8_t* key) {
    BeaconBytes record{};
    // The returned length is not capped at the buffer size, so overlong text fails here too.
    if (DecodeUserData(text, size, record.data(), record.size()) != kBeaconSize) return std::nullopt;
    // The lenient decoder maps stray characters to bits: only the exact text is a record.
    if (BeaconText(record).compare(0, std::string::npos, text, size) != 0) return std::nullopt;
    Beacon beacon;
    beacon.level = record[kBeaconLevelAt];
    beacon.rela = record[kBeaconRelaAt];
    beacon.apstatus = record[kBeaconApStatusAt];
    beacon.wpa = record[kBeaconWpaAt];
    OpenBeaconCredentials(record.data(), key, beacon.passwd, beacon.ssid);
    return beacon;
}

std::optional<uint8_t> BeaconLevel(const char* text, size_t size) {
    // The first byte is the first two characters' 12 bits, its top 8.
    constexpr size_t kLevelChars = 2;
    if (size < kLevelChars || !IsBase64Char(text[0]) || !IsBase64Char(text[1])) return std::nullopt;
    uint8_t level = 0;
    // For example, "BQ" stands for 1 and 16, bits 000001 010000, whose top eight make level 5.
    DecodeUserData(text, kLevelChars, &level, sizeof level);
    static_assert(kBeaconLevelAt == 0, "the level is the record's first byte");
    return level;
}

// Copies at most capacity bytes but returns the whole decoded length. Bytes of out past the
// decoded end are left alone, which is why the callers here clear their buffers beforehand.
size_t DecodeUserData(const char* text, size_t size, uint8_t* out, size_t capacity) {
    int decoded = 0;
    // The decoder takes an int length, so a larger size is clamped rather than turned negative.
    const std::string bytes = base64::Decode(text, static_cast<int>(std::min<size_t>(size, INT_MAX)), decoded);
    std::memcpy(out, bytes.data(), std::min(bytes.size(), capacity));
    return bytes.size();
}

std::string EncodePairing(const Pairing& pairing, const uint8_t* key) {
    uint8_t record[kPairingSize] = {};
    RecordCipher cipher(key);
    // The marker is padded with zeros to a full field because Seal reads kFieldSize bytes.
    char marker[kFieldSize] = {};
    std::memcpy(marker, kPairingMarker, sizeof kPairingMarker);
    cipher.Seal(pairing.passwd, record + kBeaconPasswdAt);
    cipher.Seal(pairing.ssid, record + kBeaconSsidAt);
    cipher.Seal(marker, record + kPairingMarkerAt);
    cipher.Seal(pairing.macText, record + kPairingMacAt);
    record[kPairingRepeaterAt] = pairing.repeater;
    return Text(record, sizeof record);
}

std::optional<Pairing> DecodePairing(const char* text, size_t size, const uint8_t* key) {
    uint8_t record[kPairingSize] = {};
    // Bytes after the record are the rest of a driver's field that ran on without a terminator.
    if (DecodeUserData(text, size, record, sizeof record) < kPairingSize) return std::nullopt;
    Pairing pairing;
    char marker[kFieldSize];
    RecordCipher cipher(key);
    cipher.Open(record + kBeaconPasswdAt, pairing.passwd);
    cipher.Open(record + kBeaconSsidAt, pairing.ssid);
    cipher.Open(record + kPairingMarkerAt, marker);
    // The marker tells whether the key fits, since under another key it opens to different bytes.
    // The credentials are already opened by then, so they are wiped before the record is rejected.
    if (std::memcmp(marker, kPairingMarker, sizeof kPairingMarker) != 0) {
        mbedtls_platform_zeroize(&pairing, sizeof pairing);
        return std::nullopt;
    }
    cipher.Open(record + kPairingMacAt, pairing.macText);
    // Any non-zero flag is a repeater; a raw byte could otherwise pose as a router entry (mode 2).
    pairing.repeater = record[kPairingRepeaterAt] ? 1 : 0;
    return pairing;
}

std::array<uint8_t, kAnnouncementSize> EncodeAnnouncement(const Announcement& announcement) {
    std::array<uint8_t, kAnnouncementSize> datagram{};
    std::memcpy(datagram.data(), kAnnounceTag, sizeof kAnnounceTag);
    std::memcpy(datagram.data() + kAnnounceNodeAt, announcement.node, sizeof announcement.node);
    std::memcpy(datagram.data() + kAnnounceParentAt, announcement.parent, sizeof announcement.parent);
    datagram[kAnnounceModeAt] = announcement.mode;
    return datagram;
}

std::optional<Announcement> DecodeAnnouncement(const uint8_t* datagram, size_t size) {
    std::array<uint8_t, kAnnouncementSize> bytes{};
    // A short datagram is padded with zeros, so with only the tag present node, parent and mode
    // all read as zero. Bytes beyond kAnnouncementSize are ignored.
    std::memcpy(bytes.data(), datagram, std::min(size, bytes.size()));
    if (size < sizeof kAnnounceTag || std::memcmp(bytes.data(), kAnnounceTag, sizeof kAnnounceTag) != 0)
        return std::nullopt;
    Announcement announcement;
    std::memcpy(announcement.node, bytes.data() + kAnnounceNodeAt, sizeof announcement.node);
    std::memcpy(announcement.parent, bytes.data() + kAnnounceParentAt, sizeof announcement.parent);
    // The sender's repeater flag: any other byte value would pose as a router entry (mode 2)
    // and have a camera join it with the empty router credentials of the paired list.
    announcement.mode = bytes[kAnnounceModeAt] ? 1 : 0;
    return announcement;
}

std::array<char, kOfflineNoticeSize> EncodeOfflineNotice() {
    std::array<char, kOfflineNoticeSize> notice{};
    std::memcpy(notice.data(), kOfflineTag, sizeof kOfflineTag);
    return notice;
}

bool IsOfflineNotice(const char* datagram, size_t size) {
    // The size test comes first so that memcmp stays inside the datagram. Bytes after the tag are
    // not examined.
    return size >= sizeof kOfflineTag && std::memcmp(datagram, kOfflineTag, sizeof kOfflineTag) == 0;
}

}  // namespace wire
