/*
 * Checks the stored list of paired addresses through the public calls that read it, delete from it
 * and add to it, and the report on the parent station. A test puts a list in H().file, Init loads
 * it into pL->cfg, and results are read back from return values, pL->cfg, the save count and the
 * log. The file has to be filled before Init. Global is shared state, so the tests that set its
 * NoMacDb flag or the sleep hook put them back.
 */
#include <cstring>

#include "ApiFixture.h"
#include "engine/Global.h"
#include "LockProbe.h"
#include "QuorlFake.h"
#include "engine/WifiApControl.h"

namespace apitest {
namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::HeldElsewhere;

// Returns 85 bytes: the 84-byte table (14 slots of 6 bytes), then the count the call returned, so
// back() is the count. The 0xEE filling makes a slot left unwritten differ from one cleared to
// zero. The count is narrowed to one byte, so -1 would appear as 255.
Bytes Table() {
    unsigned char t[84];
    std::memset(t, 0xEE, sizeof t);
    int n = WifiGetMacArray(t);
    Bytes b(t, t + 84);
    b.push_back(static_cast<unsigned char>(n));
    return b;
}

TEST_F(ApiTest, MacArrayListsSlotsInOrder) {
    H().file = Blob({Mac(1), Mac(2), Mac(3)});
    ASSERT_EQ(Init(), 0);
    Bytes t = Table();
    EXPECT_EQ(t.back(), 3);
    Bytes expected;
    for (int i = 1; i <= 3; ++i) {
        Bytes m = Mac(i);
        expected.insert(expected.end(), m.begin(), m.end());
    }
    expected.resize(84, 0);
    EXPECT_EQ(Bytes(t.begin(), t.end() - 1), expected);

    // With NoMacDb set the addresses are blanked but the count still says 3. The flag is reset
    // before the checks because it lives in the shared Global.
    Global::GetInstance()->NoMacDb = 1;
    t = Table();
    Global::GetInstance()->NoMacDb = 0;
    EXPECT_EQ(t.back(), 3);
    EXPECT_EQ(Bytes(t.begin(), t.end() - 1), Bytes(84, 0));
}

TEST_F(ApiTest, DeleteOneMac) {
    H().file = Blob({Mac(1), Mac(2), Mac(3)});
    ASSERT_EQ(Init(), 0);
    Bytes second = Mac(2), unknown = Mac(9);
    EXPECT_EQ(WifiDelMac2MacArray(second.data()), 0);
    EXPECT_EQ(pL->cfg.count, 2);
    EXPECT_EQ(pL->cfg.MacAry[1].mac[5], 3);
    EXPECT_EQ(WifiDelMac2MacArray(unknown.data()), -1);
    // Both deletes save, including the one that found nothing and returned -1. Init adds no save
    // of its own, as the full-list test shows with a count of 0.
    EXPECT_EQ(H().saves, 2);
}

TEST_F(ApiTest, DeleteByKindHoldsTheLockForASecond) {
    H().file = Blob({Mac(1), Mac(2), Mac(3)}, {0, 2, 0});
    ASSERT_EQ(Init(), 0);
    bool lockedWhileSleeping = false;
    // Probed from another thread: this one holds the lock, and may not try it again.
    clock->SetSleepHook([&](uint64_t) { lockedWhileSleeping = HeldElsewhere(Global::GetInstance()->Mutex); });
    uint64_t before = clock->NowMs();
    // Kind 3 removes the entry stored with mode 2, here the middle one; the two entries of mode 0
    // stay and close up.
    EXPECT_EQ(WifiDelMacArray(3), 0);
    // The hook writes to a local of this test, so it must not outlive it.
    clock->SetSleepHook(nullptr);
    EXPECT_EQ(clock->NowMs() - before, 1000u);
    EXPECT_TRUE(lockedWhileSleeping);
    ASSERT_EQ(pL->cfg.count, 2);
    EXPECT_EQ(pL->cfg.MacAry[0].mac[5], 1);
    EXPECT_EQ(pL->cfg.MacAry[1].mac[5], 3);

    EXPECT_EQ(WifiDelMacArray(0), 0);
    EXPECT_EQ(pL->cfg.count, 0);
    EXPECT_EQ(H().file, Bytes(1128, 0));
}

TEST_F(ApiTest, CustomMacDbAddsListedAddresses) {
    H().file = Blob({Mac(1)});
    ASSERT_EQ(Init(), 0);
    Bytes macs(84, 0);
    std::memcpy(&macs[0], Mac(5).data(), 6);
    std::memcpy(&macs[6 * 4], Mac(1).data(), 6);  // already listed, and the last addition
    // Slots 0 and 4 are filled, so 12 empty ones are logged. Mac(5) is added, but the return value
    // follows the last attempt, Mac(1), which is already listed: -1 despite a longer list.
    EXPECT_EQ(UpdateCustomMacDb(macs.data()), -1);
    EXPECT_EQ(pL->cfg.count, 2);
    EXPECT_EQ(pL->cfg.MacAry[1].mac[5], 5);
    EXPECT_EQ(pL->cfg.MacAry[1].mode, 0);
    EXPECT_EQ(log->Count("[Info]mac 0\n"), 12);
    EXPECT_TRUE(log->Contains("[Info]UpdateCustomMacDb = \n"));
    EXPECT_TRUE(log->Contains("[Info]A4:5E:60:0:10:5\n\n"));

    std::memset(&macs[6 * 4], 0, 6);
    std::memcpy(&macs[6 * 13], Mac(6).data(), 6);
    // Now the known Mac(5) comes first and the new Mac(6) last, so the earlier refusal is
    // forgotten and the result is 0.
    EXPECT_EQ(UpdateCustomMacDb(macs.data()), 0);
    EXPECT_EQ(pL->cfg.count, 3);
}

TEST_F(ApiTest, CustomMacDbWithNoAddresses) {
    ASSERT_EQ(Init(), 0);
    Bytes zeros(84, 0);
    EXPECT_EQ(UpdateCustomMacDb(zeros.data()), -1);
    EXPECT_EQ(log->Count("[Info]mac 0\n"), 14);
    EXPECT_EQ(H().saves, 0);
}

TEST_F(ApiTest, CustomMacDbOnAFullList) {
    std::vector<Bytes> full;
    for (int i = 1; i <= 14; ++i) full.push_back(Mac(i));
    H().file = Blob(full);
    ASSERT_EQ(Init(), 0);
    Bytes macs(84, 0);
    std::memcpy(&macs[0], Mac(20).data(), 6);
    EXPECT_EQ(UpdateCustomMacDb(macs.data()), -2);
    EXPECT_EQ(H().saves, 0);
}

TEST_F(ApiTest, FailedSaveEndsTheCallWithItsText) {
    H().file = Blob({Mac(1), Mac(2)});
    ASSERT_EQ(Init(), 0);
    H().saveResult = -1;
    Bytes first = Mac(1);
    EXPECT_EQ(WifiDelMac2MacArray(first.data()), -1);
    EXPECT_EQ(WifiDelMacArray(1), -1);
    Bytes macs(84, 0);
    std::memcpy(&macs[0], Mac(7).data(), 6);
    EXPECT_EQ(UpdateCustomMacDb(macs.data()), -1);
    EXPECT_EQ(log->Count("[Error][air_bond]save_cb error\n"), 3);
    // The failed calls must not leave the lock held. A successful try_lock takes it, hence the
    // unlock after it.
    EXPECT_TRUE(Global::GetInstance()->Mutex.try_lock());
    Global::GetInstance()->Mutex.unlock();
}

TEST_F(ApiTest, StaLinkInfoDescribesTheParent) {
    H().file = Blob({Mac(1), Mac(2)}, {0, 2});
    ASSERT_EQ(Init(), 0);
    StaLinkInfo info;
    // The 0xEE filling shows that an unset parent gives cleared fields rather than untouched ones.
    std::memset(&info, 0xEE, sizeof info);
    WifiGetStaLinkInfo(&info);
    EXPECT_EQ(Bytes(info.mac, info.mac + 6), Bytes(6, 0));
    EXPECT_EQ(info.mode, 0);
    EXPECT_EQ(Bytes(info.passwd, info.passwd + 32), Bytes(32, 0));
    EXPECT_EQ(info.ssid[0], 0);

    std::memcpy(pL->sta.ParentMac, Mac(2).data(), 6);
    std::strcpy(pL->sta.ParentSsid, "HomeRouter");
    WifiGetStaLinkInfo(&info);
    EXPECT_STREQ(info.ssid, "HomeRouter");
    EXPECT_EQ(Bytes(info.mac, info.mac + 6), Mac(2));
    EXPECT_EQ(info.mode, 2);
    EXPECT_STREQ(info.passwd, "router-pass");
    EXPECT_TRUE(log->Contains("[Info]mac2:A4:5E:60:00:10:02 mode:2\n\n"));

    std::memcpy(pL->sta.ParentMac, Mac(1).data(), 6);  // a camera parent: no pass phrase
    // The structure still holds the router's pass phrase from the call before, so zeros here mean
    // it was wiped.
    WifiGetStaLinkInfo(&info);
    EXPECT_EQ(info.mode, 0);
    EXPECT_EQ(Bytes(info.passwd, info.passwd + 32), Bytes(32, 0));
}

TEST_F(ApiTest, NoSecretInAnyOutput) {
    H().file = Blob({Mac(1), Mac(2)}, {0, 2});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    AirbondCfg cfg = Record();
    AirbondInit(&cfg);
    AirbondStart();
    pL->ap.UpdateNodeInfo({1, 0, 1.0});
    std::memcpy(pL->sta.ParentMac, Mac(2).data(), 6);
    StaLinkInfo info;
    WifiGetStaLinkInfo(&info);
    Bytes m = Mac(1);
    WifiDelMac2MacArray(m.data());
    AirbondCancel();
    std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    std::string all = printed + log->Text();
    ASSERT_NE(pL, nullptr);
    // Guards the search below: with nothing captured it would pass without having looked at real
    // output.
    ASSERT_NE(all.find("Insert wifi pri data"), std::string::npos);
    std::string keyHex, keyHexUpper;
    char hex[3];
    for (uint8_t k : kKey) {
        snprintf(hex, sizeof hex, "%02x", k);
        keyHex += hex;
        snprintf(hex, sizeof hex, "%02X", k);
        keyHexUpper += hex;
    }
    for (const std::string& secret : {std::string(kPasswd), std::string("router-pass"), keyHex, keyHexUpper,
                                      std::string(reinterpret_cast<const char*>(kKey), 16)})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace apitest
