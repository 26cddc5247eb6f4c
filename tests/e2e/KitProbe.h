// Small probes of a running kit for the fault and security tests: who is attached, the host
// programs' processes, the control client run on the recorder, the paired-list blob.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "SimWorld.h"

namespace kitprobe {

// Polls once a second: every probe asks the simulator, which takes a while on a busy machine, and
// the deadline counts only the pauses.
inline bool WaitFor(const std::function<bool()>& done, int ms) { return simtest::WaitFor(done, ms, 1000); }

// The recorder advertises level 1 and each named camera is associated with a parent.
bool Attached(const simtest::SimWorld& w, const std::string& recorder, const std::vector<std::string>& cameras);
// The node's parent in the status report ("" for none).
std::string ParentOf(const simtest::SimWorld& w, const std::string& node);
// The advertised level (-1 while the access point is down).
int LevelOf(const simtest::SimWorld& w, const std::string& node);

// PID (inside the node) of `program`, -1 when it does not run.
pid_t ProgramPid(const simtest::SimWorld& w, const std::string& node, const std::string& program);
// A process of a node as its busybox ps lists it: the kernel's name of it and its command line.
struct Process {
    pid_t pid;
    std::string name, args;
};
std::vector<Process> Processes(const simtest::SimWorld& w, const std::string& node);
// PIDs of the node's processes called `name`.
std::vector<pid_t> PidsOf(const std::vector<Process>& processes, const std::string& name);
// The node's DHCP clients: udhcpc under its own name, or started as "busybox udhcpc" (then called
// "busybox", which `killall udhcpc` never finds).
std::vector<pid_t> DhcpClients(const std::vector<Process>& processes);

// Starts the node's host program again, as its boot does.
void RestartProgram(const simtest::SimWorld& w, const std::string& node, const std::string& program);

// airbond-ctl run on the recorder node against its own control port; the exit code. The
// recorder answers a set-SSID only after restarting its access point, which can take long.
int Ctl(const simtest::SimWorld& w, const std::string& recorder, const std::string& args, std::string* out = nullptr,
        int timeoutS = 60);

// MAC addresses of the used slots of a 1128-byte paired-list blob, in slot order.
std::vector<std::string> PairedMacs(const std::string& blob);

}  // namespace kitprobe
