// airbond-ctl: configuration client of the recorder's device control protocol.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "ControlAuth.h"
#include "ControlMessage.h"
#include "CtlCommand.h"
#include "InstallSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns a UDP socket bound to the port on every local address, or -1 with nothing left open. The
// caller closes it. Broadcast must be enabled before sendto accepts a broadcast address as the
// recorder's address.
int OpenUdp(uint16_t port) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

uint64_t FreshStamp() {
    std::random_device rd;
    // Two 32-bit random draws fill the high and low halves, and the clock is mixed in. The stamp
    // is what ties a reply to this request; a result of 0 is replaced by 1, so no request carries
    // stamp 0.
    uint64_t stamp = (uint64_t{rd()} << 32) ^ rd() ^ static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    return stamp ? stamp : 1;
}

// Waits for one datagram until `deadline` (none: for ever); false on time-out.
bool Receive(int sock, Clock::time_point* deadline, uint8_t* buf, size_t size, ssize_t& n, sockaddr_in& from) {
    for (;;) {
        int waitMs = -1;
        if (deadline) {
            // The time left is worked out anew on each pass, so an interrupted poll cannot stretch
            // the deadline. The cast drops fractions: with 0.6 ms left the count is 0, which is
            // already a time-out.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            waitMs = static_cast<int>(left);
        }
        pollfd p{sock, POLLIN, 0};
        // A time-out and a poll error both go back to the top, where the deadline check decides
        // whether to stop.
        if (poll(&p, 1, waitMs) <= 0) continue;
        socklen_t len = sizeof from;
        n = recvfrom(sock, buf, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // An empty datagram gives 0 and still counts as received, so callers must check the length
        // before they decode a header.
        if (n >= 0) return true;
    }
}

std::string AddressText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// The request key, derived from the kit key of the installation settings.
bool LoadRequestKey(const std::string& path, ControlKey& key) {
    InstallSettings settings;
    std::string error;
    if (!LoadInstallSettings(path, settings, error)) {
        fprintf(stderr, "airbond-ctl: --auth: %s\n", error.c_str());
        return false;
    }
    const std::string warning = LooseModeWarning(path);
    // Loose permissions on the settings file are only reported; the key is still derived and the
    // request goes out.
    if (!warning.empty()) fprintf(stderr, "airbond-ctl: warning: %s\n", warning.c_str());
    key = DeriveControlKey(settings.aesKey);
    return true;
}

int SendRequest(const CtlOptions& opt) {
    ControlKey key{};
    // The key is loaded before any socket is opened, so unusable settings end the command with
    // nothing sent.
    if (opt.sign && !LoadRequestKey(opt.settingsPath, key)) return kCtlExitFailure;
    // The reply port is bound before the request is sent, so that even an immediate reply waits in
    // the socket's queue.
    int sock = OpenUdp(ctlmsg::kReplyPort);
    if (sock < 0) {
        perror("airbond-ctl: cannot open UDP port 32541 for the reply");
        return kCtlExitFailure;
    }
    uint64_t stamp = FreshStamp();
    const auto request = BuildCtlRequest(opt, stamp, key, WallClockUs());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ctlmsg::kCommandPort);
    inet_pton(AF_INET, opt.address.c_str(), &to.sin_addr);
    if (sendto(sock, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        perror("airbond-ctl: cannot send the request");
        close(sock);
        return kCtlExitFailure;
    }
    // The time allowed for a reply starts after the send and covers the whole wait: datagrams
    // skipped below do not renew it.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(opt.timeoutSeconds);
    uint8_t buf[ctlmsg::kReceiveBufferSize];
    ssize_t n = 0;
    sockaddr_in from{};
    while (Receive(sock, &deadline, buf, sizeof buf, n, from)) {
        // Too short for DecodeHeader, which would otherwise read bytes this datagram did not fill.
        // Receive returns true only with n at 0 or above, so the cast cannot turn -1 into a huge
        // size.
        if (static_cast<size_t>(n) < ctlmsg::kHeaderSize) continue;
        ctlmsg::Header reply = ctlmsg::DecodeHeader(buf);
        if (reply.cmd != opt.code || reply.stamp != stamp) continue;  // our own request, or another client's
        printf("%s: done (reply from %s, stamp %016llx)\n", opt.command.c_str(), AddressText(from).c_str(),
               static_cast<unsigned long long>(stamp));
        close(sock);
        return kCtlExitOk;
    }
    close(sock);
    fprintf(stderr,
            "airbond-ctl: %s: no reply from %s within %u s (a recorder drops senders outside its control_from, "
            "unsigned requests when it has control_auth=1, and signed ones whose clock is more than 30 s off)%s\n",
            opt.command.c_str(), opt.address.c_str(), opt.timeoutSeconds,
            opt.code == ctlmsg::kSetApSsid ? "; one whose SSID is set in hostapd.conf ignores set-ssid" : "");
    return kCtlExitTimeout;
}

int Listen(const CtlOptions& opt) {
    int sock = OpenUdp(ctlmsg::kStartupPort);
    if (sock < 0) {
        perror("airbond-ctl: cannot open UDP port 32521");
        return kCtlExitFailure;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(opt.timeoutSeconds);
    // A timeout of 0 means no deadline, so Receive gets a null pointer and waits for ever.
    Clock::time_point* limit = opt.timeoutSeconds ? &deadline : nullptr;
    uint8_t buf[ctlmsg::kReceiveBufferSize];
    ssize_t n = 0;
    sockaddr_in from{};
    unsigned seen = 0;
    while (Receive(sock, limit, buf, sizeof buf, n, from)) {
        if (static_cast<size_t>(n) < ctlmsg::kHeaderSize || ctlmsg::DecodeHeader(buf).cmd != ctlmsg::kNeedSetApSsid)
            continue;
        printf("SSID request from %s\n", AddressText(from).c_str());
        // Shows each line at once even when stdout is a pipe or a file, where it would otherwise
        // sit in the buffer.
        fflush(stdout);
        // With a count of 2, the first request makes seen 1 and the second makes it 2 and ends the
        // loop. With a count of 0, seen is not raised and only the deadline ends the loop.
        if (opt.listenCount && ++seen == opt.listenCount) break;
    }
    close(sock);
    // Running out of time is a failure only when a count was asked for and not reached; without a
    // count it is the normal end.
    if (opt.listenCount && seen < opt.listenCount) {
        fprintf(stderr, "airbond-ctl: --listen: %u of %u requests within %u s\n", seen, opt.listenCount,
                opt.timeoutSeconds);
        return kCtlExitTimeout;
    }
    return kCtlExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CtlOptions opt;
    if (const int status = ReadCtlCommandLine(argc, argv, opt, stderr)) return status;
    switch (opt.mode) {
        case CtlOptions::Mode::Help: fputs(kCtlUsage, stdout); return kCtlExitOk;
        case CtlOptions::Mode::Listen: return Listen(opt);
        case CtlOptions::Mode::Request: return SendRequest(opt);
    }
    // Reached only if the mode holds none of the three values above, since each case returns.
    return kCtlExitFailure;
}
