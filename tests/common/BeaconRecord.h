// Scan records as the driver reports a neighbour: the 68-byte beacon record of the node with its
// pass phrase and network name encrypted (AES-128-CBC), base64 encoded into the user-data text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/quorl_types.h"

namespace testsupport {

struct BeaconFields {
    int level = 1;
    int rela = 100;                      // advertised relation in percent
    std::string passwd = "parent-pass";  // raw bytes, at most 32 are used
    std::string ssid = "NVR_PARENT";     // the network name inside the record
    int apstatus = 0;
    int wpa = 1;  // the clear-text wpa byte: 1 secured, 0 open (an edited copy may hold any byte)
};

// The 68-byte record itself, before the text encoding.
std::string BeaconBytes(const BeaconFields& f, const uint8_t key[16], const uint8_t iv[16]);

// The user-data text a node advertising `f` inserts into its beacon.
std::string BeaconText(const BeaconFields& f, const uint8_t key[16], const uint8_t iv[16]);

// A scan record for a node seen with `rssi` dBm on `channel`, advertising `f`; the scanned
// network name is `scanSsid` (empty for a hidden network).
_Wifi_Recv_Info BeaconRecord(const uint8_t bssid[6], int rssi, int channel, const BeaconFields& f,
                             const uint8_t key[16], const uint8_t iv[16], const std::string& scanSsid);

// The same record as the engine holds it after decoding: the 68 bytes over the start of `data`.
_Wifi_Recv_Info DecodedBeaconRecord(const uint8_t bssid[6], int rssi, int channel, const BeaconFields& f,
                                    const uint8_t key[16], const uint8_t iv[16], const std::string& scanSsid);

// Reads back the user-data text a node inserted: false unless it decodes to 68 bytes. The
// pass phrase and network name are decrypted with `key` and `iv` and cut at their first NUL.
bool DecodeBeaconText(const std::string& text, const uint8_t key[16], const uint8_t iv[16], BeaconFields& out);

// A scan record without beacon data (a router).
_Wifi_Recv_Info PlainRecord(const uint8_t bssid[6], int rssi, int channel, const std::string& scanSsid);

}  // namespace testsupport
