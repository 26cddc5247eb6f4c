// Server side of the simulated driver's wire protocol.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DriverWire.h"
#include "support/FieldText.h"

namespace simdriver {

// The field's size goes along with it because ReadRequest does not check that the sender ended the
// text with a NUL.
std::string Request::Node() const { return libzet::FieldText(header.node, sizeof header.node); }
std::string Request::Ifname() const { return libzet::FieldText(header.ifname, sizeof header.ifname); }

Reply Reply::Refuse(int err) {
    Reply r;
    r.status = -1;
    r.err = err;
    return r;
}

int ListenDriverSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused as well, which leaves room for the final NUL that the
    // zeroed address supplies.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // bind fails on a path that already exists, even when the server that made it is gone.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ReadRequest(int fd, Request* out) {
    RequestHeader& h = out->header;
    if (!ReadFull(fd, &h, sizeof h)) return false;
    // The limits are checked before setBytes sizes the buffer, so a bad header cannot cause an
    // allocation above kMaxPayload.
    if (h.magic != kRequestMagic || h.version != kProtocolVersion || h.setBytes > kMaxPayload ||
        h.getCapacity > kMaxPayload) {
        return false;
    }
    out->setData.assign(h.setBytes, 0);
    return h.setBytes == 0 || ReadFull(fd, out->setData.data(), h.setBytes);
}

bool WriteReply(int fd, const Request& req, const Reply& reply) {
    ReplyHeader h{};
    h.magic = kReplyMagic;
    h.status = reply.status;
    h.err = reply.err;
    h.length = reply.length;
    // A refusal carries no data, and no reply writes past the caller's room.
    size_t bytes = reply.status != 0 ? 0 : std::min<size_t>(reply.data.size(), req.header.getCapacity);
    h.dataBytes = static_cast<uint32_t>(bytes);
    return WriteFull(fd, &h, sizeof h) && WriteFull(fd, reply.data.data(), bytes);
}

// Serves one request and leaves fd open; closing it is up to the caller. False means the request
// could not be read or the reply not written.
bool ServeConnection(int fd, const Handler& handler) {
    Request req;
    if (!ReadRequest(fd, &req)) return false;
    return WriteReply(fd, req, handler(req));
}

Reply AnswerPrivTable(const Request& req, const iw_priv_args* table, size_t count) {
    Reply r;
    r.length = static_cast<uint32_t>(count);
    // With room for 16 entries and a table of 20, the reply is E2BIG with length 20, which tells
    // the asker how much room to bring next time.
    if (req.header.length < count) {
        r.status = -1;
        r.err = E2BIG;
        return r;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(table);
    r.data.assign(bytes, bytes + count * sizeof(iw_priv_args));
    return r;
}

}  // namespace simdriver
