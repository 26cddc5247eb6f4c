// Byte layouts exchanged with the chip driver. Offsets are a wire contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/WireFormats.h"
#include "airbond/airbond.h"

#pragma pack(push, 1)

// One scanned node as the driver reports it (308 bytes).
struct _Wifi_Recv_Info {
    char ssid[32];           // 0
    uint8_t channel;         // 32
    uint8_t pad[3];          // 33
    int32_t rssi;            // 36
    int32_t qual;            // 40
    uint8_t noise;           // 44
    uint8_t bssid[6];        // 45
    char data[257];          // 51: beacon user data text, NUL-terminated
};

// Scan request handed to "send_msg" (340 bytes, only the first 339 are sent).
struct ScanRequest {
    uint8_t kind;            // 0: pairing scan, 1: link scan
    uint8_t zero[33];
    uint16_t channel;        // 34, little-endian
    uint8_t macs[14][6];     // 36, ended by an all-zero address
    uint8_t rest[340 - 36 - 84];
};

// "best_ch_scan" payload (224 bytes); the driver answers in byte 220.
struct BestChannelRequest {
    uint8_t first;
    uint8_t last;
    uint8_t option;
    uint8_t rest[221];
};

#pragma pack(pop)

static_assert(sizeof(_Wifi_Recv_Info) == 308, "scan record size");
static_assert(offsetof(_Wifi_Recv_Info, channel) == 32, "channel offset");
static_assert(offsetof(_Wifi_Recv_Info, rssi) == 36, "rssi offset");
static_assert(offsetof(_Wifi_Recv_Info, qual) == 40, "qual offset");
static_assert(offsetof(_Wifi_Recv_Info, noise) == 44, "noise offset");
static_assert(offsetof(_Wifi_Recv_Info, bssid) == 45, "bssid offset");
static_assert(offsetof(_Wifi_Recv_Info, data) == 51, "data offset");
static_assert(sizeof(ScanRequest) == 340, "scan request size");
static_assert(offsetof(ScanRequest, channel) == 34, "scan channel offset");
static_assert(offsetof(ScanRequest, macs) == 36, "scan mac list offset");
static_assert(sizeof(BestChannelRequest) == 224, "best channel request size");
static_assert(sizeof(RssiReport) == 172, "rssi report size");

namespace quorl {

constexpr size_t kScanRecordSize = sizeof(_Wifi_Recv_Info);
constexpr size_t kDriverScanRecords = 8;          // records the driver reports at most
constexpr size_t kEngineScanRecords = 14;         // records the engine reserves
constexpr size_t kScanRequestSentBytes = 339;
constexpr size_t kBestChannelReplyOffset = 220;
constexpr size_t kRssiReplyBytes = 264;
constexpr size_t kScoreOffset = 291;              // engine score, inside the data tail

// Offsets of the decoded beacon record's fields inside a scan record: the engine decodes the
// user-data text over the start of `data`.
constexpr size_t kRecLevel = offsetof(_Wifi_Recv_Info, data) + wire::kBeaconLevelAt;
constexpr size_t kRecRela = offsetof(_Wifi_Recv_Info, data) + wire::kBeaconRelaAt;
constexpr size_t kRecWpa = offsetof(_Wifi_Recv_Info, data) + wire::kBeaconWpaAt;

inline double GetScore(const _Wifi_Recv_Info& r) {
    double s;
    std::memcpy(&s, reinterpret_cast<const char*>(&r) + kScoreOffset, sizeof s);
    return s;
}
inline void SetScore(_Wifi_Recv_Info& r, double s) {
    std::memcpy(reinterpret_cast<char*>(&r) + kScoreOffset, &s, sizeof s);
}
inline uint8_t RecordByte(const _Wifi_Recv_Info& r, size_t off) {
    return reinterpret_cast<const uint8_t*>(&r)[off];
}
inline void SetRecordByte(_Wifi_Recv_Info& r, size_t off, uint8_t v) {
    reinterpret_cast<uint8_t*>(&r)[off] = v;
}

}  // namespace quorl
