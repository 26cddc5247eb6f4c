/*
 * Checks how Cfg keeps its node list in memory and turns it into the 1128-byte blob it passes to
 * its callbacks. Store plays the storage behind them: a test puts in a blob, builds a Cfg on it,
 * changes the list, then compares results, slots and saved bytes. The blob helpers use fixed byte
 * offsets instead of the structs, so a shifted field shows up as a failure. The callbacks point
 * back into the Store, which therefore has to outlive the Cfg.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Cfg.h"
#include "engine/Global.h"
#include "LogCapture.h"

namespace {

using Blob = std::vector<unsigned char>;
using Mac = std::vector<unsigned char>;

// Stands in for the application's storage: keeps the last saved blob, counts saves.
struct Store {
    Blob stored;
    int loadResult = -1;  // -1: no file yet
    // Equals the blob length, which Cfg takes as success; another value, such as 100, makes it
    // throw.
    int saveResult = 1128;
    int saves = 0;

    // Records the bytes before returning saveResult, so even a save reported as failed leaves its
    // blob in stored.
    Cfg::SaveFn Saver() {
        return [this](char* data, unsigned len) {
            ++saves;
            stored.assign(data, data + len);
            return saveResult;
        };
    }
    // A negative loadResult leaves the buffer untouched. Otherwise the blob is copied whatever
    // loadResult says, so a test can deliver all the bytes and still report a short read.
    Cfg::LoadFn Loader() {
        return [this](char* buf, unsigned len) {
            if (loadResult < 0) return loadResult;
            std::memcpy(buf, stored.data(), std::min<size_t>(len, stored.size()));
            return loadResult;
        };
    }
    void Put(const Blob& blob) {
        stored = blob;
        loadResult = static_cast<int>(blob.size());
    }
};

void Patch(Blob& blob, size_t at, const std::vector<int>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) blob[at + i] = static_cast<unsigned char>(bytes[i]);
}
void PatchText(Blob& blob, size_t at, const char* text) { std::memcpy(&blob[at], text, std::strlen(text)); }

// Hand-built blob: ip 192.168.0.1, three entries (camera, repeater with a MAC starting 00, router).
Blob Golden() {
    // 4 bytes of ip, 4 of count, then 14 slots of 80 bytes: 8 + 14 * 80 = 1128. The three entries
    // start at 8, 88 and 168. Within a slot the name is at 0, the pass phrase at 32, the MAC at
    // 64, the channel at 72 and the mode at 76.
    Blob b(1128, 0);
    Patch(b, 0, {0xC0, 0xA8, 0x00, 0x01});
    Patch(b, 4, {3, 0, 0, 0});
    PatchText(b, 8 + 0, "NVR_A1");
    Patch(b, 8 + 64, {0xA4, 0x5E, 0x60, 0x00, 0x00, 0x01});
    Patch(b, 88 + 64, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    Patch(b, 88 + 76, {1, 0, 0, 0});
    PatchText(b, 168 + 0, "HomeRouter");
    PatchText(b, 168 + 32, "routerpass");
    Patch(b, 168 + 64, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    Patch(b, 168 + 72, {11, 0, 0, 0});
    Patch(b, 168 + 76, {2, 0, 0, 0});
    return b;
}

WifiCfg Entry(const Mac& mac, int mode = 0) {
    WifiCfg e{};
    std::memcpy(e.mac, mac.data(), 6);
    e.mode = mode;
    return e;
}

Mac MacN(int n) { return {0xA4, 0x5E, 0x60, 0x00, 0x00, static_cast<unsigned char>(n)}; }
Mac MacOf(const WifiCfg& e) { return Mac(e.mac, e.mac + 6); }

// Lowest byte first: C0 A8 00 01 gives 0x0100A8C0. The top byte is cast before its shift because
// 0x80 or more would overflow a signed int.
uint32_t BlobIp(const Blob& b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }
int32_t BlobCount(const Blob& b) { return static_cast<int32_t>(b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24); }

TEST(Cfg, FreshDeviceStartsEmpty) {
    Store store;
    Cfg cfg(store.Saver(), store.Loader());
    EXPECT_EQ(cfg.count, 0);
    EXPECT_EQ(cfg.ip, 0u);
    unsigned char table[14][6];
    // The 0xEE filling makes the zeros below prove that GetMacAry writes all 14 * 6 = 84 bytes,
    // free slots included.
    std::memset(table, 0xEE, sizeof table);
    EXPECT_EQ(cfg.GetMacAry(reinterpret_cast<unsigned char**>(table)), 0);
    EXPECT_EQ(Blob(&table[0][0], &table[0][0] + 84), Blob(84, 0));
    EXPECT_EQ(store.saves, 0);
}

TEST(Cfg, ShortReadLeavesTheListEmpty) {
    Store store;
    store.Put(Golden());
    // One byte short, though the loader still copies the whole blob: the empty list shows that Cfg
    // drops what it read when the length is wrong.
    store.loadResult = 1127;
    Cfg cfg(store.Saver(), store.Loader());
    EXPECT_EQ(cfg.count, 0);
    EXPECT_EQ(cfg.ip, 0u);
}

TEST(Cfg, GoldenBlobLoadsIntoTheExpectedList) {
    Store store;
    store.Put(Golden());
    Cfg cfg(store.Saver(), store.Loader());
    EXPECT_EQ(cfg.ip, 0x0100A8C0u);
    ASSERT_EQ(cfg.count, 3);
    EXPECT_STREQ(cfg.MacAry[0].ssid, "NVR_A1");
    EXPECT_EQ(MacOf(cfg.MacAry[0]), MacN(1));
    EXPECT_EQ(cfg.MacAry[0].mode, 0);
    EXPECT_EQ(MacOf(cfg.MacAry[1]), (Mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(cfg.MacAry[1].mode, 1);
    EXPECT_STREQ(cfg.MacAry[2].ssid, "HomeRouter");
    EXPECT_STREQ(cfg.MacAry[2].passwd, "routerpass");
    EXPECT_EQ(cfg.MacAry[2].channel, 11);
    EXPECT_EQ(cfg.MacAry[2].mode, 2);
    EXPECT_FALSE(Cfg::InUse(cfg.MacAry[3]));

    unsigned char table[14][6];
    EXPECT_EQ(cfg.GetMacAry(reinterpret_cast<unsigned char**>(table)), 3);
    EXPECT_EQ(Mac(table[1], table[1] + 6), MacOf(cfg.MacAry[1]));
    EXPECT_EQ(Blob(table[3], table[3] + 66), Blob(66, 0));
}

TEST(Cfg, SaveLoadSaveIsByteIdentical) {
    Store store;
    store.Put(Golden());
    Cfg first(store.Saver(), store.Loader());
    first.Save();
    EXPECT_EQ(store.stored, Golden());
    Blob once = store.stored;
    Cfg second(store.Saver(), store.Loader());
    second.Save();
    EXPECT_EQ(store.stored, once);
}

TEST(Cfg, AddingKeepsIpAndRefusesDuplicatesAndInvalidMacs) {
    testsupport::LogCapture log;
    Store store;
    store.Put(Golden());
    Cfg cfg(store.Saver(), store.Loader());
    // An addition saves once and keeps the stored ip, whereas a deletion clears it.
    EXPECT_EQ(cfg.Update_Cfg(Entry(MacN(9))), 0);
    EXPECT_EQ(store.saves, 1);
    EXPECT_EQ(BlobIp(store.stored), 0x0100A8C0u);
    EXPECT_EQ(BlobCount(store.stored), 4);
    EXPECT_TRUE(log.Contains("[Debug]recv_save\n"));

    EXPECT_EQ(cfg.Update_Cfg(Entry(MacN(9))), -1);
    EXPECT_TRUE(log.Contains("[Debug]recv_cmp\n"));
    // Three leading zero bytes make a MAC invalid; MacStartingWithZeroStaysInPlace shows that two
    // are accepted.
    EXPECT_EQ(cfg.Update_Cfg(Entry({0, 0, 0, 7, 7, 7})), -1);
    EXPECT_EQ(store.saves, 1);
    EXPECT_EQ(cfg.count, 4);
}

TEST(Cfg, FifteenthNodeIsRefused) {
    testsupport::LogCapture log;
    Store store;
    Cfg cfg(store.Saver(), store.Loader());
    for (int i = 1; i <= 14; ++i) ASSERT_EQ(cfg.Update_Cfg(Entry(MacN(i))), 0);
    Blob full = store.stored;
    // A full list has its own result, -2, and is refused before the save callback runs.
    EXPECT_EQ(cfg.Update_Cfg(Entry(MacN(15))), -2);
    EXPECT_TRUE(log.Contains("[Debug]recv_max\n"));
    EXPECT_EQ(store.saves, 14);
    EXPECT_EQ(store.stored, full);
    EXPECT_EQ(cfg.count, 14);
}

TEST(Cfg, DeletingTheMiddleEntryCompactsAndClearsIp) {
    Store store;
    store.Put(Golden());
    Cfg cfg(store.Saver(), store.Loader());
    // Copied out first, because the deletion moves the next entry into this slot.
    Mac middle = MacOf(cfg.MacAry[1]);
    EXPECT_EQ(cfg.DelMac2MacArray(middle.data()), 0);
    EXPECT_EQ(cfg.count, 2);
    EXPECT_EQ(MacOf(cfg.MacAry[0]), MacN(1));
    EXPECT_EQ(MacOf(cfg.MacAry[1]), (Mac{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
    EXPECT_FALSE(Cfg::InUse(cfg.MacAry[2]));
    EXPECT_EQ(BlobIp(store.stored), 0u);
    EXPECT_EQ(BlobCount(store.stored), 2);
    // Slot 2 starts at 8 + 2 * 80 = 168. The router moves down to slot 1, and its old copy, pass
    // phrase included, has to be wiped.
    EXPECT_EQ(Blob(store.stored.begin() + 168, store.stored.begin() + 248), Blob(80, 0));
}

TEST(Cfg, DeletingAnUnlistedMacStillSaves) {
    Store store;
    store.Put(Golden());
    Cfg cfg(store.Saver(), store.Loader());
    Mac unknown = MacN(77);
    EXPECT_EQ(cfg.DelMac2MacArray(unknown.data()), -1);
    // The save and the clearing of the ip happen although nothing matched; the result alone
    // reports the miss.
    EXPECT_EQ(store.saves, 1);
    EXPECT_EQ(BlobIp(store.stored), 0u);
    EXPECT_EQ(cfg.count, 3);
    Mac zero(6, 0);
    EXPECT_EQ(cfg.DelMac2MacArray(zero.data()), -1);  // a free slot never matches
    EXPECT_EQ(cfg.count, 3);
}

TEST(Cfg, CleanRouteMacAryRemovesOneKind) {
    struct Case {
        int type;
        std::vector<int> remainingModes;
    };
    // Type t removes the entries of mode t - 1: type 2 takes out mode 1 and leaves 0, 2, 0. Types
    // 0 and 7 match no entry.
    const Case cases[] = {
        {1, {1, 2}}, {2, {0, 2, 0}}, {3, {0, 1, 0}}, {7, {0, 1, 2, 0}}, {0, {0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        Store store;
        Cfg cfg(store.Saver(), store.Loader());
        int modes[] = {0, 1, 2, 0};
        for (int i = 0; i < 4; ++i) cfg.Update_Cfg(Entry(MacN(i + 1), modes[i]));
        // Forgets the four saves of the additions, so the one counted below is the cleaning's own,
        // even for a type that removes nothing.
        store.saves = 0;
        cfg.CleanRouteMacAry(c.type);
        EXPECT_EQ(store.saves, 1) << "type " << c.type;
        ASSERT_EQ(cfg.count, static_cast<int>(c.remainingModes.size())) << "type " << c.type;
        for (int i = 0; i < cfg.count; ++i) EXPECT_EQ(cfg.MacAry[i].mode, c.remainingModes[i]) << "type " << c.type;
        EXPECT_FALSE(Cfg::InUse(cfg.MacAry[cfg.count]));
        EXPECT_EQ(BlobCount(store.stored), cfg.count);
    }
}

TEST(Cfg, CleanMacAryEmptiesEverything) {
    Store store;
    store.Put(Golden());
    Cfg cfg(store.Saver(), store.Loader());
    cfg.CleanMacAry();
    EXPECT_EQ(cfg.count, 0);
    EXPECT_EQ(store.stored, Blob(1128, 0));
}

TEST(Cfg, FailedSaveThrowsButKeepsTheChange) {
    Store store;
    store.saveResult = 100;
    Cfg cfg(store.Saver(), store.Loader());
    try {
        cfg.Update_Cfg(Entry(MacN(1)));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "[air_bond]save_cb error\n");
    }
    // The entry is listed before the save is tried, and the exception does not undo it.
    EXPECT_EQ(cfg.count, 1);
    EXPECT_EQ(MacOf(cfg.MacAry[0]), MacN(1));
}

TEST(Cfg, EmptyCallbacksRaiseBadFunctionCall) {
    Store store;
    // The constructor loads, so an empty load callback throws there. An empty save callback is not
    // called until the first change, so the second Cfg can still be built.
    EXPECT_THROW(Cfg(store.Saver(), Cfg::LoadFn{}), std::bad_function_call);
    Cfg cfg(Cfg::SaveFn{}, store.Loader());
    EXPECT_THROW(cfg.Update_Cfg(Entry(MacN(1))), std::bad_function_call);
}

TEST(Cfg, MacStartingWithZeroStaysInPlace) {
    Store store;
    Cfg cfg(store.Saver(), store.Loader());
    Mac zeroFirst = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
    cfg.Update_Cfg(Entry(MacN(1)));
    cfg.Update_Cfg(Entry(zeroFirst));
    cfg.Update_Cfg(Entry(MacN(3)));
    Mac first = MacN(1);
    cfg.DelMac2MacArray(first.data());
    // No entry has mode 1, so nothing may go. Taking zeroFirst for a free slot because of its
    // leading zeros would lose it here or in the deletion above.
    cfg.CleanRouteMacAry(2);
    ASSERT_EQ(cfg.count, 2);
    EXPECT_EQ(MacOf(cfg.MacAry[0]), zeroFirst);
    EXPECT_EQ(MacOf(cfg.MacAry[1]), MacN(3));
}

TEST(Cfg, NoMacDbHidesTheMacsButNotTheCount) {
    Store store;
    store.Put(Golden());
    Cfg cfg(store.Saver(), store.Loader());
    Global* g = Global::GetInstance();
    g->NoMacDb = 1;
    unsigned char table[14][6];
    std::memset(table, 0xEE, sizeof table);
    int n = cfg.GetMacAry(reinterpret_cast<unsigned char**>(table));
    // Global is shared by the whole process, so the flag is cleared before the checks and cannot
    // affect later tests.
    g->NoMacDb = 0;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Blob(&table[0][0], &table[0][0] + 84), Blob(84, 0));
}

// Damaged blobs: the count is recomputed from the slots, never trusted beyond 14.
TEST(Cfg, DamagedCountNeverReachesPastFourteenSlots) {
    struct Case {
        int storedCount;
        std::vector<int> usedSlots;
    };
    const Case cases[] = {
        {200, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {-5, {0, 1}},
        {1, {0, 3, 7}},
        {14, {}},
        {0x7fffffff, {13}},
    };
    for (const Case& c : cases) {
        Blob b(1128, 0);
        // Unsigned, so that a negative count splits into bytes too: -5 is 0xFFFFFFFB, stored as FB
        // FF FF FF.
        uint32_t n = static_cast<uint32_t>(c.storedCount);
        Patch(b, 4, {static_cast<int>(n & 0xFF), static_cast<int>(n >> 8 & 0xFF), static_cast<int>(n >> 16 & 0xFF),
                     static_cast<int>(n >> 24)});
        // The last MAC byte is the slot number plus one and tells later where an entry came from.
        for (int slot : c.usedSlots) Patch(b, 8 + 80 * slot + 64, {0xB0, 0, 0, 0, 0, slot + 1});
        Store store;
        store.Put(b);
        Cfg cfg(store.Saver(), store.Loader());
        SCOPED_TRACE("stored count " + std::to_string(c.storedCount));
        ASSERT_EQ(cfg.count, static_cast<int>(c.usedSlots.size()));
        // Loading closes gaps and keeps the order: slots 0, 3 and 7 become entries 0, 1 and 2,
        // with last bytes 1, 4 and 8.
        for (size_t i = 0; i < c.usedSlots.size(); ++i) EXPECT_EQ(cfg.MacAry[i].mac[5], c.usedSlots[i] + 1);
        int added = cfg.Update_Cfg(Entry(MacN(99)));
        EXPECT_EQ(added, c.usedSlots.size() == 14 ? -2 : 0);
        EXPECT_LE(cfg.count, 14);
        // Listed only if slot 0 was used; in the other cases the deletion misses and the count
        // must still stay in range.
        Mac first = {0xB0, 0, 0, 0, 0, 1};
        cfg.DelMac2MacArray(first.data());
        EXPECT_GE(cfg.count, 0);
        EXPECT_LE(BlobCount(store.stored), 14);
    }
}

}  // namespace
