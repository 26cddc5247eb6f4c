// Driver private commands: beacon user data, neighbour scans, link state, rate, best channel and
// the signal report. The answers land in the areas handed to the private-command tool; a refused
// command leaves them zero-filled and the operation still returns its normal result.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "support/MacText.h"
#include "support/PrintableText.h"
#include "platform/Quorl_wifi_api.h"
#include "support/TimeFacility.h"
#include "platform/iwpriv.h"

namespace {

constexpr const char* kStaIf = "wlan0";
constexpr size_t kUserDataArea = 2048;
// A record takes 308 bytes, so 14 records make 4312 bytes and 8 records make 2464.
constexpr size_t kScanReplyArea = quorl::kEngineScanRecords * quorl::kScanRecordSize;  // 4312
constexpr size_t kScanOutBytes = quorl::kDriverScanRecords * quorl::kScanRecordSize;    // 2464
constexpr uint16_t kPairingScanChannel = 36;
constexpr size_t kRssiApOffset = 4;
constexpr size_t kRssiEntriesOffset = 8;
constexpr int kInsertPauseMs = 100;

static_assert(kScanReplyArea == 4312 && kScanOutBytes == 2464, "scan areas");
static_assert(kRssiEntriesOffset + sizeof(RssiReport{}.sta) <= quorl::kRssiReplyBytes,
              "signal report fits the driver's reply");

// Issues one private command on wlan0: texts first, then the caller's result area.
void DriverCommand(const char* command, std::initializer_list<const void*> texts, void* resultArea) {
    // The order of the list is a contract with iwpriv_proc: interface, command, arguments, and the
    // result area last, because set_private_cmd takes the final pointer as the area. Three entries
    // is the least this builds, which keeps the call out of the tool's listing and usage forms.
    std::vector<char*> args{const_cast<char*>(kStaIf), const_cast<char*>(command)};
    for (const void* text : texts) args.push_back(static_cast<char*>(const_cast<void*>(text)));
    args.push_back(static_cast<char*>(resultArea));
    iwpriv_proc(static_cast<int>(args.size()), args.data());
}

// A nonzero answer from the interface check brings wlan0 up. The result of ifconfig is not looked
// at, so the command that follows is issued either way.
void EnsureStaInterfaceUp() {
    if (Quorl_Check_NetInterface(kStaIf) != 0) system_cmd("ifconfig wlan0 up");
}

// One "send_msg"/"recv_msg" exchange; the caller holds the radio lock so nothing comes between.
void ScanExchange(const ScanRequest& request, void* replyArea) {
    // The argument list carries plain char pointers, so the tool gets a copy and the caller's
    // const request stays out of its reach.
    ScanRequest copy = request;
    DriverCommand("send_msg", {&copy}, replyArea);
    // The answer is fetched by this second command. For "send_msg" the area merely fills the last
    // argument slot, since that name is not among the tool's result-area commands.
    DriverCommand("recv_msg", {}, replyArea);
}

// Suits commands whose answer is one 32-bit integer written straight into the local. It starts at
// 0, so 0 is also what the caller sees when the driver refuses.
int QueryInt(const char* command) {
    int32_t value = 0;
    DriverCommand(command, {}, &value);
    return value;
}

void PrintScanRecord(const _Wifi_Recv_Info& r) {
    std::printf("          ssid    %s\n", libzet::PrintableText(r.ssid, sizeof r.ssid).c_str());
    std::printf("          channel %d\n", r.channel);
    std::printf("          Rssi    %d\n", r.rssi);
    std::printf("          Qual    %d\n", r.qual);
    std::printf("          Nosi    %d\n", r.noise);
    std::printf("          Bssid   %s\n", libzet::MacText(r.bssid).c_str());
    std::printf("          User_data   %s\n", libzet::PrintableText(r.data, sizeof r.data).c_str());
}

struct RegionRange {
    uint8_t first, last;
};

RegionRange ChannelRange(int region) {
    switch (region) {
        case 0: return {1, 11};
        case 1: return {1, 13};
        case 2: return {1, 14};
        case 3: return {1, 42};
        // An unknown region does not stop the request: the driver is then asked with first and
        // last both 0.
        default: return {0, 0};
    }
}

}  // namespace

int Quorl_Insert_UserData(const char* /*ifname*/, const char* text) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    // This check runs with the radio lock already held. The mutex is not recursive, so
    // Quorl_Check_Ap must not take it again.
    if (Quorl_Check_Ap() != 0) {
        std::printf("[quorl]insert failed");
        return -1;
    }
    char area[kUserDataArea] = {};
    // At most 2047 characters are taken, and the zeroed last byte keeps the text terminated. The
    // same area is passed as argument and as result area.
    std::strncpy(area, text, sizeof area - 1);
    DriverCommand("insert_data", {area}, area);
    // The pause is spent under the lock, so another operation that takes the lock cannot start in
    // the 100 ms after the insert.
    libzet::SleepMs(kInsertPauseMs);
    return 0;
}

int Quorl_Get_WifiInfo(ScanRequest request, _Wifi_Recv_Info* out, int count) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    std::vector<uint8_t> reply(kScanReplyArea, 0);
    EnsureStaInterfaceUp();
    ScanExchange(request, reply.data());
    // A count of 20 is cut to 8 records and a negative one to 0, before the value could turn into
    // a huge unsigned size. The caller's buffer must hold the records that remain.
    size_t records = count < 0 ? 0 : std::min<size_t>(count, quorl::kDriverScanRecords);
    std::memcpy(out, reply.data(), records * quorl::kScanRecordSize);
    return 0;
}

// Scans with a request that is zero except for channel 36, then copies and prints 8 records. The
// caller's buffer must have room for 2464 bytes whatever the number of networks found.
int Quorl_Get_UserData(_Wifi_Recv_Info* out) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    std::vector<uint8_t> reply(kScanOutBytes, 0);
    ScanRequest request{};
    request.channel = kPairingScanChannel;
    EnsureStaInterfaceUp();
    ScanExchange(request, reply.data());
    std::memcpy(out, reply.data(), kScanOutBytes);
    for (size_t i = 0; i < quorl::kDriverScanRecords; ++i) PrintScanRecord(out[i]);
    return 0;
}

int Quorl_Get_DriverLinkStatus() {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    return QueryInt("get_state");
}

int Quorl_Get_WifiRate() {
    EnsureStaInterfaceUp();
    return QueryInt("get_tp_rate");
}

// Asks the driver for the best channel within the region's range. Region 1, for example, sends
// first 1 and last 13, and the answer is one byte read back from the request structure.
int Quorl_Get_BestChannel(int region, int option) {
    EnsureStaInterfaceUp();
    BestChannelRequest request{};
    RegionRange range = ChannelRange(region);
    request.first = range.first;
    request.last = range.last;
    request.option = static_cast<uint8_t>(option);
    // The request serves as argument and result area at once. When data goes by reference,
    // PlaceData gives the driver the result area instead of the packed copy, so the range has to
    // be in that area as well.
    DriverCommand("best_ch_scan", {&request}, &request);
    uint8_t channel = reinterpret_cast<const uint8_t*>(&request)[quorl::kBestChannelReplyOffset];
    std::printf("best_channel:%d\n", channel);
    return channel;
}

int Quorl_Get_WifiRssi(RssiReport* report) {
    std::lock_guard<std::mutex> lock(quorl::mutex);
    EnsureStaInterfaceUp();
    uint8_t area[quorl::kRssiReplyBytes] = {};
    DriverCommand("common", {"get_rssi"}, area);
    // The area is a plain byte array, so the integer is copied out of bytes 4 to 7 rather than
    // read through a cast pointer that might be misaligned.
    int32_t apRssi;
    std::memcpy(&apRssi, area + kRssiApOffset, sizeof apRssi);
    std::printf("AP rssi %d\n", apRssi);
    report->ap_rssi = apRssi;
    std::memcpy(report->sta, area + kRssiEntriesOffset, sizeof report->sta);
    for (const auto& sta : report->sta) {
        std::printf("          Rssi    %d\n", sta.rssi);
        std::printf("          mac    %x:%x:%x:%x:%x:%x\n", sta.mac[0], sta.mac[1], sta.mac[2],
                    sta.mac[3], sta.mac[4], sta.mac[5]);
    }
    return 0;
}
