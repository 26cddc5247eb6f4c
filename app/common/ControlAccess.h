// Who may send device control commands: the recorder's "control_from" installation setting.
// Checked on every datagram before any of its bytes is read. A source address is only as good as
// the network that carries it: "loopback" cannot be reached from outside (the kernel drops
// 127.0.0.0/8 sources that arrive on an interface), "lan" can be spoofed by any host that can
// send to the recorder; requests that must not be forged need control_auth (ControlAuth.h).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

enum class ControlFrom {
    Any,       // every sender (the protocol's original behaviour)
    Loopback,  // 127.0.0.0/8 only: clients on the recorder itself
    Lan,       // loopback and the IPv4 network of the recorder's bridge (br0)
};

constexpr const char* kSettingControlFrom = "control_from";

// "any", "loopback" or "lan"; false for anything else.
bool ParseControlFrom(const std::string& text, ControlFrom& out);
const char* ControlFromName(ControlFrom from);

// An IPv4 network in host byte order; a mask of 0 with address 0 stands for "no network".
struct Ipv4Net {
    uint32_t address = 0;
    uint32_t mask = 0;
};

// The network of `ifname` as configured now; false (and `out` empty) when it has no IPv4 address.
bool InterfaceNetwork(const std::string& ifname, Ipv4Net& out);

// Whether `sender` (host byte order) may send commands; `lan` is only consulted for Lan.
bool SenderAllowed(ControlFrom from, uint32_t sender, const Ipv4Net& lan);
