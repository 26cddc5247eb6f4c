// The recorder's command socket in a network of the target's own, for targets that send it
// datagrams from chosen addresses and watch what it sends back. The process (run as root) enters
// a fresh network namespace at set-up: loopback with a default route over it, so that datagrams
// to any address leave through the loopback and nothing reaches the machine's own network; and a
// "br0" (down, so that it routes nothing) whose address and netmask make the recorder's LAN for
// control_from=lan.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fuzzsupport {

// The LAN of br0: 10.1.1.0/24.
constexpr uint32_t kLanAddress = 0x0A010101;  // 10.1.1.1
constexpr uint32_t kLanMask = 0xFFFFFF00;

struct SentDatagram {
    uint32_t to = 0;   // host byte order
    uint16_t port = 0;
    std::vector<uint8_t> payload;
};

class RecorderNetwork {
public:
    // Enters the namespace and opens the recorder's command socket on port 32540 as the program
    // does; aborts when the namespace cannot be made.
    RecorderNetwork();

    int CommandSocket() const { return command_; }

    // Sends `datagram` from `source` (host byte order) to the command socket and waits until it
    // is there to be read. False when the kernel does not send it from that source or it did not
    // arrive; the command socket is then empty.
    bool Deliver(uint32_t source, const std::vector<uint8_t>& datagram);

    // What the command socket sent since the last call.
    std::vector<SentDatagram> TakeSent();

private:
    void Drain(int sock);

    int command_ = -1;
    int observer_ = -1;  // sees every packet leaving an interface of the namespace
};

}  // namespace fuzzsupport
