/*
 * Turns wpa_cli text into numbers and records without running a command itself. The scan readers
 * work on one listing line at a time: MatchScanLine looks for known addresses, ScanLineNames
 * compares the network name, and ParseScanLine takes the fields of a chosen line. Frequencies go
 * through ChannelOfFrequency in both readers that report a channel. No state is kept between
 * calls.
 */
#include "platform/WpaCliOutput.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/ConfEditor.h"
#include "support/MacText.h"

namespace quorl {
namespace {

// Six pairs of hex digits and five colons.
constexpr size_t kBssidTextLen = 17;
constexpr int kTabsBeforeSsid = 4;

}  // namespace

// Worked out in 64 bits: a listing may carry any number, and INT_MIN - 2412 does not fit an int.
int ChannelOfFrequency(int mhz) {
    // For 2437 MHz this is 25 / 5 + 1 = 6. Division truncates toward zero, so 2411 gives 1, just
    // as 2412 does.
    const long long channel = (static_cast<long long>(mhz) - 2412) / 5 + 1;
    return static_cast<int>(std::clamp<long long>(channel, INT_MIN, INT_MAX));
}

int StationStateOf(const std::string& stateLine) {
    if (stateLine.find("COMPLETED") != std::string::npos) return 0;
    if (stateLine.find("INTERFACE_DISABLED") != std::string::npos) return -1;
    if (stateLine.find("INACTIVE") != std::string::npos) return -2;
    if (stateLine.find("DISCONNECT") != std::string::npos) return -3;
    return -4;
}

void MatchScanLine(const std::string& line, const ScanRequest& request, _Wifi_Recv_Info* area) {
    for (size_t e = 0; e < kEngineScanRecords; ++e) {
        const uint8_t* mac = request.macs[e];
        // The first all-zero address ends the list, so addresses placed after a gap are not looked
        // at.
        if (std::all_of(mac, mac + 6, [](uint8_t b) { return b == 0; })) return;
        const size_t at = line.find(libzet::MacText(mac, libzet::MacStyle::Lower));
        if (at == std::string::npos) continue;
        // Skips the address and the tab behind it: an address at position 0 puts the frequency at
        // 18. The limit keeps substr from throwing when the line ends right after the address.
        const size_t freqAt = std::min(line.size(), at + kBssidTextLen + 1);
        const int freq = LeadingInt(std::string_view(line).substr(freqAt));
        const int channel = ChannelOfFrequency(freq);
        printf("freq_num:%d channel:%d\n", freq, channel);
        area[e].channel = static_cast<uint8_t>(channel & 0xFF);
        std::memcpy(area[e].bssid, mac, 6);
    }
}

bool ScanLineNames(std::string_view line, std::string_view ssid) {
    size_t at = 0;
    // Counting four tabs from the left leaves further tabs inside the name untouched.
    for (int tab = 0; tab < kTabsBeforeSsid; ++tab) {
        at = line.find('\t', at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    std::string_view column = line.substr(at);
    if (!column.empty() && column.back() == '\n') column.remove_suffix(1);
    return column == ssid;
}

// Fields are taken by their tabs, so a non-negative signal is read as it stands instead of
// running into a "-" of the flags or name.
bool ParseScanLine(const std::string& line, char* bssidOut, int* channel, int* signal) {
    if (line.size() <= kBssidTextLen) return false;
    const size_t freqAt = kBssidTextLen;
    // The search starts past the tab at position 17. With "2437" in positions 18 to 21 it finds
    // the tab at 22, and the signal is read from 23.
    const size_t signalTab = line.find('\t', freqAt + 1);
    if (signalTab == std::string::npos) return false;
    std::memcpy(bssidOut, line.data(), kBssidTextLen);
    bssidOut[kBssidTextLen] = '\0';
    *channel = ChannelOfFrequency(LeadingInt(std::string_view(line).substr(freqAt)));
    *signal = LeadingInt(std::string_view(line).substr(signalTab + 1, 4));
    return true;
}

}  // namespace quorl
