// Framing and the client side of the simulated driver's wire protocol. Runs inside every process
// of a simulated node (preloaded), so it allocates nothing and touches no global state.
#include "DriverWire.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simdriver {

namespace {

// A driver call never blocks its caller forever, even on a stuck server.
constexpr int kReplyTimeoutSeconds = 30;

// The size test is strict so that the zeroed buffer still ends the path with a NUL.
bool FillAddress(const char* path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    size_t len = std::strlen(path);
    if (len == 0 || len >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path, len);
    return true;
}

int ConnectTo(const char* path) {
    sockaddr_un addr;
    if (!FillAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{kReplyTimeoutSeconds, 0};
    // The limit holds for each recv, not for the whole exchange. When it runs out, recv fails and
    // ReadFull returns false.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close may change errno, and the caller needs the reason connect failed.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The header is checked in full before a byte reaches getArea, whose size the caller stated as
// getCapacity: with a capacity of 16, a reply announcing 20 bytes fails with EPROTO. A refusal
// that carries data is a protocol error too.
bool ReceiveReply(int fd, const RequestHeader& req, ReplyHeader* reply, void* getArea) {
    if (!ReadFull(fd, reply, sizeof *reply)) return false;
    if (reply->magic != kReplyMagic || reply->dataBytes > req.getCapacity ||
        reply->dataBytes > kMaxPayload || (reply->dataBytes > 0 && getArea == nullptr) ||
        (reply->status != 0 && reply->dataBytes != 0)) {
        errno = EPROTO;
        return false;
    }
    return reply->dataBytes == 0 || ReadFull(fd, getArea, reply->dataBytes);
}

}  // namespace

// A stream may deliver a record in pieces, for example the 108-byte request header as 60 and then
// 48 bytes, so this loops until n is used up. An early end of stream sets no errno of its own,
// hence ECONNRESET.
bool ReadFull(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = ECONNRESET;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
        // the process this code is loaded into; with it, send just fails.
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Leaves flags, cmd, subcmd, length and both sizes at zero for the caller to fill in. Each copy
// stops one byte short of its field, so the zeroed last byte ends the text: a node name keeps at
// most 63 characters.
void InitRequest(RequestHeader* req, const char* ifname) {
    std::memset(req, 0, sizeof *req);
    req->magic = kRequestMagic;
    req->version = kProtocolVersion;
    const char* node = std::getenv(kNodeEnv);
    if (node != nullptr && *node != '\0') {
        std::strncpy(req->node, node, sizeof req->node - 1);
    } else if (gethostname(req->node, sizeof req->node - 1) != 0) {
        req->node[0] = '\0';
    }
    if (ifname != nullptr) std::strncpy(req->ifname, ifname, sizeof req->ifname - 1);
}

// Returning 0 means a well-formed reply arrived, even one that refuses the request, so the caller
// must still look at reply->status. On -1 errno tells what went wrong with the exchange itself.
int Exchange(const char* socketPath, const RequestHeader& req, const void* setData,
             ReplyHeader* reply, void* getArea) {
    if (req.setBytes > kMaxPayload || req.getCapacity > kMaxPayload ||
        (req.setBytes > 0 && setData == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    int fd = ConnectTo(socketPath);
    if (fd < 0) return -1;
    bool ok = WriteFull(fd, &req, sizeof req) && WriteFull(fd, setData, req.setBytes) &&
              ReceiveReply(fd, req, reply, getArea);
    int saved = errno;
    close(fd);
    errno = saved;
    return ok ? 0 : -1;
}

}  // namespace simdriver
