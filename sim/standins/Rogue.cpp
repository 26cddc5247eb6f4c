// airbond-rogue MAC [level=N] [rela=N] [wpa=N] [apstatus=N]: a stranger in radio range of a kit
// node, on a rogue node of the simulator. Every two seconds it scans as anyone's driver can, takes
// the beacon user data of access point MAC from the scan, changes the named bytes of the record
// (which travel in the clear) and advertises that copy in its own beacon on wlan0.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DriverWire.h"
#include "support/FieldText.h"
#include "PrivTable.h"
#include "support/WireFormats.h"
#include "World.h"
#include "platform/quorl_types.h"

namespace {

constexpr unsigned kCopyEverySeconds = 2;

// Offset of a clear byte of the beacon record.
const std::map<std::string, size_t> kRecordByte = {
    {"level", wire::kBeaconLevelAt},
    {"rela", wire::kBeaconRelaAt},
    {"wpa", wire::kBeaconWpaAt},
    {"apstatus", wire::kBeaconApStatusAt},
};

// One request to this node's driver; false when it did not answer or refused.
bool Driver(uint32_t cmd, const std::string& set, std::vector<uint8_t>* get = nullptr) {
    const char* socketPath = getenv(simdriver::kSocketEnv);
    if (!socketPath) return false;
    simdriver::RequestHeader req{};
    simdriver::InitRequest(&req, "wlan0");
    req.cmd = cmd;
    req.setBytes = static_cast<uint32_t>(set.size());
    req.getCapacity = get ? static_cast<uint32_t>(get->size()) : 0;
    simdriver::ReplyHeader reply{};
    return simdriver::Exchange(socketPath, req, set.data(), &reply, get ? get->data() : nullptr) == 0 &&
           reply.status == 0;
}

// The user data text `target` advertises as this node hears it; empty while it hears none.
std::string HeardUserData(const airsim::Mac& target) {
    ScanRequest scan{};
    scan.kind = 1;  // every channel, every access point in range
    const std::string request(reinterpret_cast<const char*>(&scan), quorl::kScanRequestSentBytes);
    std::vector<uint8_t> records(quorl::kDriverScanRecords * quorl::kScanRecordSize);
    if (!Driver(simdriver::kIoctlSendMsg, request) || !Driver(simdriver::kIoctlRecvMsg, "", &records)) return "";
    for (size_t i = 0; i < quorl::kDriverScanRecords; ++i) {
        _Wifi_Recv_Info r;
        std::memcpy(&r, records.data() + i * sizeof r, sizeof r);
        if (std::memcmp(r.bssid, target.data(), target.size()) == 0) return libzet::FieldText(r.data, sizeof r.data);
    }
    return "";
}

// The record behind `text` with `edits` applied, encoded as the kit encodes it; empty when the
// text holds no record.
std::string EditedCopy(const std::string& text, const std::map<size_t, uint8_t>& edits) {
    wire::BeaconBytes record{};
    if (wire::DecodeUserData(text.data(), text.size(), record.data(), record.size()) < record.size()) return "";
    for (const auto& [at, value] : edits) record[at] = value;
    return wire::BeaconText(record);
}

int Usage() {
    std::fprintf(stderr, "usage: airbond-rogue MAC [level=N] [rela=N] [wpa=N] [apstatus=N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    airsim::Mac target{};
    if (argc < 2 || !airsim::ParseMac(argv[1], target)) return Usage();
    std::map<size_t, uint8_t> edits;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        const auto byte = kRecordByte.find(arg.substr(0, eq));
        if (eq == std::string::npos || byte == kRecordByte.end()) return Usage();
        edits[byte->second] = static_cast<uint8_t>(std::atoi(arg.c_str() + eq + 1));
    }
    std::string advertised;
    for (;;) {
        const std::string copy = EditedCopy(HeardUserData(target), edits);
        // The inserted text ends with its terminator, as the private command carries it.
        if (!copy.empty() && copy != advertised && Driver(simdriver::kIoctlInsertData, copy + '\0')) {
            advertised = copy;
            std::printf("airbond-rogue: advertising an edited copy of the record of %s\n", argv[1]);
            std::fflush(stdout);
        }
        sleep(kCopyEverySeconds);
    }
}
