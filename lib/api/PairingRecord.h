// The pairing record one-key pairing reads from its neighbours' beacons.
#pragma once

#include <cstdint>

#include "platform/quorl_types.h"

namespace airbond_api {

struct PairingPeer {
    uint8_t mac[6];
    uint8_t repeater;  // 0 or 1
};

// Decodes and decrypts one scanned beacon text with the installation key; false unless it
// carries a pairing record (the marker text).
bool ReadPairingRecord(const _Wifi_Recv_Info& scanned, const uint8_t* key, PairingPeer& peer);

}  // namespace airbond_api
