/*
 * Builds and decodes the 68-byte beacon record that tests feed in as scan results. BeaconBytes
 * lays out the fields and encrypts password and SSID; BeaconText wraps that in base64, and
 * DecodeBeaconText reverses both steps. The record builders start from PlainRecord and fill its
 * data with either the base64 text or the raw bytes.
 */
#include "BeaconRecord.h"

#include <algorithm>
#include <cstring>

#include "support/aes.h"
#include "support/base64.h"

namespace testsupport {
namespace {

// A multiple of the 16-byte AES block, as CBC requires.
constexpr size_t kField = 32;

// Zero-pads short text and cuts long text: "12345678" is followed by 24 zero bytes, while a
// 40-character text loses its last 8.
void EncryptField(AES_ctx& ctx, const std::string& text, uint8_t* out) {
    std::memset(out, 0, kField);
    std::memcpy(out, text.data(), std::min(text.size(), kField));
    AES_CBC_encrypt_buffer(&ctx, out, kField);
}

std::string DecryptField(AES_ctx& ctx, const uint8_t* in) {
    uint8_t field[kField];
    std::memcpy(field, in, kField);
    AES_CBC_decrypt_buffer(&ctx, field, kField);
    // A full 32-byte field has no terminating zero, so the length search is bounded.
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), kField));
}

}  // namespace

std::string BeaconBytes(const BeaconFields& f, const uint8_t key[16], const uint8_t iv[16]) {
    uint8_t rec[68] = {};
    rec[0] = static_cast<uint8_t>(f.level);
    rec[1] = static_cast<uint8_t>(f.rela);
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, key, iv);
    // The context carries the CBC chaining on to the SSID, so decoding must also take the password
    // first.
    EncryptField(ctx, f.passwd, rec + 2);
    rec[34] = static_cast<uint8_t>(f.apstatus);
    EncryptField(ctx, f.ssid, rec + 35);
    rec[67] = static_cast<uint8_t>(f.wpa);
    return std::string(reinterpret_cast<const char*>(rec), sizeof rec);
}

std::string BeaconText(const BeaconFields& f, const uint8_t key[16], const uint8_t iv[16]) {
    const std::string rec = BeaconBytes(f, key, iv);
    return base64::Encode(reinterpret_cast<const unsigned char*>(rec.data()), static_cast<int>(rec.size()));
}

// Returns false with out untouched unless the decoded size is 68. A wrong key or iv still returns
// true, with garbled password and SSID.
bool DecodeBeaconText(const std::string& text, const uint8_t key[16], const uint8_t iv[16], BeaconFields& out) {
    int len = 0;
    const std::string rec = base64::Decode(text.data(), static_cast<int>(text.size()), len);
    if (rec.size() != 68) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(rec.data());
    out.level = b[0];
    out.rela = b[1];
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, key, iv);
    out.passwd = DecryptField(ctx, b + 2);
    out.apstatus = b[34];
    out.ssid = DecryptField(ctx, b + 35);
    out.wpa = b[67];
    return true;
}

_Wifi_Recv_Info PlainRecord(const uint8_t bssid[6], int rssi, int channel, const std::string& scanSsid) {
    _Wifi_Recv_Info r;
    std::memset(&r, 0, sizeof r);
    // A name that fills r.ssid leaves no terminating zero.
    std::memcpy(r.ssid, scanSsid.data(), std::min(scanSsid.size(), sizeof r.ssid));
    r.channel = static_cast<uint8_t>(channel);
    r.rssi = rssi;
    std::memcpy(r.bssid, bssid, 6);
    return r;
}

_Wifi_Recv_Info BeaconRecord(const uint8_t bssid[6], int rssi, int channel, const BeaconFields& f,
                             const uint8_t key[16], const uint8_t iv[16], const std::string& scanSsid) {
    _Wifi_Recv_Info r = PlainRecord(bssid, rssi, channel, scanSsid);
    const std::string text = BeaconText(f, key, iv);
    // The last byte of r.data stays zero from PlainRecord, so the text is always terminated.
    std::memcpy(r.data, text.data(), std::min(text.size(), sizeof r.data - 1));
    return r;
}

_Wifi_Recv_Info DecodedBeaconRecord(const uint8_t bssid[6], int rssi, int channel, const BeaconFields& f,
                                    const uint8_t key[16], const uint8_t iv[16], const std::string& scanSsid) {
    _Wifi_Recv_Info r = PlainRecord(bssid, rssi, channel, scanSsid);
    const std::string rec = BeaconBytes(f, key, iv);
    // Copies all 68 bytes, so r.data must be at least that large. They are binary and may contain
    // zeros; do not read them as a string.
    std::memcpy(r.data, rec.data(), rec.size());
    return r;
}

}  // namespace testsupport
