/*
 * Converts control messages between structures and bytes and checks the values they carry. Numbers
 * are assembled byte by byte, so the layout depends neither on the host's byte order nor on
 * alignment. The functions keep no state.
 */
#include "ControlMessage.h"

#include <cstring>

namespace ctlmsg {

uint32_t ReadLe32(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a high top byte would not fit after
    // shifting by 24.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteLe32(uint8_t* p, uint32_t v) {
    // Lowest byte first: 0x2001 becomes 01 20 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Header DecodeHeader(const uint8_t* buf) {
    Header h;
    h.head = ReadLe32(buf);
    h.cmd = ReadLe32(buf + 4);
    h.len = ReadLe32(buf + 8);
    h.flag = ReadLe32(buf + 12);
    h.aux1 = ReadLe32(buf + 16);
    h.aux2 = ReadLe32(buf + 20);
    h.stamp = uint64_t{ReadLe32(buf + 24)} | uint64_t{ReadLe32(buf + 28)} << 32;
    return h;
}

void EncodeHeader(const Header& h, uint8_t* out) {
    WriteLe32(out, h.head);
    WriteLe32(out + 4, h.cmd);
    WriteLe32(out + 8, h.len);
    WriteLe32(out + 12, h.flag);
    WriteLe32(out + 16, h.aux1);
    WriteLe32(out + 20, h.aux2);
    WriteLe32(out + 24, static_cast<uint32_t>(h.stamp));
    WriteLe32(out + 28, static_cast<uint32_t>(h.stamp >> 32));
}

// Only the 32-byte header is written; the last 8 of the 40 bytes stay zero and Len is 0. Flag is 1
// here but 0 in a client request.
std::array<uint8_t, kShortMessageSize> BuildShortMessage(uint32_t cmd, uint64_t stamp) {
    Header h;
    h.cmd = cmd;
    h.flag = 1;
    h.aux1 = 1;
    h.stamp = stamp;
    std::array<uint8_t, kShortMessageSize> out{};
    EncodeHeader(h, out.data());
    return out;
}

std::vector<uint8_t> BuildRequest(uint32_t cmd, uint64_t stamp, const void* data, size_t len) {
    Header h;
    h.cmd = cmd;
    h.len = static_cast<uint32_t>(len);
    h.aux1 = 1;
    h.stamp = stamp;
    std::vector<uint8_t> out(kHeaderSize + len);
    EncodeHeader(h, out.data());
    // Commands without data may pass a null pointer, which memcpy must not get even for zero
    // bytes.
    if (len) std::memcpy(out.data() + kHeaderSize, data, len);
    return out;
}

std::string SsidFromData(const uint8_t* data, size_t size) {
    // The size limit is tested before the byte is read, so data without a NUL is never overrun.
    size_t n = 0;
    while (n < size && n < kSsidMax && data[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(data), n);
}

bool ValidSsid(const std::string& ssid) {
    if (ssid.empty() || ssid.size() > kSsidMax) return false;
    for (unsigned char c : ssid)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool ValidRegion(int region) { return region >= kRegionMin && region <= kRegionMax; }

bool ValidCameraMac(const uint8_t mac[6]) {
    constexpr uint8_t kGroupBit = 0x01;
    // The low bit of the first byte marks group addresses; ff:ff:ff:ff:ff:ff has it set and is
    // refused here as well.
    if (mac[0] & kGroupBit) return false;
    for (int i = 0; i < 6; ++i)
        if (mac[i] != 0) return true;
    return false;
}

}  // namespace ctlmsg
