// Both ends of the simulated driver's wire protocol (DriverProtocol.h), shared by the ioctl
// interceptor, the air daemon and the tests. Library: airbond_simdriver_wire.
#pragma once

#include <linux/wireless.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DriverProtocol.h"

namespace simdriver {

// Whole-buffer transfers on a stream socket, retrying EINTR and short transfers; never raises
// SIGPIPE. False on error or end of stream.
bool ReadFull(int fd, void* buf, size_t n);
bool WriteFull(int fd, const void* buf, size_t n);

// Client side (no allocation, safe inside any preloaded process).
// Sends `req` and its `req.setBytes` bytes of set data to the server at `socketPath`, reads the
// reply header into `reply` and its data (at most `req.getCapacity` bytes) into `getArea`.
// Returns 0 when a well-formed reply arrived (reply->status may still be a refusal), -1 with
// errno set when the server cannot be reached or breaks the protocol.
int Exchange(const char* socketPath, const RequestHeader& req, const void* setData,
             ReplyHeader* reply, void* getArea);

// Fills the fixed fields of a request header (magic, version, node name, interface name).
void InitRequest(RequestHeader* req, const char* ifname);

// Server side.
struct Request {
    RequestHeader header{};
    std::vector<uint8_t> setData;
    std::string Node() const;
    std::string Ifname() const;
};

struct Reply {
    int32_t status = 0;
    int32_t err = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;  // cut to the request's getCapacity when sent

    static Reply Refuse(int err);
};

using Handler = std::function<Reply(const Request&)>;

// Binds and listens on a filesystem path (an old socket file there is replaced). -1 on failure.
int ListenDriverSocket(const std::string& path);
// Reads one request from a connected client; false on a short read or a malformed header.
bool ReadRequest(int fd, Request* out);
// Writes the reply for `req`; false when the client went away.
bool WriteReply(int fd, const Request& req, const Reply& reply);
// Serves one accepted connection: read the request, ask the handler, write the reply.
bool ServeConnection(int fd, const Handler& handler);

// Answers a SIOCGIWPRIV request with `table`, following libiw's resize protocol: when the caller's
// room (header.length entries) is too small, refuses with E2BIG and the entries needed.
Reply AnswerPrivTable(const Request& req, const iw_priv_args* table, size_t count);

}  // namespace simdriver
