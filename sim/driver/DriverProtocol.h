// Wire protocol between the simulated chip driver (the preloaded ioctl interceptor) and a driver
// server that keeps the chip's state (the air daemon in the simulator, a scripted server in tests).
//
// Transport: a filesystem-path Unix stream socket named by the environment variable
// AIRBOND_SIM_DRIVER (filesystem paths work across network namespaces, abstract names do not).
// Every exchange opens one connection, writes one request, reads one reply, closes.
// Both ends run on the same machine: all integers are in host byte order, records are packed.
//
// Request  = RequestHeader, then `setBytes` bytes of set data.
// Reply    = ReplyHeader,   then `dataBytes` bytes (never more than the request's `getCapacity`).
//
// What the interceptor sends:
//  - SIOCGIWPRIV (table fetch): cmd = SIOCGIWPRIV, length = the caller's room in entries,
//    setBytes = 0, getCapacity = length * sizeof(iw_priv_args). The server answers with the
//    table (status 0, length = entries, data = the entries) or, when the table does not fit,
//    status -1, err = E2BIG, length = entries needed (libiw then retries with more room).
//    AnswerPrivTable() in DriverWire.h implements this.
//  - A private ioctl (SIOCIWFIRSTPRIV..SIOCIWLASTPRIV): first a table fetch as above (room for
//    128 entries), then the request itself. Its descriptor is the first entry of the table the
//    server declared with that ioctl number (the simulator declares PrivTable.h); without one the
//    ioctl fails with EOPNOTSUPP and no request is sent. Placement follows wireless extensions:
//      kInline: the arguments sit in the request's 16-byte union. setBytes = 16 (the whole union,
//        whose first 4 bytes hold the sub-command number for an unnamed entry); getCapacity = 16;
//        the reply data is copied back over the start of the union.
//      by reference: set data = min(length, declared set count) elements read from the caller's
//        pointer (element size from the set descriptor); subcmd = the request's flags;
//        getCapacity = declared get count * get element size; the reply data is copied to the
//        caller's pointer and, for commands that declare get data, the caller's length becomes
//        the reply's `length`.
//  - status != 0: the ioctl fails with errno = err and nothing is copied back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simdriver {

constexpr const char* kSocketEnv = "AIRBOND_SIM_DRIVER";
// Optional node name sent with every request; the host name (UTS namespace) when unset.
constexpr const char* kNodeEnv = "AIRBOND_SIM_NODE";

constexpr uint32_t kRequestMagic = 0x44524241;  // "ABRD"
constexpr uint32_t kReplyMagic = 0x52524241;    // "ABRR"
constexpr uint16_t kProtocolVersion = 1;
constexpr uint32_t kMaxPayload = 64 * 1024;      // either direction; larger is a protocol error
constexpr size_t kInlineBytes = 16;              // size of the request union

// RequestHeader::flags
constexpr uint16_t kInline = 0x0001;

#pragma pack(push, 1)
struct RequestHeader {
    uint32_t magic;         // kRequestMagic
    uint16_t version;       // kProtocolVersion
    uint16_t flags;         // kInline or 0 (by reference, or the table fetch)
    char node[64];          // node name, NUL-terminated
    char ifname[16];        // interface of the request, NUL-terminated
    uint32_t cmd;           // ioctl number
    uint32_t subcmd;        // sub-command number (flags of the reference, or inline word)
    uint32_t length;        // caller's length field (elements), 0 for inline
    uint32_t setBytes;      // bytes of set data that follow
    uint32_t getCapacity;   // bytes the reply may write back
};

struct ReplyHeader {
    uint32_t magic;         // kReplyMagic
    int32_t status;         // 0 done, -1 refused
    int32_t err;            // errno when refused
    uint32_t length;        // new length field (elements) for a reference; entries for a table
    uint32_t dataBytes;     // bytes that follow (<= getCapacity)
};
#pragma pack(pop)

static_assert(sizeof(RequestHeader) == 108, "request header is a wire format");
static_assert(sizeof(ReplyHeader) == 20, "reply header is a wire format");

}  // namespace simdriver
