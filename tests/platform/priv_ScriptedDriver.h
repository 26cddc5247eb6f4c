// A scripted chip driver for the private-command tests: serves the simulated driver's wire
// protocol on a socket of its own, records every request and answers from per-command scripts.
// While it lives, AIRBOND_SIM_DRIVER points at it, so the interceptor linked into this test
// program forwards the wireless ioctls here.
#pragma once

#include <linux/wireless.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriverWire.h"

namespace privtest {

class ScriptedDriver {
public:
    ScriptedDriver();
    ~ScriptedDriver();
    ScriptedDriver(const ScriptedDriver&) = delete;
    ScriptedDriver& operator=(const ScriptedDriver&) = delete;

    // The declared table (the simulator's by default).
    void SetTable(std::vector<iw_priv_args> table);
    // Answer for one ioctl number; commands without a script get status 0 and no data.
    void Script(uint32_t cmd, simdriver::Handler handler);
    void Refuse(uint32_t cmd, int err);

    // Private commands received (table fetches left out), and the table fetches.
    std::vector<simdriver::Request> Commands() const;
    std::vector<simdriver::Request> TableFetches() const;

    const std::string& SocketPath() const { return socketPath_; }
    // Requests of one ioctl number, in order.
    std::vector<simdriver::Request> CommandsOf(uint32_t cmd) const;

private:
    void Serve();
    simdriver::Reply Answer(const simdriver::Request& req);

    std::string dir_;
    std::string socketPath_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<iw_priv_args> table_;
    std::map<uint32_t, simdriver::Handler> scripts_;
    std::vector<simdriver::Request> commands_;
    std::vector<simdriver::Request> tableFetches_;
};

// Reply carrying `bytes` as data and `length` elements.
simdriver::Reply DataReply(std::vector<uint8_t> bytes, uint32_t length);

struct ToolRun {
    int rc;
    std::string out;
    std::string err;
};
// Runs iwpriv_proc on `args` (texts or raw records; the result area last), capturing its output.
ToolRun RunTool(const std::vector<const void*>& args);

// A table entry for scripted tables.
iw_priv_args Entry(uint32_t cmd, uint16_t set, uint16_t get, const char* name);

}  // namespace privtest
