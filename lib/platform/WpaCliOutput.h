// Readers of wpa_cli's answers: the state line and the scan result listing. The text comes from
// another program (and names of networks in range), so every reader takes any bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/quorl_types.h"

namespace quorl {

// Channel of a frequency in MHz: (MHz - 2412) / 5 + 1, truncating; defined for every int.
int ChannelOfFrequency(int mhz);

// Station state of the "wpa_state" line: 0 COMPLETED, -1 INTERFACE_DISABLED, -2 INACTIVE,
// -3 DISCONNECT..., -4 anything else (also no line at all).
int StationStateOf(const std::string& stateLine);

// For every address of the request's list (up to the first all-zero one) that `line` names
// ("%02x:..." text), stores the channel of the frequency that follows it and the address in the
// record of the same index of `area` (14 records), printing "freq_num:%d channel:%d\n".
void MatchScanLine(const std::string& line, const ScanRequest& request, _Wifi_Recv_Info* area);

// Whether the SSID column of a scan result line (everything after its fourth tab, without the
// line end) is `ssid` as a whole: a name is never found inside a longer name, nor in the address,
// frequency, signal or flags columns.
bool ScanLineNames(std::string_view line, std::string_view ssid);

// Reads "<bssid>\t<frequency>\t<signal>\t<flags>\t<ssid>": the first 17 characters into
// `bssidOut` (18 bytes, terminated), the channel of the frequency and the signal (sign and up
// to three digits). False when the line is too short or has no field after the frequency.
bool ParseScanLine(const std::string& line, char* bssidOut, int* channel, int* signal);

}  // namespace quorl
