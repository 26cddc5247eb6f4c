/*
 * Serves the recorder's control commands over UDP and runs the link loop on a thread of its own.
 * UDP_InitServer hands the command socket to a detached thread, then sends start-up requests on
 * the other socket until an SSID has been applied or the requests run out. Each command datagram
 * passes the sender and signature checks, is dispatched by its code, and is answered by its
 * handler. The threads meet in the atomics waitForSetSsid and isloopCreat. The gate, links and
 * protocol settings are read without a lock here, so fill them before the server starts.
 */
#include "RecorderControl.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AppPrint.h"
#include "support/PrintableText.h"

using namespace ctlmsg;

// UDP_SetAPSsid writes this name, and UDP_SetRegulatoryDomains reuses it when only the channel
// changes.
char g_ssid[32];
// While this is not zero, UDP_SetAPSsid returns at once, with no change and no reply.
int getApCfgRet = 0;
// Replaced by the best channel when a region is set, and used by later SSID commands too.
int base_channel = 38;
// Above zero it is the number of start-up requests left, 0 means they ran out, and -1 means an
// SSID has been applied and is locked.
std::atomic<int> waitForSetSsid{6};
// Set before the loop thread is created and cleared when the loop returns; StopLinkLoop polls it
// to learn that the loop has ended.
std::atomic<uint8_t> isloopCreat{0};

namespace {

constexpr int kStartupRequests = 6;
constexpr int kSsidLocked = -1;
constexpr size_t kStartupBufferSize = 512;
// The most data a request can carry once the header is taken off the receive buffer.
constexpr size_t kDataCapacity = kReceiveBufferSize - kHeaderSize;
constexpr unsigned kLoopExitWaitMs = 15000;
constexpr unsigned kPollMs = 10;

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t SteadyMs() {
    using namespace std::chrono;
    // A steady clock keeps the log windows right when the wall clock is set.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Whether the datagram being handled may still print (the gate's rate limit); handlers called
// directly always print.
bool g_printDatagram = true;

// A line caused by the datagram being handled.
__attribute__((format(printf, 1, 2))) void DatagramPrint(const char* fmt, ...) {
    if (!g_printDatagram) return;
    va_list args;
    va_start(args, fmt);
    AppPrintV(fmt, args);
    va_end(args);
}

// A command whose value is out of range changes nothing and gets no reply: a reply means done.
int Refuse(uint32_t cmd, const char* why) {
    // The function and line printed are those of this helper, so the code in the message is what
    // tells the command.
    DatagramPrint("[APP INFO] [ %s, Line: %d ]  Refused cmd:%x: %s\n\n", __func__, __LINE__, cmd, why);
    return 0;
}

// Copies text into a zeroed field, always leaving a terminator.
void CopyText(char* field, size_t size, const char* text) { std::memcpy(field, text, strnlen(text, size - 1)); }

ApInfo MakeApSettings(const char* ssid, int channel, const std::string& passphrase) {
    ApInfo ap;
    // CopyText writes no terminator of its own, so the fields must be zeroed first.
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
    // sendto gives -1 on failure, so the size is cast to the signed type for the comparison.
    if (sent != static_cast<ssize_t>(reply.size())) {
        DatagramPrint("[APP INFO] [ %s, Line: %d ]  Set device info cmd error!\n\n", __func__, __LINE__);
        return 0;
    }
    return 1;
}

// Counts a start-up request down, but never out of the locked state.
void CountDownStartupRequests() {
    int left = waitForSetSsid.load();
    // A failed exchange reloads `left`. If the command thread stores -1 in between, the loop sees
    // it and stops instead of overwriting the lock.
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
    // Polls every 10 ms for at most 15 s. If the loop is still running then, the flag stays set
    // and creatLoopThread starts no second one.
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

void ReportSuppressed(libzet::LogLimit& limit, const char* what, uint64_t nowMs) {
    // TakeSuppressed gives 0 while the window is still open, so this can be called on every pass
    // without printing early.
    if (unsigned n = limit.TakeSuppressed(nowMs))
        AppPrint("[APP INFO] control: suppressed %u %s in the last %u s\n", n, what,
                 static_cast<unsigned>(limit.WindowMs() / 1000));
}

void ReportAllSuppressed(ControlGate& gate, uint64_t nowMs) {
    ReportSuppressed(gate.datagramLines, "datagrams' log lines", nowMs);
    ReportSuppressed(gate.dropNotices, "dropped datagrams' notices", nowMs);
}

// Waits until the socket is readable, reporting suppressed counts when they fall due.
void AwaitDatagram(int sock, ControlGate& gate) {
    for (;;) {
        // Reported before the datagram is read, because a later Admit may open a new window.
        ReportAllSuppressed(gate, gate.steadyMs());
        const uint64_t now = gate.steadyMs();
        int64_t due = gate.datagramLines.MsUntilDue(now);
        const int64_t dropsDue = gate.dropNotices.MsUntilDue(now);
        // Picks the earlier deadline, where -1 means none: -1 and 400 give 400, 300 and -1 give
        // 300. If both are -1, poll waits without limit.
        if (due < 0 || (dropsDue >= 0 && dropsDue < due)) due = dropsDue;
        pollfd p{sock, POLLIN, 0};
        // A timeout or an interrupted wait goes round again, which prints the count that has
        // fallen due.
        if (poll(&p, 1, static_cast<int>(due)) > 0) return;
    }
}

void NoteDrop(ControlGate& gate, const char* sender, const char* why) {
    // Drops have a limit of their own, so a flood of them does not use up the lines of accepted
    // commands.
    if (gate.dropNotices.Admit(gate.steadyMs()))
        AppPrint("[APP INFO] control: dropped a datagram from %s: %s\n", sender, why);
}

// The sender check (before anything of the datagram is read) and, when required, the signature.
bool PassesGate(ControlGate& gate, const sockaddr_in& from, uint8_t* buf, size_t size, const char* sender) {
    Ipv4Net lan;
    // Looked up for each datagram, so a changed interface address takes effect without a restart.
    if (gate.from == ControlFrom::Lan) InterfaceNetwork(gate.lanInterface, lan);
    if (!SenderAllowed(gate.from, ntohl(from.sin_addr.s_addr), lan)) {
        std::string why = std::string("sender outside control_from=") + ControlFromName(gate.from);
        NoteDrop(gate, sender, why.c_str());
        return false;
    }
    // Without a configured signature check, the sender check alone decides.
    if (!gate.auth) return true;
    // Only the bytes received are checked, not the zeros that fill the rest of the buffer.
    const AuthVerdict verdict = gate.auth->Check(buf, size, gate.wallUs());
    if (verdict == AuthVerdict::Accepted) return true;
    NoteDrop(gate, sender, AuthVerdictText(verdict));
    return false;
}

}  // namespace

// Two clocks are kept: steadyMs times the log limits, while wallUs gives the signature check its
// time of day.
ControlGate::ControlGate() : steadyMs(SteadyMs), wallUs(WallClockUs) {}

ControlGate& Gate() {
    // Created on the first call and kept until exit; the language makes that first call safe from
    // several threads.
    static ControlGate gate;
    return gate;
}

bool ApplyControlSettings(const InstallSettings& settings, ControlGate& gate, std::string& error) {
    auto from = settings.values.find(kSettingControlFrom);
    // A missing key leaves the gate's present setting in force.
    if (from != settings.values.end() && !ParseControlFrom(from->second, gate.from)) {
        error = std::string("\"") + kSettingControlFrom + "\" must be any, loopback or lan";
        return false;
    }
    auto auth = settings.values.find(kSettingControlAuth);
    if (auth == settings.values.end() || auth->second == "0") return true;
    // The settings parser keeps values verbatim, so "1" followed by a blank is refused as well.
    if (auth->second != "1") {
        error = std::string("\"") + kSettingControlAuth + "\" must be 0 or 1";
        return false;
    }
    gate.auth.emplace(DeriveControlKey(settings.aesKey), gate.wallUs());
    return true;
}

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
    // Cleared only after runLoop has returned, since StopLinkLoop takes this as proof that the
    // loop is over.
    isloopCreat = 0;
    AppPrint("[DEBUG] creatLinkLoop exit  \n");
    return nullptr;
}

int creatLoopThread() {
    if (isloopCreat) return 0;
    // Set before the thread exists. Set afterwards, it could overwrite the 0 of a loop that ended
    // at once and block every later start.
    isloopCreat = 1;
    AppPrint("creat thread \n");
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, creatLinkLoop, nullptr);
    if (err != 0) {
        AppPrint("pthread_creat fail error : %d\n", err);
        return 0;
    }
    // Nobody joins this thread; isloopCreat reports its end instead.
    pthread_detach(thread);
    return 1;
}

int UDP_CreateSocketServer(int port, int broadcast) {
    // Close-on-exec keeps the socket out of the commands that the host callbacks start through
    // system().
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        PrintCreateFailure(__func__, __LINE__);
        return -1;
    }
    if (broadcast == 1) {
        // Printed for each broadcast socket, also when all goes well, despite its error tag.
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
    // Listens on every interface, which leaves the choice of senders to PassesGate.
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
    // Started before BroadCast, which blocks this thread: the SSID command that ends the start-up
    // requests early arrives on the command socket. Either socket can fail without stopping the
    // other's work.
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
        // The zeros after the request end the text when the buffer is printed; only the request's
        // own bytes are sent.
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
        // An SSID applied during this pause sets the counter to -1, so the loop ends without
        // another request.
        SleepMs(settings.startupIntervalMs);
        CountDownStartupRequests();
    }
}

void Thread_PrivateProtocol(int sock) {
    for (;;) ServeOneCommand(sock);
}

void ServeOneCommand(int sock) {
    ControlGate& gate = Gate();
    // One byte more than a request may fill, so the data always ends in a terminator.
    uint8_t buf[kReceiveBufferSize + 1];
    sockaddr_in from;
    ssize_t n;
    do {
        AwaitDatagram(sock, gate);
        // Cleared on every round, so a short datagram is followed by zeros and not by data from an
        // earlier one.
        std::memset(buf, 0, sizeof buf);
        std::memset(&from, 0, sizeof from);
        socklen_t fromLen = sizeof from;
        // Does not block: a socket reported readable may have nothing left to deliver. The loop
        // then returns to AwaitDatagram, which keeps reporting the suppressed counts.
        n = recvfrom(sock, buf, kReceiveBufferSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    } while (n < 0);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    if (!PassesGate(gate, from, buf, static_cast<size_t>(n), ip)) return;
    // Asked only after the gate, so dropped datagrams do not spend this limit. The command is
    // carried out even when its lines are held back.
    g_printDatagram = gate.datagramLines.Admit(gate.steadyMs());
    DatagramPrint("base-ip:[%s]\n", ip);
    // The reply goes to the sender's address but to the configured port, not to the port it sent
    // from.
    from.sin_port = htons(ProtocolSettings().replyPort);
    HandleCommand(sock, from, buf);
    // Restored so that handlers called directly print again.
    g_printDatagram = true;
}

// `msg` must be a full, zero-filled receive buffer, because handlers read their data at fixed
// places and UDP_SetAPSsid may scan all of it. The length field is only printed. An unknown code
// returns -1 and gets no reply.
int HandleCommand(int sock, const sockaddr_in& replyTo, const uint8_t* msg) {
    Header h = DecodeHeader(msg);
    DatagramPrint("[APP INFO] [ %s, Line: %d ]  Priv Head=%x,Cmd=%x,Len=%x,Flag=%x,Stamp=%llx .\n\n", __func__,
                  __LINE__, h.head, h.cmd, h.len, h.flag, static_cast<unsigned long long>(h.stamp));
    Handler handler = HandlerFor(h.cmd);
    if (!handler) {
        DatagramPrint("[APP INFO] [ %s, Line: %d ]  Invalid cmd rcv  cmd:%d \n\n", __func__, __LINE__,
                      static_cast<int>(h.cmd));
        return -1;
    }
    return handler(sock, replyTo, msg);
}

int UDP_SetAPSsid(int sock, const sockaddr_in& to, const uint8_t* msg) {
    if (getApCfgRet) return 0;
    std::string ssid = SsidFromData(msg + kHeaderSize, kDataCapacity);
    DatagramPrint("\033[0;31m[ERROR] [ recv_data : %s ]\033[0;0m\n", libzet::PrintableText(ssid).c_str());
    if (!ValidSsid(ssid)) return Refuse(kSetApSsid, "the SSID must be 1 to 31 printable ASCII characters");
    // Once an SSID is locked, a repeated command changes nothing but is still answered, which
    // helps a client whose first reply was lost.
    if (waitForSetSsid != kSsidLocked) {
        std::memset(g_ssid, 0, sizeof g_ssid);
        // ValidSsid has limited the name to 31 characters, so the cleared field keeps a
        // terminator.
        std::memcpy(g_ssid, ssid.data(), ssid.size());
        ApInfo ap = MakeApSettings(g_ssid, base_channel, ProtocolSettings().ssidPassphrase);
        // The loop is stopped before the access point is changed and started again below, whatever
        // updateAp returned.
        if (isloopCreat) StopLinkLoop();
        SleepMs(ProtocolSettings().settleMs);
        int ret = Links().updateAp(&ap);
        DatagramPrint("\n\n  UpdateApConfig ret = %d ssid : %s \n\n", ret,
                      libzet::PrintableText(g_ssid, sizeof g_ssid).c_str());
        // Locks only on success, so after a failed update the command can be sent again.
        if (ret == 0) waitForSetSsid = kSsidLocked;
        creatLoopThread();
    }
    return SendReply(sock, to, msg);
}

int UDP_DeleteOneMac(int sock, const sockaddr_in& to, const uint8_t* msg) {
    unsigned char mac[6];
    std::memcpy(mac, msg + kHeaderSize, sizeof mac);
    if (!ValidCameraMac(mac)) return Refuse(kDeleteOneMac, "not a camera's MAC (zero or group address)");
    // The loop stays stopped afterwards; a start command or an applied SSID brings it back.
    StopLinkLoop();
    Links().deleteMac(mac);
    return SendReply(sock, to, msg);
}

int UDP_CancelLinkLoop(int sock, const sockaddr_in& to, const uint8_t* msg) {
    // The reply is sent only after this wait, so it can take some 15 s to arrive.
    StopLinkLoop();
    return SendReply(sock, to, msg);
}

int UDP_StartLinkLoop(int sock, const sockaddr_in& to, const uint8_t* msg) {
    // Does nothing when the loop is already running, and the reply is the same.
    creatLoopThread();
    return SendReply(sock, to, msg);
}

int UDP_SetRegulatoryDomains(int sock, const sockaddr_in& to, const uint8_t* msg) {
    // Read as a signed number: four 0xff bytes give -1, which is outside the regions allowed
    // below.
    int region = static_cast<int32_t>(ReadLe32(msg + kHeaderSize));
    DatagramPrint("\033[0;31m[ERROR] [ pMsgData->Data : %d ]\033[0;0m\n", region);
    if (!ValidRegion(region)) return Refuse(kSetRegulatoryDomain, "the region must be 0, 1, 2 or 3");
    base_channel = Links().bestChannel(region);
    DatagramPrint("\033[0;31m[ERROR] [ set base_channel : %d ]\033[0;0m\n", base_channel);
    // Keeps the current name but takes the pass phrase meant for channel changes, not the one used
    // with a new SSID.
    ApInfo ap = MakeApSettings(g_ssid, base_channel, ProtocolSettings().channelPassphrase);
    Links().updateAp(&ap);
    return SendReply(sock, to, msg);
}

int UDP_DeletewifiInfo(int sock, const sockaddr_in& to, const uint8_t* msg) {
    // The result is not looked at, so a file that is already gone gets the same reply.
    std::remove(ProtocolSettings().configFile.c_str());
    return SendReply(sock, to, msg);
}
