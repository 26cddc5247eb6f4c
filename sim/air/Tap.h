// TAP devices that the air creates inside a node and keeps: the node's wlan0, p2p0 and eth0.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "World.h"

namespace airsim {

// Creates TAP `name` with hardware address `mac` in the network namespace of `pid`. The device
// lives as long as the returned (non-blocking) descriptor is open. -1 on failure.
int CreateTap(pid_t pid, const std::string& name, const Mac& mac);
// Carrier of a TAP: what ethtool and the bridge see as link.
bool SetCarrier(int tapFd, bool on);
// A datagram socket inside the node's network namespace, for interface queries.
int NodeSocket(pid_t pid);
// Interface flags through a node socket; -1 when the interface does not exist.
int InterfaceFlags(int nodeSocket, const std::string& name);
// A non-blocking routing socket inside the node's network namespace that becomes readable
// whenever one of its interfaces changes (up, down, carrier, gone); -1 on failure.
int LinkEvents(pid_t pid);
// Reads every pending message of a LinkEvents socket: the interfaces that were down (or gone)
// at the moment of a message, however soon they came back.
std::vector<std::string> InterfacesThatWentDown(int fd);

}  // namespace airsim
