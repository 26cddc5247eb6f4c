// The recorder program's shared state, its link loop thread and the device control protocol.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ControlMessage.h"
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

RecorderLinks& Links();
RecorderProtocolSettings& ProtocolSettings();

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
// Receives and handles one command; the command thread's single step.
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
