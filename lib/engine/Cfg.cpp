/*
 * Keeps the paired entries packed in the front slots of MacAry, with count telling how many are in
 * use, and mirrors them to storage as one fixed-size blob. The constructor decodes the blob.
 * Additions and removals change memory first, restore the packing where a slot was emptied, and
 * then encode everything again through Save. Apart from GetMacAry these methods take no lock, so
 * callers must serialise them.
 */
#include "engine/Cfg.h"

#include <cstring>
#include <stdexcept>

#include "engine/Global.h"
#include "support/Logger.h"

namespace {

// The head holds ip at offset 0 and count at offset 4; 8 + 14 * 80 gives the 1128 bytes of the
// blob.
constexpr size_t kHeadSize = 8;
constexpr size_t kEntrySize = sizeof(WifiCfg);
constexpr size_t kTextAndMac = offsetof(WifiCfg, pad);

// Shifting out one byte at a time fixes the stored order whatever the host's: 1128 (0x468) becomes
// 68 04 00 00.
void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLe32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutEntry(unsigned char* p, const WifiCfg& e) {
    std::memcpy(p, &e, kTextAndMac);
    std::memset(p + kTextAndMac, 0, sizeof e.pad);
    PutLe32(p + offsetof(WifiCfg, channel), static_cast<uint32_t>(e.channel));
    PutLe32(p + offsetof(WifiCfg, mode), static_cast<uint32_t>(e.mode));
}

WifiCfg GetEntry(const unsigned char* p) {
    WifiCfg e{};
    std::memcpy(&e, p, kTextAndMac);
    e.channel = static_cast<int32_t>(GetLe32(p + offsetof(WifiCfg, channel)));
    e.mode = static_cast<int32_t>(GetLe32(p + offsetof(WifiCfg, mode)));
    return e;
}

bool SameMac(const WifiCfg& e, const unsigned char* mac) { return std::memcmp(e.mac, mac, sizeof e.mac) == 0; }

}  // namespace

// A load that returns anything but the full size leaves an empty list with ip 0.
Cfg::Cfg(SaveFn saveFn, LoadFn loadFn) : save(std::move(saveFn)), load(std::move(loadFn)) {
    std::memset(MacAry, 0, sizeof MacAry);
    unsigned char blob[kBlobSize] = {};
    if (load(reinterpret_cast<char*>(blob), kBlobSize) != static_cast<int>(kBlobSize)) return;
    ip = GetLe32(blob);
    for (int i = 0; i < kSlots; ++i) {
        WifiCfg e = GetEntry(blob + kHeadSize + i * kEntrySize);
        if (InUse(e)) MacAry[i] = e;
    }
    // The stored count is not trusted: a damaged or foreign blob could put it above 14 or out of
    // step with the slots. Entries in use are moved to the front and counted instead.
    Compact();
    count = 0;
    while (count < kSlots && InUse(MacAry[count])) ++count;
}

// A slot counts as free when the first three MAC bytes are zero, whatever the other fields hold.
bool Cfg::InUse(const WifiCfg& e) { return e.mac[0] || e.mac[1] || e.mac[2]; }

// The mutex is not recursive, so calling this with Global's Mutex already held would deadlock.
// With NoMacDb the table is zeroed but the returned count is still the real one.
int Cfg::GetMacAry(unsigned char** out) {
    Global* g = Global::GetInstance();
    std::lock_guard<std::mutex> lock(g->Mutex);
    unsigned char* table = reinterpret_cast<unsigned char*>(out);
    std::memset(table, 0, kSlots * sizeof MacAry[0].mac);
    if (!g->NoMacDb)
        for (int i = 0; i < kSlots; ++i) std::memcpy(table + i * 6, MacAry[i].mac, 6);
    return count;
}

int Cfg::Update_Cfg(WifiCfg entry) {
    for (int i = 0; i < count; ++i) {
        if (SameMac(MacAry[i], entry.mac)) {
            AB_LOG(Debug, "recv_cmp");
            return -1;
        }
    }
    if (!InUse(entry)) return -1;
    if (count >= kSlots) {
        AB_LOG(Debug, "recv_max");
        return -2;
    }
    // The entry is in memory before Save runs, so it stays there if Save throws.
    MacAry[count] = entry;
    ++count;
    AB_LOG(Debug, "recv_save");
    Save();
    return 0;
}

// Scans all slots, so duplicates that came in with a loaded blob go too. Even when nothing
// matches, ip is cleared and the list saved.
int Cfg::DelMac2MacArray(unsigned char* mac) {
    bool removed = false;
    for (WifiCfg& e : MacAry) {
        if (InUse(e) && SameMac(e, mac)) {
            e = WifiCfg{};
            --count;
            removed = true;
        }
    }
    Compact();
    ip = 0;
    Save();
    return removed ? 0 : -1;
}

void Cfg::CleanMacAry() {
    std::memset(MacAry, 0, sizeof MacAry);
    ip = 0;
    count = 0;
    Save();
}

void Cfg::CleanRouteMacAry(int type) {
    if (count == 0) AB_LOG(Debug, "mac num 0");
    // Type codes 1..3 select the entry kinds 0..2; any other code removes nothing.
    int mode = type - 1;
    if (type >= 1 && type <= 3) {
        for (WifiCfg& e : MacAry) {
            if (InUse(e) && e.mode == mode) {
                e = WifiCfg{};
                --count;
            }
        }
    }
    Compact();
    ip = 0;
    Save();
}

// Pulls the next used entry into each gap: A, free, B becomes A, B, free. Update_Cfg needs this,
// since it searches and appends by count.
void Cfg::Compact() {
    for (int k = 0; k < kSlots - 1; ++k) {
        if (InUse(MacAry[k])) continue;
        for (int j = k + 1; j < kSlots; ++j) {
            if (InUse(MacAry[j])) {
                MacAry[k] = MacAry[j];
                MacAry[j] = WifiCfg{};
                break;
            }
        }
    }
}

void Cfg::Save() {
    unsigned char blob[kBlobSize] = {};
    PutLe32(blob, ip);
    PutLe32(blob + 4, static_cast<uint32_t>(count));
    for (int i = 0; i < kSlots; ++i) PutEntry(blob + kHeadSize + i * kEntrySize, MacAry[i]);
    if (save(reinterpret_cast<char*>(blob), kBlobSize) != static_cast<int>(kBlobSize))
        throw std::runtime_error("[air_bond]save_cb error\n");
}
