// wpa_cli's answers are another program's text and carry the names of any network in range:
// the state and scan-result readers must take any bytes, and the listing must only ever fill
// the records of the addresses asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "platform/WpaCliOutput.h"

namespace {

constexpr size_t kLinePiece = 1023;  // the platform reads pipe output in pieces of this size

// Addresses a request may name; the first input byte says how many are listed.
const uint8_t kMacs[14][6] = {
    {0xa4, 0x5e, 0x60, 0x01, 0x02, 0x03}, {0xa4, 0x5e, 0x60, 0x01, 0x02, 0x04}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
    {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    {0x0a, 0x1b, 0x2c, 0x03, 0xd4, 0xe6}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc},
    {0xc0, 0xff, 0xee, 0x00, 0x00, 0x0a}, {0xc0, 0xff, 0xee, 0x00, 0x00, 0x0b}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xa4, 0x5e, 0x60, 0x01, 0x02, 0x05}};

// What fgets hands the platform: pieces that end at a line end or after kLinePiece characters,
// read as C strings.
template <typename Fn>
void ForEachPiece(const std::string& output, Fn onPiece) {
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find('\n', start);
        size_t next = end == std::string::npos ? output.size() : end + 1;
        next = std::min(next, start + kLinePiece);
        onPiece(std::string(output.substr(start, next - start).c_str()));
        start = next;
    }
}

void CheckScanLine(const std::string& line) {
    char bssid[18];
    std::memset(bssid, 0x5A, sizeof bssid);
    int channel = 0, signal = 0;
    if (!quorl::ParseScanLine(line, bssid, &channel, &signal)) return;
    fuzzsupport::Require(bssid[17] == '\0', "bssid text terminated");
    fuzzsupport::Require(std::memcmp(bssid, line.data(), 17) == 0, "bssid is the line's first 17 characters");
    fuzzsupport::Require(signal >= -999 && signal <= 9999, "signal is a sign and at most three digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t listed = data[0] % 15;
    ScanRequest request{};
    for (size_t e = 0; e < listed; ++e) std::memcpy(request.macs[e], kMacs[e], 6);
    const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);

    _Wifi_Recv_Info area[quorl::kEngineScanRecords] = {};
    bool header = true;
    ForEachPiece(output, [&](const std::string& piece) {
        const int state = quorl::StationStateOf(piece);
        fuzzsupport::Require(state <= 0 && state >= -4, "station state in range");
        if (!header) quorl::MatchScanLine(piece, request, area);
        header = false;
        CheckScanLine(piece);
    });
    for (size_t e = 0; e < quorl::kEngineScanRecords; ++e) {
        static const _Wifi_Recv_Info zero{};
        if (e >= listed || listed == 0) {
            fuzzsupport::Require(std::memcmp(&area[e], &zero, sizeof zero) == 0, "only requested records filled");
        } else if (area[e].channel != 0 || std::memcmp(area[e].bssid, zero.bssid, 6) != 0) {
            fuzzsupport::Require(std::memcmp(area[e].bssid, kMacs[e], 6) == 0, "a record holds its own address");
        }
    }
    return 0;
}
