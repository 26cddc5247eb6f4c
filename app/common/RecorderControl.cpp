#include "RecorderControl.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AppPrint.h"

using namespace ctlmsg;

char g_ssid[32];
int getApCfgRet = 0;
int base_channel = 38;
std::atomic<int> waitForSetSsid{6};
std::atomic<uint8_t> isloopCreat{0};

namespace {

constexpr int kStartupRequests = 6;
constexpr int kSsidLocked = -1;
constexpr size_t kStartupBufferSize = 512;
constexpr size_t kDataCapacity = kReceiveBufferSize - kHeaderSize;
constexpr unsigned kLoopExitWaitMs = 15000;
constexpr unsigned kPollMs = 10;

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Copies text into a zeroed field, always leaving a terminator.
void CopyText(char* field, size_t size, const char* text) { std::memcpy(field, text, strnlen(text, size - 1)); }

ApInfo MakeApSettings(const char* ssid, int channel, const std::string& passphrase) {
    ApInfo ap;
    std::memset(&ap, 0, sizeof ap);
    CopyText(ap.ssid, sizeof ap.ssid, ssid);
    ap.channel = channel;
    CopyText(ap.passwd, sizeof ap.passwd, passphrase.c_str());
    ap.ht40 = 1;
    ap.open = 0;
    return ap;
}

// The reply echoes the request's code and stamp: 40 bytes to the reply address.
int SendReply(int sock, const sockaddr_in& to, const uint8_t* msg) {
    Header request = DecodeHeader(msg);
    auto reply = BuildShortMessage(request.cmd, request.stamp);
    ssize_t sent = sendto(sock, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(reply.size())) {
        AppPrint("[APP INFO] [ %s, Line: %d ]  Set device info cmd error!\n\n", __func__, __LINE__);
        return 0;
    }
    return 1;
}

// Counts a start-up request down, but never out of the locked state.
void CountDownStartupRequests() {
    int left = waitForSetSsid.load();
    while (left > 0 && !waitForSetSsid.compare_exchange_weak(left, left - 1)) {
    }
}

void PrintCreateFailure(const char* func, int line) {
    AppPrint("\033[0;31m[ERR:] [ File:%s,Func:%s,Line:%d ]  CreateUDPSrver fail,ServerPort:\n\033[0;0m\n", "demo",
             func, line);
}

// The recorder's AirbondCancel returns after a second whether or not the loop has ended; wait for
// the loop thread itself so that a following creatLoopThread never finds the old one still there.
void StopLinkLoop() {
    Links().cancelLoop();
    for (unsigned waited = 0; isloopCreat && waited < kLoopExitWaitMs; waited += kPollMs) SleepMs(kPollMs);
}

using Handler = int (*)(int, const sockaddr_in&, const uint8_t*);

Handler HandlerFor(uint32_t cmd) {
    switch (cmd) {
        case kSetApSsid: return UDP_SetAPSsid;
        case kDeleteOneMac: return UDP_DeleteOneMac;
        case kCancelLinkLoop: return UDP_CancelLinkLoop;
        case kStartLinkLoop: return UDP_StartLinkLoop;
        case kSetRegulatoryDomain: return UDP_SetRegulatoryDomains;
        case kDeleteWifiInfo: return UDP_DeletewifiInfo;
        default: return nullptr;
    }
}

}  // namespace

RecorderLinks& Links() {
    static RecorderLinks links;
    return links;
}

RecorderProtocolSettings& ProtocolSettings() {
    static RecorderProtocolSettings settings;
    return settings;
}

void* creatLinkLoop(void*) {
    Links().runLoop();
    isloopCreat = 0;
    AppPrint("[DEBUG] creatLinkLoop exit  \n");
    return nullptr;
}

int creatLoopThread() {
    if (isloopCreat) return 0;
    isloopCreat = 1;
    AppPrint("creat thread \n");
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, creatLinkLoop, nullptr);
    if (err != 0) {
        AppPrint("pthread_creat fail error : %d\n", err);
        return 0;
    }
    pthread_detach(thread);
    return 1;
}

int UDP_CreateSocketServer(int port, int broadcast) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        PrintCreateFailure(__func__, __LINE__);
        return -1;
    }
    if (broadcast == 1) {
        AppPrint("\033[0;31m[ERR:] [ File:%s,Func:%s,Line:%d ]  setsockopt ,ServerPort:%d\n\033[0;0m\n", "demo",
                 __func__, __LINE__, port);
        int on = 1;
        if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            PrintCreateFailure(__func__, __LINE__);
            close(sock);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        PrintCreateFailure(__func__, __LINE__);
        close(sock);
        return -1;
    }
    return sock;
}

int UDP_InitServer() {
    int requestSock = UDP_CreateSocketServer(kRequestPort, 1);
    int commandSock = UDP_CreateSocketServer(kCommandPort, 1);
    if (commandSock >= 0) std::thread(Thread_PrivateProtocol, commandSock).detach();
    if (requestSock >= 0) BroadCast(requestSock);
    return 0;
}

void BroadCast(int sock) {
    const RecorderProtocolSettings& settings = ProtocolSettings();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(settings.startupPort);
    inet_pton(AF_INET, settings.startupAddress.c_str(), &to.sin_addr);
    waitForSetSsid = kStartupRequests;
    while (waitForSetSsid > 0) {
        char buf[kStartupBufferSize] = {};
        auto request = BuildShortMessage(kNeedSetApSsid, 0);
        std::memcpy(buf, request.data(), request.size());
        ssize_t sent = sendto(sock, buf, request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent > 0)
            AppPrint("[APP INFO] [ %s, Line: %d ]  CMD_NEEDSETAPSSID succ,ret = %d Buff:[%s]!\n\n", __func__, __LINE__,
                     static_cast<int>(sent), buf);
        else
            AppPrint("[APP INFO] [ %s, Line: %d ]  CMD_NEEDSETAPSSID error,ret = %d !\n\n", __func__, __LINE__,
                     static_cast<int>(sent));
        SleepMs(settings.startupIntervalMs);
        CountDownStartupRequests();
    }
}

void Thread_PrivateProtocol(int sock) {
    for (;;) ServeOneCommand(sock);
}

void ServeOneCommand(int sock) {
    // One byte more than a request may fill, so the data always ends in a terminator.
    uint8_t buf[kReceiveBufferSize + 1];
    sockaddr_in from;
    ssize_t n;
    do {
        std::memset(buf, 0, sizeof buf);
        std::memset(&from, 0, sizeof from);
        socklen_t fromLen = sizeof from;
        n = recvfrom(sock, buf, kReceiveBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    } while (n < 0);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    AppPrint("base-ip:[%s]\n", ip);
    from.sin_port = htons(ProtocolSettings().replyPort);
    HandleCommand(sock, from, buf);
}

int HandleCommand(int sock, const sockaddr_in& replyTo, const uint8_t* msg) {
    Header h = DecodeHeader(msg);
    AppPrint("[APP INFO] [ %s, Line: %d ]  Priv Head=%x,Cmd=%x,Len=%x,Flag=%x,Stamp=%llx .\n\n", __func__, __LINE__,
             h.head, h.cmd, h.len, h.flag, static_cast<unsigned long long>(h.stamp));
    Handler handler = HandlerFor(h.cmd);
    if (!handler) {
        AppPrint("[APP INFO] [ %s, Line: %d ]  Invalid cmd rcv  cmd:%d \n\n", __func__, __LINE__,
                 static_cast<int>(h.cmd));
        return -1;
    }
    return handler(sock, replyTo, msg);
}

int UDP_SetAPSsid(int sock, const sockaddr_in& to, const uint8_t* msg) {
    if (getApCfgRet) return 0;
    std::string ssid = SsidFromData(msg + kHeaderSize, kDataCapacity);
    AppPrint("\033[0;31m[ERROR] [ recv_data : %s ]\033[0;0m\n", ssid.c_str());
    if (waitForSetSsid != kSsidLocked) {
        std::memset(g_ssid, 0, sizeof g_ssid);
        std::memcpy(g_ssid, ssid.data(), ssid.size());
        ApInfo ap = MakeApSettings(g_ssid, base_channel, ProtocolSettings().ssidPassphrase);
        if (isloopCreat) StopLinkLoop();
        SleepMs(ProtocolSettings().settleMs);
        int ret = Links().updateAp(&ap);
        AppPrint("\n\n  UpdateApConfig ret = %d ssid : %s \n\n", ret, g_ssid);
        if (ret == 0) waitForSetSsid = kSsidLocked;
        creatLoopThread();
    }
    return SendReply(sock, to, msg);
}

int UDP_DeleteOneMac(int sock, const sockaddr_in& to, const uint8_t* msg) {
    StopLinkLoop();
    unsigned char mac[6];
    std::memcpy(mac, msg + kHeaderSize, sizeof mac);
    Links().deleteMac(mac);
    return SendReply(sock, to, msg);
}

int UDP_CancelLinkLoop(int sock, const sockaddr_in& to, const uint8_t* msg) {
    StopLinkLoop();
    return SendReply(sock, to, msg);
}

int UDP_StartLinkLoop(int sock, const sockaddr_in& to, const uint8_t* msg) {
    creatLoopThread();
    return SendReply(sock, to, msg);
}

int UDP_SetRegulatoryDomains(int sock, const sockaddr_in& to, const uint8_t* msg) {
    int region = static_cast<int32_t>(ReadLe32(msg + kHeaderSize));
    AppPrint("\033[0;31m[ERROR] [ pMsgData->Data : %d ]\033[0;0m\n", region);
    base_channel = Links().bestChannel(region);
    AppPrint("\033[0;31m[ERROR] [ set base_channel : %d ]\033[0;0m\n", base_channel);
    ApInfo ap = MakeApSettings(g_ssid, base_channel, ProtocolSettings().channelPassphrase);
    Links().updateAp(&ap);
    return SendReply(sock, to, msg);
}

int UDP_DeletewifiInfo(int sock, const sockaddr_in& to, const uint8_t* msg) {
    std::remove(ProtocolSettings().configFile.c_str());
    return SendReply(sock, to, msg);
}
