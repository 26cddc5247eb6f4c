/*
 * Points the recorder's links at lambdas that note each call in one shared record, so a target can
 * compare what a command did with what it should do. Reset gives the recorder's globals known
 * values for a new input, ForgetCalls empties the record and Calls returns a copy. The last two
 * first wait for the loop thread to end, so a late call cannot land in the wrong record.
 */
#include "RecorderDoubles.h"

#include <sched.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "FuzzSupport.h"
#include "RecorderControl.h"

namespace fuzzsupport {
namespace {

constexpr auto kLoopEndWait = std::chrono::seconds(60);

// The loop runs on a thread of its own: every record is taken under the lock.
std::mutex g_lock;
LinkCalls g_calls;

std::string ConfigFile() { return ScratchDir() + "/airbond.cfg"; }

void WaitForLoopThread() {
    const auto deadline = std::chrono::steady_clock::now() + kLoopEndWait;
    while (isloopCreat && std::chrono::steady_clock::now() < deadline) sched_yield();
    Require(!isloopCreat, "the loop thread ends");
}

}  // namespace

bool LinkCalls::Any() const {
    return loopsRun || cancels || !updates.empty() || !regions.empty() || !deletedMacs.empty() || configDeleted;
}

RecorderDoubles::RecorderDoubles() {
    RecorderProtocolSettings& s = ProtocolSettings();
    s.ssidPassphrase = kSsidPassphrase;
    s.channelPassphrase = kChannelPassphrase;
    s.configFile = ConfigFile();
    s.settleMs = 0;
    RecorderLinks& links = Links();
    links.runLoop = [] {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_calls.loopsRun;
    };
    links.cancelLoop = [] {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_calls.cancels;
    };
    links.updateAp = [](const ApInfo* ap) {
        std::lock_guard<std::mutex> g(g_lock);
        // Copied, so the record does not depend on the caller's ApInfo after the call.
        g_calls.updates.push_back(*ap);
        return 0;
    };
    links.bestChannel = [](int region) {
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.regions.push_back(region);
        return kBestChannel;
    };
    links.deleteMac = [](unsigned char* mac) {
        std::array<uint8_t, 6> m;
        std::memcpy(m.data(), mac, m.size());
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.deletedMacs.push_back(m);
        return 0;
    };
}

void RecorderDoubles::Reset(bool ssidLocked, bool ssidFromHostapd) {
    // Comes first because it waits for the loop thread: the globals below change only after
    // isloopCreat has cleared.
    ForgetCalls();
    std::memset(g_ssid, 0, sizeof g_ssid);
    getApCfgRet = ssidFromHostapd;
    base_channel = 38;
    // -1 is the locked state, where a valid set-SSID command is answered but updates no access
    // point.
    waitForSetSsid = ssidLocked ? -1 : 6;
}

void RecorderDoubles::ForgetCalls() {
    WaitForLoopThread();
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_calls = LinkCalls{};
    }
    WriteFile(ConfigFile(), "blob");
}

LinkCalls RecorderDoubles::Calls() {
    WaitForLoopThread();
    std::lock_guard<std::mutex> g(g_lock);
    LinkCalls calls = g_calls;
    // Set on the copy only; content other than the marker from ForgetCalls counts as a deletion.
    calls.configDeleted = ReadFile(ConfigFile()) != "blob";
    return calls;
}

}  // namespace fuzzsupport
