// The simulated chip driver at the ioctl boundary. Preloaded into a node's processes (or linked
// into a test program), it answers the wireless-extensions table fetch and the private ioctls by
// forwarding them to the driver server named by AIRBOND_SIM_DRIVER (see DriverProtocol.h).
// Every other request, and everything while the variable is unset, goes to the real ioctl.
#include <dlfcn.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "DriverWire.h"
#include "PrivTable.h"  // element sizes

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn RealIoctl() {
    static std::atomic<IoctlFn> real{nullptr};
    IoctlFn fn = real.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
        real.store(fn, std::memory_order_release);
    }
    return fn;
}

int Fail(int err) {
    errno = err;
    return -1;
}

bool HasSetArgs(const iw_priv_args& d) {
    return (d.set_args & IW_PRIV_TYPE_MASK) != 0 && (d.set_args & IW_PRIV_SIZE_MASK) != 0;
}

// Where the caller put the arguments, decided from the descriptor as the kernel does.
bool IsInline(const iw_priv_args& d) {
    if (HasSetArgs(d)) {
        size_t subcmdWord = d.name[0] == '\0' ? sizeof(uint32_t) : 0;
        return (d.set_args & IW_PRIV_SIZE_FIXED) != 0 &&
               simdriver::PrivMaxBytes(d.set_args) + subcmdWord <= simdriver::kInlineBytes;
    }
    return (d.get_args & IW_PRIV_SIZE_FIXED) != 0 &&
           simdriver::PrivMaxBytes(d.get_args) <= simdriver::kInlineBytes;
}

int Finish(int rc, const simdriver::ReplyHeader& reply) {
    if (rc != 0) return Fail(errno == ENOENT || errno == ECONNREFUSED ? ENODEV : errno);
    if (reply.status != 0) return Fail(reply.err != 0 ? reply.err : EIO);
    return 0;
}

// SIOCGIWPRIV: `length` is the room in entries on the way in and the table's size on the way out
// (also when the table does not fit: libiw then retries with more room).
int FetchTable(const char* path, const char* ifname, iw_priv_args* room, uint16_t* length) {
    simdriver::RequestHeader req;
    simdriver::InitRequest(&req, ifname);
    req.cmd = SIOCGIWPRIV;
    req.length = *length;
    req.getCapacity = static_cast<uint32_t>(
        std::min<size_t>(size_t{req.length} * sizeof(iw_priv_args), simdriver::kMaxPayload));
    if (req.getCapacity > 0 && room == nullptr) return Fail(EFAULT);
    simdriver::ReplyHeader reply{};
    int rc = simdriver::Exchange(path, req, nullptr, &reply, room);
    if (rc == 0 && (reply.status == 0 || reply.err == E2BIG)) {
        *length = static_cast<uint16_t>(reply.length);
    }
    return Finish(rc, reply);
}

int TableCall(const char* path, iwreq* wrq) {
    return FetchTable(path, wrq->ifr_name, static_cast<iw_priv_args*>(wrq->u.data.pointer),
                      &wrq->u.data.length);
}

// The interceptor's own view of the table, large enough for any table the servers declare.
constexpr size_t kMaxTableEntries = 128;

// The first entry the driver declares with that ioctl number, as the kernel looks it up.
bool FindDescriptor(const char* path, const char* ifname, uint32_t cmd, iw_priv_args* out) {
    iw_priv_args table[kMaxTableEntries];
    uint16_t entries = kMaxTableEntries;
    if (FetchTable(path, ifname, table, &entries) != 0) return false;
    for (size_t i = 0; i < entries; ++i) {
        if (table[i].cmd == cmd) {
            *out = table[i];
            return true;
        }
    }
    errno = EOPNOTSUPP;
    return false;
}

int InlineCall(const char* path, uint32_t cmd, const iw_priv_args& d, iwreq* wrq) {
    simdriver::RequestHeader req;
    simdriver::InitRequest(&req, wrq->ifr_name);
    req.flags = simdriver::kInline;
    req.cmd = cmd;
    if (d.name[0] == '\0') std::memcpy(&req.subcmd, &wrq->u, sizeof req.subcmd);
    req.setBytes = simdriver::kInlineBytes;
    req.getCapacity = simdriver::kInlineBytes;
    simdriver::ReplyHeader reply{};
    return Finish(simdriver::Exchange(path, req, &wrq->u, &reply, &wrq->u), reply);
}

int ReferenceCall(const char* path, uint32_t cmd, const iw_priv_args& d, iwreq* wrq) {
    simdriver::RequestHeader req;
    simdriver::InitRequest(&req, wrq->ifr_name);
    req.cmd = cmd;
    req.subcmd = wrq->u.data.flags;
    req.length = wrq->u.data.length;
    size_t setCount = std::min<size_t>(req.length, d.set_args & IW_PRIV_SIZE_MASK);
    req.setBytes = static_cast<uint32_t>(setCount * simdriver::PrivElementSize(d.set_args));
    req.getCapacity = static_cast<uint32_t>(simdriver::PrivMaxBytes(d.get_args));
    void* area = wrq->u.data.pointer;
    if (area == nullptr && (req.setBytes > 0 || req.getCapacity > 0)) return Fail(EFAULT);
    simdriver::ReplyHeader reply{};
    int rc = simdriver::Exchange(path, req, area, &reply, area);
    if (rc == 0 && reply.status == 0 && req.getCapacity > 0) {
        wrq->u.data.length = static_cast<uint16_t>(reply.length);
    }
    return Finish(rc, reply);
}

int PrivateCall(const char* path, uint32_t cmd, iwreq* wrq) {
    iw_priv_args d;
    if (!FindDescriptor(path, wrq->ifr_name, cmd, &d)) return -1;
    return IsInline(d) ? InlineCall(path, cmd, d, wrq) : ReferenceCall(path, cmd, d, wrq);
}

int Dispatch(int fd, unsigned long request, void* arg) {
    // Callers may sign-extend the request number: compare it as the kernel does.
    auto cmd = static_cast<unsigned int>(request);
    const char* path = std::getenv(simdriver::kSocketEnv);
    bool wireless = cmd == SIOCGIWPRIV || (cmd >= SIOCIWFIRSTPRIV && cmd <= SIOCIWLASTPRIV);
    if (path == nullptr || *path == '\0' || !wireless) {
        IoctlFn real = RealIoctl();
        return real != nullptr ? real(fd, request, arg) : Fail(ENOSYS);
    }
    auto* wrq = static_cast<iwreq*>(arg);
    if (wrq == nullptr) return Fail(EFAULT);
    return cmd == SIOCGIWPRIV ? TableCall(path, wrq) : PrivateCall(path, cmd, wrq);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Dispatch(fd, request, arg);
}

// 32-bit targets with 64-bit time route ioctl through this name.
extern "C" __attribute__((visibility("default"), alias("ioctl"))) int __ioctl_time64(
    int fd, unsigned long request, ...) __THROW;
