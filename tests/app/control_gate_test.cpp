// control_from on real sockets: senders on the loopback, on the bridge's network and elsewhere,
// in a sandbox of their own (a bridge br0, and a veth for another network).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlMessage.h"
#include "RecorderControl.h"
#include "Sandbox.h"

using namespace ctlmsg;

namespace {


int BoundSocket(const char* address, uint16_t port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
    return s;
}

bool Readable(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

void AddInterface(const std::string& name, const std::string& kind, const std::string& cidr) {
    if (kind == "bridge")
        sandbox::MustExec({"ip", "link", "add", name, "type", "bridge"});
    else
        sandbox::CreateVeth(name, name + "p");
    sandbox::AddAddress(name, cidr);
    sandbox::SetUp(name);
}

// Each sender sends from an address of the sandbox to that same address (the recorder listens on
// all of them), so only the source decides.
struct Sender {
    const char* address;
    const char* what;
};
const Sender kLoopback{"127.0.0.1", "loopback"};
const Sender kBridgeNet{"10.1.1.7", "the bridge's network"};
const Sender kElsewhere{"10.2.2.1", "another network"};

// Sends a stop-loop from `sender` and tells whether the recorder carried it out and answered.
bool Handled(int server, int replies, const Sender& sender, int& cancels) {
    const int client = BoundSocket(sender.address, 0);
    const auto request = BuildRequest(kCancelLinkLoop, 77, nullptr, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kCommandPort);
    inet_pton(AF_INET, sender.address, &to.sin_addr);
    EXPECT_EQ(sendto(client, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(request.size()));
    const int before = cancels;
    testing::internal::CaptureStdout();
    ServeOneCommand(server);
    const std::string out = testing::internal::GetCapturedStdout();
    close(client);
    const bool answered = Readable(replies, 200);
    if (answered) {
        uint8_t buf[64];
        EXPECT_EQ(recv(replies, buf, sizeof buf, 0), 40);
    }
    const bool carriedOut = cancels == before + 1;
    EXPECT_EQ(answered, carriedOut);
    if (!carriedOut) {
        // Dropped before anything of it was read.
        EXPECT_EQ(out.find("base-ip"), std::string::npos) << out;
        EXPECT_EQ(out.find("Priv Head"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("dropped a datagram from ") + sender.address + ": sender outside control_from="),
                  std::string::npos)
            << out;
    }
    return carriedOut;
}

}  // namespace

TEST(ControlFromSenders, OnlyTheAllowedSendersAreServed) {
    sandbox::Run([] {
        AddInterface("br0", "bridge", "10.1.1.1/24");
        sandbox::AddAddress("br0", "10.1.1.7/24");
        AddInterface("wan0", "veth", "10.2.2.1/24");
        int cancels = 0;
        Links().cancelLoop = [&cancels] { ++cancels; };
        ProtocolSettings().replyPort = kReplyPort;
        const int server = UDP_CreateSocketServer(kCommandPort, 1);
        const int replies = BoundSocket("0.0.0.0", kReplyPort);
        ASSERT_GE(server, 0);

        struct Case {
            ControlFrom from;
            Sender sender;
            bool served;
        };
        const Case cases[] = {
            {ControlFrom::Any, kLoopback, true},       {ControlFrom::Any, kBridgeNet, true},
            {ControlFrom::Any, kElsewhere, true},      {ControlFrom::Loopback, kLoopback, true},
            {ControlFrom::Loopback, kBridgeNet, false}, {ControlFrom::Loopback, kElsewhere, false},
            {ControlFrom::Lan, kLoopback, true},       {ControlFrom::Lan, kBridgeNet, true},
            {ControlFrom::Lan, kElsewhere, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ControlFromName(c.from)) + ", sender on " + c.sender.what);
            Gate() = ControlGate{};
            Gate().from = c.from;
            EXPECT_EQ(Handled(server, replies, c.sender, cancels), c.served);
        }

        // "lan" follows the bridge's address as it is now: without one, only the loopback is left.
        sandbox::MustExec({"ip", "addr", "flush", "dev", "br0"});
        sandbox::AddAddress("wan0", "10.1.1.7/24");
        Gate() = ControlGate{};
        Gate().from = ControlFrom::Lan;
        EXPECT_FALSE(Handled(server, replies, kBridgeNet, cancels));
        EXPECT_TRUE(Handled(server, replies, kLoopback, cancels));
    });
}
