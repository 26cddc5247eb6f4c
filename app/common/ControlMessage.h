// Device control protocol messages: a 32-byte little-endian header, then the command data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ctlmsg {

constexpr uint16_t kCommandPort = 32540;   // the recorder receives commands here
constexpr uint16_t kReplyPort = 32541;     // replies go to the sender's address, this port
constexpr uint16_t kRequestPort = 32530;   // the recorder sends its start-up requests from here
constexpr uint16_t kStartupPort = 32521;   // ... to its access point subnet, this port
constexpr const char* kStartupAddress = "192.168.147.255";

constexpr size_t kHeaderSize = 32;
constexpr size_t kShortMessageSize = 40;   // replies and the start-up request
constexpr size_t kReceiveBufferSize = 2560;
constexpr size_t kSsidMax = 31;

enum Command : uint32_t {
    kNeedSetApSsid = 0x2000,
    kSetApSsid = 0x2001,
    kDeleteOneMac = 0x2002,
    kCancelLinkLoop = 0x2003,
    kStartLinkLoop = 0x2004,
    kSetRegulatoryDomain = 0x2005,
    kDeleteWifiInfo = 0x2006,
};

struct Header {
    uint32_t head = 0;
    uint32_t cmd = 0;
    uint32_t len = 0;
    uint32_t flag = 0;
    uint32_t aux1 = 0;
    uint32_t aux2 = 0;
    uint64_t stamp = 0;
};

// `buf` holds at least kHeaderSize bytes.
Header DecodeHeader(const uint8_t* buf);
void EncodeHeader(const Header& h, uint8_t* out);

// A reply (or, with kNeedSetApSsid and stamp 0, the start-up request): 40 bytes.
std::array<uint8_t, kShortMessageSize> BuildShortMessage(uint32_t cmd, uint64_t stamp);
// A client request: header with Len = data size, then the data.
std::vector<uint8_t> BuildRequest(uint32_t cmd, uint64_t stamp, const void* data, size_t len);

// The SSID text of a set-SSID request: up to the first NUL within `size` bytes, cut to 31.
std::string SsidFromData(const uint8_t* data, size_t size);

// Values a command may carry; anything else is refused before it touches the access point or the
// paired list. An SSID is 1 to 31 printable ASCII characters (0x20..0x7E).
bool ValidSsid(const std::string& ssid);
constexpr int kRegionMin = 0;
constexpr int kRegionMax = 3;
bool ValidRegion(int region);
// A camera's address: neither all zero nor a group (multicast or broadcast) address.
bool ValidCameraMac(const uint8_t mac[6]);

uint32_t ReadLe32(const uint8_t* p);
void WriteLe32(uint8_t* p, uint32_t v);

}  // namespace ctlmsg
