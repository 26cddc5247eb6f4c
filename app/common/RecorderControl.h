// The recorder program's shared state, its link loop thread and the device control protocol.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ControlAccess.h"
#include "ControlAuth.h"
#include "ControlMessage.h"
#include "InstallSettings.h"
#include "support/LogLimit.h"
#include "airbond/airbond.h"

// Link library calls the recorder makes; the program wires them to the library, tests to doubles.
struct RecorderLinks {
    std::function<void()> runLoop;     // AirbondNVRLoop
    std::function<void()> cancelLoop;  // AirbondCancel
    std::function<int(const ApInfo*)> updateAp;
    std::function<int(int)> bestChannel;
    std::function<int(unsigned char*)> deleteMac;
};

struct RecorderProtocolSettings {
    std::string ssidPassphrase;     // written with a new SSID (never printed)
    std::string channelPassphrase;  // written with a new channel (never printed)
    std::string configFile = "/mnt/mtd/wfcfg/airbond.cfg";
    uint16_t replyPort = ctlmsg::kReplyPort;
    std::string startupAddress = ctlmsg::kStartupAddress;
    uint16_t startupPort = ctlmsg::kStartupPort;
    unsigned startupIntervalMs = 10000;  // between start-up SSID requests
    unsigned settleMs = 1000;            // after cancelling the loop, before reconfiguring
};

// What every datagram must pass before any of its bytes is read, and the limits on the log lines
// that datagrams cause (so a flood cannot fill the log).
struct ControlGate {
    ControlFrom from = ControlFrom::Any;
    std::string lanInterface = "br0";
    std::optional<RequestAuthenticator> auth;  // set: only signed requests are taken
    libzet::LogLimit datagramLines{20, 10000};         // lines of handled datagrams
    libzet::LogLimit dropNotices{5, 10000};            // one line per dropped datagram
    std::function<uint64_t()> steadyMs;        // clocks, replaced by tests
    std::function<uint64_t()> wallUs;
    ControlGate();
};

RecorderLinks& Links();
RecorderProtocolSettings& ProtocolSettings();
ControlGate& Gate();

// Wires the links to the link library and takes both pass phrases from the installation.
void UseLinkLibrary(const InstallSettings& settings);

// Sets the gate from the installation settings: control_from (any, loopback, lan; default any)
// and control_auth (0 or 1, default 0; 1 derives the request key from the kit key). False, with
// a message naming the key, for a malformed value.
bool ApplyControlSettings(const InstallSettings& settings, ControlGate& gate, std::string& error);

// Application globals shared by start-up, the loop thread and the command thread.
extern char g_ssid[32];
extern int getApCfgRet;
extern int base_channel;
// Start-up SSID requests still to send (6..0); -1 once an SSID was set, which locks it for good.
extern std::atomic<int> waitForSetSsid;
extern std::atomic<uint8_t> isloopCreat;

int creatLoopThread();
void* creatLinkLoop(void*);

int UDP_InitServer();
int UDP_CreateSocketServer(int port, int broadcast);
void BroadCast(int sock);
void Thread_PrivateProtocol(int sock);
// Receives one datagram and handles it unless the gate drops it; the command thread's single
// step. While the gate holds a count of suppressed lines it wakes up to report it in time.
void ServeOneCommand(int sock);
// Handles one received message (`msg` is a cleared buffer of kReceiveBufferSize + 1 bytes);
// returns the handler's result, or -1 for an unknown command.
int HandleCommand(int sock, const sockaddr_in& replyTo, const uint8_t* msg);

int UDP_SetAPSsid(int sock, const sockaddr_in& to, const uint8_t* msg);
int UDP_DeleteOneMac(int sock, const sockaddr_in& to, const uint8_t* msg);
int UDP_CancelLinkLoop(int sock, const sockaddr_in& to, const uint8_t* msg);
int UDP_StartLinkLoop(int sock, const sockaddr_in& to, const uint8_t* msg);
int UDP_SetRegulatoryDomains(int sock, const sockaddr_in& to, const uint8_t* msg);
int UDP_DeletewifiInfo(int sock, const sockaddr_in& to, const uint8_t* msg);
