// Runs a test body as root inside fresh network, mount, PID and UTS namespaces, so that it can
// create interfaces, bridges and daemons without touching this machine's own. Inside: a private
// tmpfs on /tmp, its own /proc and /sys, loopback up, and kStandinDir first on PATH.
//
//   sandbox::Run([] {
//       sandbox::CreateTap("wlan0");
//       sandbox::AddStandin("insmod");
//       EXPECT_EQ(0, Quorl_Wifi_Init(...));
//       EXPECT_EQ(sandbox::Calls(), (std::vector<std::string>{"insmod /tmp/ko/x.ko"}));
//   });
//
// gtest checks inside the body count: Run() adds a failure at the caller's line when one of them
// failed (their messages are printed above it), when the body crashed or threw, or when it
// outlived the timeout. Everything the body started dies with its namespaces.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FileText.h"

namespace sandbox {

// Fixed places inside every sandbox.
constexpr const char* kStandinDir = "/tmp/standins";
constexpr const char* kCallLog = "/tmp/sandbox-calls.log";
constexpr const char* kShellLog = "/tmp/sandbox-shell.log";

struct Options {
    int timeoutSeconds = 60;
};

// Returns true when the body passed.
bool Run(const std::function<void()>& body, const Options& options = {}, const char* file = __builtin_FILE(),
         int line = __builtin_LINE());

// ---- Helpers for use inside a body ----

// Puts a program `name` first on PATH that appends "name arg1 arg2 ..." (arguments joined by one
// blank) as one line to kCallLog, then runs the shell text `then` with the same arguments
// (empty: exit 0; e.g. "exit 1", or "exec /usr/sbin/brctl \"$@\"" to record and run the real one).
void AddStandin(const std::string& name, const std::string& then = "");

// Lines recorded by stand-ins, in call order.
std::vector<std::string> Calls();
// Every command line handed to "/bin/sh -c" inside the sandbox, byte for byte, in order
// (system_cmd and popen both go through it).
std::vector<std::string> ShellCommands();
void ClearLogs();

// Runs a program directly (no shell, not logged); returns its exit status, or -1.
int Exec(const std::vector<std::string>& argv);
// Runs a program directly (no shell, not logged); returns what it wrote to stdout.
std::string Output(const std::vector<std::string>& argv);
// Exec that must succeed (adds a gtest failure otherwise).
void MustExec(const std::vector<std::string>& argv);

// A TAP interface that shows carrier while the returned descriptor is open. Down until SetUp.
int CreateTap(const std::string& name);
// A TUN interface (layer 3: no hardware address, cannot be a bridge port).
int CreateTun(const std::string& name);
void SetCarrier(int tapFd, bool on);
void CreateVeth(const std::string& name, const std::string& peer);
void SetUp(const std::string& name);
bool IsUp(const std::string& name);
void SetMac(const std::string& name, const std::string& mac);       // "02:03:1a:0b:ff:00"
void AddAddress(const std::string& name, const std::string& cidr);  // "10.1.1.1/24"

using testsupport::ReadFile;
void WriteFile(const std::string& path, const std::string& content);
void MakeDirs(const std::string& path);

}  // namespace sandbox
