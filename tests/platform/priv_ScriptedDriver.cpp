// Built only with the simulator, whose interceptor these tests run through.
#ifdef AIRBOND_SIMDRIVER_LIB
#include "priv_ScriptedDriver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <stdexcept>

#include "PrivTable.h"
#include "platform/iwpriv.h"

namespace privtest {

// The socket listens before its path is published and the thread starts last, so the first ioctl
// can already connect and Serve finds its descriptors open.
ScriptedDriver::ScriptedDriver()
    : table_(std::begin(simdriver::kPrivTable), std::end(simdriver::kPrivTable)) {
    char tmpl[] = "/tmp/airbond-privtest-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    socketPath_ = dir_ + "/driver.sock";
    listenFd_ = simdriver::ListenDriverSocket(socketPath_);
    if (listenFd_ < 0 || pipe(stopPipe_) != 0) throw std::runtime_error("driver socket");
    // The variable belongs to the whole process, so a second driver alive at the same time would
    // take over the first one's ioctls.
    setenv(simdriver::kSocketEnv, socketPath_.c_str(), 1);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedDriver::~ScriptedDriver() {
    unsetenv(simdriver::kSocketEnv);
    (void)!write(stopPipe_[1], "x", 1);
    // Joined before the descriptors are closed, because Serve still polls them; the byte in the
    // stop pipe wakes a poll that has no timeout.
    thread_.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    unlink(socketPath_.c_str());
    rmdir(dir_.c_str());
}

void ScriptedDriver::SetTable(std::vector<iw_priv_args> table) {
    std::lock_guard<std::mutex> g(lock_);
    table_ = std::move(table);
}

void ScriptedDriver::Script(uint32_t cmd, simdriver::Handler handler) {
    std::lock_guard<std::mutex> g(lock_);
    scripts_[cmd] = std::move(handler);
}

void ScriptedDriver::Refuse(uint32_t cmd, int err) {
    Script(cmd, [err](const simdriver::Request&) { return simdriver::Reply::Refuse(err); });
}

// Returns a copy made under the lock, since the serving thread may append to the list while the
// test reads.
std::vector<simdriver::Request> ScriptedDriver::Commands() const {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
}

std::vector<simdriver::Request> ScriptedDriver::TableFetches() const {
    std::lock_guard<std::mutex> g(lock_);
    return tableFetches_;
}

// Runs on the serving thread. The handler is copied out and called after the lock is released, so
// a script may itself call Commands or replace scripts without deadlocking on the non-recursive
// mutex.
simdriver::Reply ScriptedDriver::Answer(const simdriver::Request& req) {
    simdriver::Handler handler;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (req.header.cmd == SIOCGIWPRIV) {
            tableFetches_.push_back(req);
            return simdriver::AnswerPrivTable(req, table_.data(), table_.size());
        }
        commands_.push_back(req);
        auto it = scripts_.find(req.header.cmd);
        if (it != scripts_.end()) handler = it->second;
    }
    return handler ? handler(req) : simdriver::Reply{};
}

void ScriptedDriver::Serve() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the listening socket, so a stop request wins over connections still
        // waiting.
        if (fds[1].revents != 0) return;
        int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        simdriver::ServeConnection(client, [this](const simdriver::Request& r) { return Answer(r); });
        close(client);
    }
}

std::vector<simdriver::Request> ScriptedDriver::CommandsOf(uint32_t cmd) const {
    std::vector<simdriver::Request> out;
    // Commands takes the lock itself; holding it here as well would deadlock.
    for (const auto& r : Commands()) {
        if (r.header.cmd == cmd) out.push_back(r);
    }
    return out;
}

ToolRun RunTool(const std::vector<const void*>& args) {
    std::vector<char*> argv;
    for (const void* a : args) argv.push_back(static_cast<char*>(const_cast<void*>(a)));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = iwpriv_proc(static_cast<int>(argv.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    return {rc, out, testing::internal::GetCapturedStderr()};
}

iw_priv_args Entry(uint32_t cmd, uint16_t set, uint16_t get, const char* name) {
    iw_priv_args e{};
    e.cmd = cmd;
    e.set_args = set;
    e.get_args = get;
    // The entry starts zeroed and its last byte is left out of the copy, so a name that is too
    // long is cut and still terminated.
    std::strncpy(e.name, name, sizeof e.name - 1);
    return e;
}

// The length counts elements, not bytes, so it is passed separately: the four bytes of an int32 go
// out with length 1.
simdriver::Reply DataReply(std::vector<uint8_t> bytes, uint32_t length) {
    simdriver::Reply r;
    r.data = std::move(bytes);
    r.length = length;
    return r;
}

}  // namespace privtest

#endif  // AIRBOND_SIMDRIVER_LIB
