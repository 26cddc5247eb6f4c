#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/Global.h"
#include "QuorlFake.h"
#include "discovery_host.h"

using namespace discovery;

namespace {

constexpr uint16_t kAnnouncePort = 10101;

// What one pass of the loop asked of the platform.
struct Pass {
    bool announced = false;  // read its own MAC for an announcement
    bool checkedAp = false;
    bool refreshed = false;  // rewrote the beacon record
};

class NvrLoop : public EngineTest {
protected:
    // Runs the loop for `passes` passes; `atPassEnd(k)` runs on the loop thread after pass k.
    void Run(int passes, const std::function<void(int)>& atPassEnd = nullptr) {
        const std::thread::id loopThread = std::this_thread::get_id();
        int sleeps = 0;
        clock->SetSleepHook([&, loopThread](uint64_t) {
            if (std::this_thread::get_id() != loopThread) return;
            boundaries.push_back(fake::Calls().size());
            int pass = sleeps++ - 1;  // the first sleep is the start-up's
            if (pass < 0) return;
            if (atPassEnd) atPassEnd(pass);
            if (pass == passes - 1) engine->Running = 0;
        });
        EXPECT_EQ(engine->NVRloop(), 0);
        clock->SetSleepHook(nullptr);
    }

    // Platform calls of pass k (the first pass also holds the start-up's access point start).
    Pass PassAt(int k) {
        auto calls = fake::Calls();
        Pass p;
        for (size_t i = boundaries.at(k); i < boundaries.at(k + 1); ++i) {
            p.announced |= calls[i].fn == "Quorl_Get_MacAddr";
            p.checkedAp |= calls[i].fn == "Quorl_Check_Ap";
            p.refreshed |= calls[i].fn == "Quorl_Insert_UserData";
        }
        return p;
    }

    // Starts the announcement listener first so that its own set-up calls stay out of the passes.
    void StartListenerFirst() {
        engine->CreateBroadcast();
        ASSERT_TRUE(Eventually([this] { return engine->ReportSock > 0 && fake::CountCalls("Quorl_Get_MacAddr") > 0; }));
    }

    std::vector<std::vector<uint8_t>> Received(int sock) {
        std::vector<std::vector<uint8_t>> all;
        for (;;) {
            std::vector<uint8_t> buf(2000);
            ssize_t n = recv(sock, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) return all;
            buf.resize(static_cast<size_t>(n));
            all.push_back(buf);
        }
    }

    std::vector<size_t> boundaries;
};

std::vector<std::string> Names(size_t from, size_t to) {
    auto calls = fake::Calls();
    std::vector<std::string> out;
    for (size_t i = from; i < to && i < calls.size(); ++i) out.push_back(calls[i].fn + "(" + calls[i].args + ")");
    return out;
}

}  // namespace

TEST_F(NvrLoop, StartReappliesTheSettingsAndTheFirstPassDoesEverything) {
    MakeEngine();
    StartListenerFirst();
    int receiver = BroadcastSocket(kAnnouncePort);
    size_t start = fake::Calls().size();
    Run(1);
    const std::vector<std::string> startup = {"Quorl_Check_Ap()", "Quorl_ApMode_Stop()", "Quorl_Get_ApSsid()",
                                              "Quorl_Set_ApSsid(NVR_CONF 6 0 1 0 0)"};
    EXPECT_EQ(Names(start, boundaries.at(0)), startup);
    const std::vector<std::string> first = {
        "Quorl_ApMode_Start()", "Quorl_Get_MacAddr(wlan0)", "Quorl_Check_Ap()",      "Quorl_Get_ApStatus()",
        "Quorl_Get_ApSsid()",   "Quorl_Insert_UserData(wlan0)"};
    EXPECT_EQ(Names(boundaries.at(0), boundaries.at(1)), first);
    EXPECT_EQ(Names(boundaries.at(1), fake::Calls().size()), std::vector<std::string>{"Quorl_ApMode_Stop()"})
        << "a stopped loop leaves the access point down";
    EXPECT_EQ(Global::GetInstance()->IsNvr, 1);
    EXPECT_STREQ(Global::GetInstance()->GetCurAp().ssid, "NVR_CONF");
    EXPECT_EQ(engine->ap.info.level, 1);
    EXPECT_EQ(engine->ap.info.rela, 1.0);

    auto got = Received(receiver);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t> expected = {'q', 'u', 'o', 'r', 'l', 0xA4, 0x5E, 0x60, 0x11, 0x22, 0x33, 0, 0};
    EXPECT_EQ(got[0], expected);
}

// A name or pass phrase of 32 characters has no terminator in its field: the settings re-applied
// at start must be exactly those characters, not the channel byte (38: '&') or flags behind them.
TEST_F(NvrLoop, ThirtyTwoCharacterSettingsAreReappliedExactly) {
    MakeEngine([](AirbondCfg& c) {
        std::memset(c.ApCfg.ssid, 'S', sizeof c.ApCfg.ssid);
        std::memset(c.ApCfg.passwd, 'P', sizeof c.ApCfg.passwd);
        c.ApCfg.channel = 38;
    });
    const size_t start = fake::Calls().size();
    Run(1);
    ASSERT_GE(fake::IndexOf("Quorl_Set_ApSsid", start), 0);
    std::lock_guard<std::mutex> g(fake::Lock());
    EXPECT_EQ(fake::S().radio.writtenSsid, std::string(32, 'S'));
    EXPECT_EQ(fake::S().radio.writtenPasswd, std::string(32, 'P'));
}

TEST_F(NvrLoop, TasksRunEvery10And15Passes) {
    MakeEngine();
    StartListenerFirst();
    int receiver = BroadcastSocket(kAnnouncePort);
    Run(31);
    for (int k = 0; k <= 30; ++k) {
        SCOPED_TRACE(k);
        Pass p = PassAt(k);
        EXPECT_EQ(p.announced, k % 10 == 0);
        EXPECT_EQ(p.checkedAp, k % 10 == 0);
        EXPECT_EQ(p.refreshed, k % 15 == 0);
    }
    EXPECT_EQ(Received(receiver).size(), 4u);
}

TEST_F(NvrLoop, AccessPointFoundDownIsRestarted) {
    MakeEngine();
    StartListenerFirst();
    fake::QueueResults("Quorl_Check_Ap", {-1, -1});  // down at start-up and at the first check
    Run(1);
    auto names = Names(boundaries.at(0), boundaries.at(1));
    auto check = std::find(names.begin(), names.end(), "Quorl_Check_Ap()");
    ASSERT_NE(check, names.end());
    ASSERT_GE(names.end() - check, 3);
    EXPECT_EQ(*(check + 1), "Quorl_ApMode_Stop()");
    EXPECT_EQ(*(check + 2), "Quorl_ApMode_Start()");
}

TEST_F(NvrLoop, BusyGlobalLockSkipsOnlyTheAccessPointCheck) {
    MakeEngine();
    StartListenerFirst();
    std::promise<void> release;
    std::thread holder;
    std::atomic<bool> held{false};
    Run(11, [&](int pass) {
        if (pass == 9) {
            holder = std::thread([&] {
                std::lock_guard<std::mutex> g(Global::GetInstance()->Mutex);
                held = true;
                release.get_future().wait();
            });
            while (!held) std::this_thread::yield();
        } else if (pass == 10) {
            release.set_value();
            holder.join();
        }
    });
    Pass p = PassAt(10);
    EXPECT_TRUE(p.announced);
    EXPECT_FALSE(p.checkedAp);
}

TEST_F(NvrLoop, NoMacDbSendsNothingAndStartsNoListener) {
    MakeEngine([](AirbondCfg& c) { c.NoMacDb = 1; });
    int receiver = BroadcastSocket(kAnnouncePort);
    Run(16);
    for (int k : {0, 10, 15}) {
        SCOPED_TRACE(k);
        Pass p = PassAt(k);
        EXPECT_FALSE(p.announced);
        EXPECT_EQ(p.checkedAp, k % 10 == 0);
        EXPECT_EQ(p.refreshed, k % 15 == 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(engine->ReportSock, 0) << "no listener";
    EXPECT_TRUE(Received(receiver).empty());
}

TEST_F(NvrLoop, SecondCallWhileRunningReturnsAtOnce) {
    MakeEngine();
    size_t before = fake::Calls().size();
    engine->Running = 1;
    EXPECT_EQ(engine->NVRloop(), 0);
    EXPECT_EQ(fake::Calls().size(), before);
    engine->Running = 0;
}

// The control protocol may cancel a loop it has just started again, while its start-up still
// restarts the access point.
TEST_F(NvrLoop, CancelDuringStartupEndsTheLoopBeforeItsFirstPass) {
    MakeEngine();
    int sleeps = 0;
    clock->SetSleepHook([&](uint64_t) {
        if (++sleeps == 1) engine->Running = 0;  // what AirbondCancel does, during the start-up's sleep
        if (sleeps > 3) engine->Running = 0;     // a lost cancel: end the test anyway
    });
    size_t start = fake::Calls().size();
    EXPECT_EQ(engine->NVRloop(), 0);
    clock->SetSleepHook(nullptr);
    EXPECT_EQ(sleeps, 1) << "passes ran after the cancel";
    EXPECT_EQ(fake::CountCalls("Quorl_Insert_UserData"), 0);
    auto names = Names(start, fake::Calls().size());
    // The listener threads the loop started may still log calls of their own after its last one.
    const auto lastStop = std::find(names.rbegin(), names.rend(), "Quorl_ApMode_Stop()");
    ASSERT_NE(lastStop, names.rend()) << "a cancelled loop leaves the access point down";
    EXPECT_EQ(std::find(names.rbegin(), lastStop, "Quorl_ApMode_Start()"), lastStop)
        << "a cancelled loop leaves the access point down";
}
