// A recorder engine for discovery and loop tests, in a private network namespace so that its
// listeners bind the real ports and receive real broadcasts. Engines are never destroyed: their
// listener threads run for the life of the process, as on a device; each test makes a new one
// in a new namespace, so old listeners never see the new test's traffic.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/LinkSys.h"
#include "support/MacText.h"
#include "PrivateNetwork.h"
#include "RecordingHost.h"
#include "VirtualClock.h"

namespace discovery {

inline testsupport::RecordingHost& H() { return testsupport::Host(); }

extern const uint8_t kOwnMac[6];  // the fake's wlan0 MAC

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new engine built from the recorder's record; `tweak` edits the record first.
    LinkSys& MakeEngine(const std::function<void(AirbondCfg&)>& tweak = nullptr);

    // A socket of the test's namespace that can send to and receive limited broadcasts on `port`.
    int BroadcastSocket(uint16_t port);
    void Broadcast(uint16_t port, const std::vector<uint8_t>& payload);

    // Polls `done` until it holds, for up to testsupport::kSettleDeadline of real time.
    static bool Eventually(const std::function<bool()>& done);

    // Waits until threads other than the test's have slept `n` times in virtual time from now: a
    // listener held by a flag in its pause has then gone round that pause `n` times.
    bool OthersSlept(int n);

    std::unique_ptr<testsupport::PrivateNetwork> net;
    testsupport::ScopedVirtualClock clock;
    LinkSys* engine = nullptr;
    std::vector<int> sockets;
    int sender = -1;
};

std::vector<uint8_t> Announcement(const uint8_t mac[6], const uint8_t parent[6], uint8_t mode, size_t len = 18);
using libzet::MacText;

}  // namespace discovery
