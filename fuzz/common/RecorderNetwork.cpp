/*
 * Puts the process in a private network, opens the recorder's command socket there, and lets a
 * target inject datagrams from chosen addresses and collect the replies. Deliver queues one
 * datagram on the command socket, the target then runs the recorder's receive step, and TakeSent
 * reads what left from a packet socket that observes the whole namespace. Since that observer also
 * sees Deliver's own traffic, replies are picked out by their UDP source port.
 */
#include "RecorderNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ControlMessage.h"
#include "FuzzSupport.h"
#include "PrivateNetwork.h"
#include "RecorderControl.h"

namespace fuzzsupport {
namespace {

constexpr int kArrivalWaitMs = 1000;

void SetIpv4(int sock, ifreq& ifr, unsigned long request, uint32_t value) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(value);
    // The address shares a union with the flags, so this overwrites them; only the interface name
    // carries over between requests.
    std::memcpy(&ifr.ifr_addr, &a, sizeof a);
    Require(ioctl(sock, request, &ifr) == 0, "br0 address set");
}

// A layer-3 interface named br0 that stays down: its address and netmask answer the recorder's
// question about its LAN, and no route goes through it.
void MakeLanInterface() {
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    Require(tun >= 0, "/dev/net/tun opened");
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strcpy(ifr.ifr_name, "br0");
    Require(ioctl(tun, TUNSETIFF, &ifr) == 0, "br0 made");  // the descriptor stays open: br0 with it
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    SetIpv4(sock, ifr, SIOCSIFADDR, kLanAddress);
    SetIpv4(sock, ifr, SIOCSIFNETMASK, kLanMask);
    close(sock);
}

// Outgoing packets reach only the taps of every protocol.
int PacketObserver() {
    // SOCK_DGRAM strips the link header, so a packet starts at its IPv4 header as ReadReply
    // expects, and SOCK_NONBLOCK lets TakeSent stop when the queue is empty.
    const int sock = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    Require(sock >= 0, "packet socket opened");
    return sock;
}

// A UDP datagram leaving from the command port, read from an IPv4 packet.
bool ReadReply(const uint8_t* packet, size_t size, SentDatagram& out) {
    if (size < sizeof(iphdr)) return false;
    iphdr ip;
    std::memcpy(&ip, packet, sizeof ip);
    // The header length counts 32-bit words: 5 gives 20 bytes, so with the 8-byte UDP header the
    // payload starts at byte 28.
    const size_t ipSize = static_cast<size_t>(ip.ihl) * 4;
    if (ip.protocol != IPPROTO_UDP || size < ipSize + sizeof(udphdr)) return false;
    udphdr udp;
    std::memcpy(&udp, packet + ipSize, sizeof udp);
    if (ntohs(udp.source) != ctlmsg::kCommandPort) return false;
    out.to = ntohl(ip.daddr);
    out.port = ntohs(udp.dest);
    out.payload.assign(packet + ipSize + sizeof udp, packet + size);
    return true;
}

}  // namespace

RecorderNetwork::RecorderNetwork() {
    // Must precede every socket below, because a socket stays in the namespace it was created in.
    static testsupport::PrivateNetwork network;  // for the life of the process
    Require(network.Ready(), "a network namespace of its own (run as root)");
    MakeLanInterface();
    observer_ = PacketObserver();
    command_ = UDP_CreateSocketServer(ctlmsg::kCommandPort, 1);
    Require(command_ >= 0, "command socket bound");
}

bool RecorderNetwork::Deliver(uint32_t source, const std::vector<uint8_t>& datagram) {
    // A datagram left over from before would satisfy the poll below and be taken for this one.
    Drain(command_);
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(sock, SOL_IP, IP_TRANSPARENT, &on, sizeof on);  // any source address
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ctlmsg::kCommandPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An empty datagram counts as sent, since sendto then returns 0, which equals its size.
    const bool sent = bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                      sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                          static_cast<ssize_t>(datagram.size());
    close(sock);
    pollfd p{command_, POLLIN, 0};
    if (!sent || poll(&p, 1, kArrivalWaitMs) != 1) return false;
    // Where no unicast source is given (0.0.0.0/8, multicast) the kernel puts one of its own.
    sockaddr_in seen{};
    socklen_t len = sizeof seen;
    uint8_t byte;
    // Peeking leaves the datagram queued for the recorder to read; one byte is enough because only
    // the sender's address matters here.
    recvfrom(command_, &byte, sizeof byte, MSG_PEEK, reinterpret_cast<sockaddr*>(&seen), &len);
    if (seen.sin_addr.s_addr == htonl(source)) return true;
    Drain(command_);
    return false;
}

std::vector<SentDatagram> RecorderNetwork::TakeSent() {
    std::vector<SentDatagram> sent;
    uint8_t packet[65536];
    for (;;) {
        sockaddr_ll link{};
        socklen_t len = sizeof link;
        const ssize_t n = recvfrom(observer_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&link), &len);
        if (n < 0) return sent;
        SentDatagram d;
        // A packet over the loopback shows up twice, once leaving and once arriving; keeping the
        // outgoing copy counts each reply once.
        const bool outgoingIpv4 = link.sll_pkttype == PACKET_OUTGOING && link.sll_protocol == htons(ETH_P_IP);
        if (outgoingIpv4 && ReadReply(packet, static_cast<size_t>(n), d)) sent.push_back(d);
    }
}

void RecorderNetwork::Drain(int sock) {
    uint8_t buf[1];
    // Each recv discards a whole datagram, however long, and returns 0 for an empty one, so only a
    // negative result ends the loop. MSG_DONTWAIT keeps it from blocking once the queue is empty.
    while (recv(sock, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

}  // namespace fuzzsupport
