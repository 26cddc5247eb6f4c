// A camera engine for the attach procedure and the camera loop, built on the platform double with
// recording host callbacks. Passes are driven one at a time through CameraLoop.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CameraLoop.h"
#include "engine/LinkSys.h"
#include "TempDir.h"
#include "Wlan0Sysfs.h"
#include "sta_fixture.h"

namespace camtest {

// What the host's callbacks saw (the loop calls them on the test's thread).
struct HostEvents {
    std::vector<int> statuses;
    std::vector<std::string> setIp;
    std::vector<std::string> setApIp;
};

inline HostEvents& Events() {
    static HostEvents events;
    return events;
}

class LoopTest : public CameraTestBase {
protected:
    void SetUp() override {
        CameraTestBase::SetUp();
        ASSERT_TRUE(testsupport::Wlan0Sysfs::Ready()) << "needs root for a private mount namespace";
        testsupport::Wlan0Sysfs::SetPresent(true);
        Events() = {};
        record = CameraRecord();
        record.SaveCb = [](char*, unsigned n) { return static_cast<int>(n); };
        record.LoadCb = [](char*, unsigned) { return -1; };
        record.SetIpCb = [](const char* ifname) { Events().setIp.push_back(ifname); };
        record.SetApIpCb = [](const char* ifname) { Events().setApIp.push_back(ifname); };
        record.PairCb = [] {};
        record.WifiStatusCb = [](int status) { Events().statuses.push_back(status); };
        record.MonitorPacketCb = [](char*, int) { return 0; };
    }

    // Builds the engine from `record` as the test left it; the bring-up's calls are forgotten.
    void Build() {
        ConfigureGlobal(record);
        link = std::make_unique<LinkSys>(record);
        link->sta.SetMetric(1.7, 0.03, 0.7, 0.08, 0.1);
        link->NetMapFile = dir.Path("netstruct.txt");
        ForgetCalls();
    }

    static void ForgetCalls() {
        std::lock_guard<std::mutex> lock(fake::Lock());
        fake::S().calls.clear();
    }

    void Pair(const uint8_t* mac, int mode = 0) { PairIn(link->cfg, mac, mode); }

    // Makes this camera attached to `parent` at `level`.
    void Attach(const uint8_t* parent, int level) {
        link->Connected = 1;
        std::memcpy(link->sta.ParentMac, parent, 6);
        link->ap.info.level = level;
        fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    }

    static void Passes(CameraLoop& loop, int n) {
        for (int k = 0; k < n; ++k) loop.Pass();
    }

    // Every entry ("fn" or "fn args") appears among the recorded calls, in this order.
    static ::testing::AssertionResult CallsInOrder(const std::vector<std::string>& expected) {
        const std::vector<fake::Call> calls = fake::Calls();
        size_t at = 0;
        for (const std::string& want : expected) {
            const bool withArgs = want.find(' ') != std::string::npos;
            while (at < calls.size() && (withArgs ? calls[at].fn + " " + calls[at].args : calls[at].fn) != want) ++at;
            if (at == calls.size()) return ::testing::AssertionFailure() << "missing or out of order: " << want;
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    static int Count(const std::string& fn, const std::string& args) {
        int n = 0;
        for (const auto& c : fake::Calls()) n += c.fn == fn && c.args == args;
        return n;
    }

    testsupport::TempDir dir;
    AirbondCfg record;
    std::unique_ptr<LinkSys> link;
};

}  // namespace camtest
