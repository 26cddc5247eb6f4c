// Node sandboxes: each node is a child of the air in its own network, mount, PID and UTS
// namespaces, with a small init as PID 1.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace airsim {

struct NodeBoot {
    std::string name;
    std::string worldDir;   // the world's runtime directory, bound at the same path inside
    std::string nodeDir;    // bound at /mnt/mtd/wfcfg
    std::string logFile;    // standard output and error of the boot command
    std::vector<std::string> commands;  // shell commands started once the air says go
    std::vector<std::string> env;  // environment of every process of the node
};

// Starts a node; its init waits until ReleaseNode. Returns the init's PID (in our namespace) and
// the write end of the go pipe in `goFd`, or -1.
pid_t SpawnNode(const std::string& selfExe, const NodeBoot& boot, int& goFd);
// Lets the init start the boot commands.
void ReleaseNode(int goFd);

// Entry point of the init inside the new namespaces (argv after the hidden sub-command).
int NodeInitMain(int argc, char** argv);

// Runs `argv` inside the running node whose init is `pid`, with `env`; returns its exit code.
int RunInNode(pid_t pid, const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Moves the calling thread into the network namespace of `pid` for the lifetime of the guard.
class NetnsGuard {
public:
    explicit NetnsGuard(pid_t pid);
    ~NetnsGuard();
    bool ok() const { return ok_; }
    NetnsGuard(const NetnsGuard&) = delete;
    NetnsGuard& operator=(const NetnsGuard&) = delete;

private:
    int self_ = -1;
    bool ok_ = false;
};

}  // namespace airsim
