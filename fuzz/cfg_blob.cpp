// A stored paired list may be damaged: loading and editing it must stay within its 14 slots.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/Cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input is a whole blob: shorter ones are padded with zeros.
    auto load = [&](char* buf, unsigned len) {
        std::memset(buf, 0, len);
        std::memcpy(buf, data, size < len ? size : len);
        return static_cast<int>(len);
    };
    auto save = [](char*, unsigned len) { return static_cast<int>(len); };
    Cfg cfg(save, load);
    if (cfg.count < 0 || cfg.count > Cfg::kSlots) abort();
    WifiCfg entry{};
    entry.mac[0] = 0xA4;
    entry.mac[5] = size > 0 ? data[0] : 1;
    cfg.Update_Cfg(entry);
    cfg.DelMac2MacArray(entry.mac);
    cfg.CleanRouteMacAry(size > 1 ? data[1] % 4 : 1);
    if (cfg.count < 0 || cfg.count > Cfg::kSlots) abort();
    return 0;
}
