// Persisted paired-device list: a 1128-byte little-endian blob saved and loaded through callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#pragma pack(push, 1)
struct WifiCfg {
    char ssid[32];
    char passwd[32];
    uint8_t mac[6];
    uint8_t pad[2];
    int32_t channel;
    int32_t mode;  // 0 camera, 1 wired-repeater camera, 2 router
};
#pragma pack(pop)
static_assert(sizeof(WifiCfg) == 80, "paired entry size");

class Cfg {
public:
    static constexpr int kSlots = 14;
    static constexpr unsigned kBlobSize = 1128;

    using SaveFn = std::function<int(char*, unsigned)>;
    using LoadFn = std::function<int(char*, unsigned)>;

    Cfg(SaveFn save, LoadFn load);

    // Fills the caller's 14 x 6-byte MAC table (passed as (unsigned char**)table) in slot order,
    // all zero with NoMacDb; returns the count. Takes the Global lock.
    int GetMacAry(unsigned char** out);
    // 0 saved, -1 duplicate or invalid MAC, -2 full. Throws std::runtime_error on a failed save.
    int Update_Cfg(WifiCfg entry);
    int DelMac2MacArray(unsigned char* mac);
    void CleanMacAry();
    void CleanRouteMacAry(int type);
    // Moves entries in use to the front, keeping their order.
    void Compact();
    // Builds the blob and saves it; throws std::runtime_error("[air_bond]save_cb error\n").
    void Save();

    static bool InUse(const WifiCfg& e);

    SaveFn save;
    LoadFn load;
    uint32_t ip = 0;
    int32_t count = 0;
    WifiCfg MacAry[kSlots];
};
