// The link engine: construction, the recorder loop and node discovery (node announcements and
// repeater-offline notices, WireFormats.h). The camera side lives in CameraLoop.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "engine/ApSettings.h"
#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/Logger.h"
#include "support/MacText.h"
#include "support/PrintableText.h"
#include "support/SecretWipe.h"
#include "support/TimeFacility.h"
#include "support/WireFormats.h"

namespace {

// Recorder loop.
constexpr int kAnnounceAndCheckPasses = 10;
constexpr int kBeaconRefreshPasses = 15;

// Discovery.
constexpr int kSetupRetrySeconds = 5;
// A datagram's bytes in a log line: enough to recognise it, not a whole datagram's worth.
constexpr size_t kLoggedDatagramBytes = 64;
// Log lines per listener: a full kit announces a few times a second; a wired root that loses
// its cable sends five notices.
constexpr unsigned kAnnounceLogLines = 20;
constexpr uint64_t kAnnounceLogWindowMs = 1000;
constexpr unsigned kOfflineLogLines = 10;
constexpr uint64_t kOfflineLogWindowMs = 60000;
// A node restores its access point on a repeater-offline notice at most this often.
constexpr uint64_t kNoticeRestoreGapMs = 60000;

sockaddr_in LimitedBroadcast(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return addr;
}

std::string SenderText(const sockaddr_in& from) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return text;
}

// Senders on other threads read the socket slot: empty it before closing so that nobody writes
// to a descriptor number the process may already have reused.
void CloseSlot(std::atomic<int>& slot) {
    int fd = slot.exchange(0);
    if (fd > 0) close(fd);
}

// Creates, configures and binds a broadcast socket into `slot`; logs and returns false on failure.
// The slot is filled only once the socket is bound: whoever sees it may rely on it receiving.
bool OpenBroadcastSocket(std::atomic<int>& slot, uint16_t port) {
    // Slot value 0 means "no socket", so descriptor 0 is refused (and left occupied).
    // Close-on-exec: no daemon the process starts later may hold the port.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd <= 0) {
        AB_LOG(Error, "[m]create socket error.");
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        AB_LOG(Error, "[m]set socket error...");
        close(fd);
        return false;
    }
    sockaddr_in addr = LimitedBroadcast(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        AB_LOG(Error, "[m]bind socket error...");
        close(fd);
        return false;
    }
    slot = fd;
    return true;
}

void SetUpUntilBound(std::atomic<int>& slot, uint16_t port) {
    while (!OpenBroadcastSocket(slot, port)) libzet::SleepSeconds(kSetupRetrySeconds);
}

std::string LoggedDatagram(const char* buf) { return libzet::PrintableText(buf, kLoggedDatagramBytes); }

// True when the lines of one more datagram may be logged; reports those held back first.
bool MayLog(libzet::LogLimit& limit, const char* listener) {
    const uint64_t now = libzet::MonotonicMs();
    if (const unsigned heldBack = limit.TakeSuppressed(now))
        AB_LOG(Info, "%s: log lines of %u datagrams suppressed", listener, heldBack);
    return limit.Admit(now);
}

// Receives one datagram into `buf` (cleared first, capacity kDiscoveryDatagramMax + 1: it stays a
// string).
ssize_t ReceiveDatagram(int fd, char* buf, sockaddr_in& from) {
    std::memset(buf, 0, kDiscoveryDatagramMax + 1);
    std::memset(&from, 0, sizeof from);
    socklen_t fromLen = sizeof from;
    return recvfrom(fd, buf, kDiscoveryDatagramMax, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
}

}  // namespace

// Member order is the build order: the paired list is loaded first, then the radio comes up
// (WifiApControl), then the station side, which keeps a pointer to the list.
LinkSys::LinkSys(const AirbondCfg& c)
    : cfg(c.SaveCb, c.LoadCb),
      sta(&cfg),
      SetIpCb(c.SetIpCb),
      SetApIpCb(c.SetApIpCb),
      PairCb(c.PairCb),
      WifiStatusCb(c.WifiStatusCb),
      ReportLog(kAnnounceLogLines, kAnnounceLogWindowMs),
      OfflineLog(kOfflineLogLines, kOfflineLogWindowMs) {}

// Recorder loop: the root keeps its access point up, advertises level 1 and announces itself.
int LinkSys::NVRloop() {
    // Claimed before the start-up, which takes seconds: a cancel meanwhile ends the loop before
    // its first pass instead of being lost, and a second call cannot start a loop beside it.
    if (Running.exchange(1)) return 0;
    Global* g = Global::GetInstance();
    if (Quorl_Check_Ap() == 0) Quorl_ApMode_Stop();
    engine::WriteAp(engine::AdoptRunningAp(*g));
    libzet::SleepSeconds(1);
    Quorl_ApMode_Start();
    g->IsNvr = 1;
    if (!g->NoMacDb) CreateBroadcast();

    for (int pass = -1; Running;) {
        ++pass;
        AB_LOG(Info, "loop");
        if (pass % kAnnounceAndCheckPasses == 0) {
            if (!g->NoMacDb && ReportSock > 0) AnnounceRecorder();
            KeepApUpIfLockFree();
        }
        if (pass % kBeaconRefreshPasses == 0) AdvertiseRoot();
        libzet::SleepSeconds(1);
    }
    Quorl_ApMode_Stop();
    return 0;
}

// The recorder sends the tag, its MAC and the first two bytes of its parent field.
void LinkSys::AnnounceRecorder() {
    wire::Announcement a;
    ap.GetMacAddr(a.node);
    std::memcpy(a.parent, sta.ParentMac, sizeof a.parent);
    sendpacket(wire::EncodeAnnouncement(a).data(), wire::kRecorderAnnouncementSize);
}

// Never waits behind a beacon rewrite or a reconfiguration: a busy lock skips this check.
void LinkSys::KeepApUpIfLockFree() {
    std::unique_lock<std::mutex> lock(Global::GetInstance()->Mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (Quorl_Check_Ap() != 0) {
        Quorl_ApMode_Stop();
        Quorl_ApMode_Start();
    }
}

void LinkSys::AdvertiseRoot() {
    std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
    ap.info.level = 1;
    ap.info.apstatus = Quorl_Get_ApStatus();
    ap.info.rela = 1.0;
    ap.SetPriData(ap.info.level, ap.info.apstatus, ap.info.rela);
}

void LinkSys::sendpacket(const void* data, int len) {
    int fd = ReportSock;
    if (fd <= 0) return;
    sockaddr_in to = LimitedBroadcast(wire::kAnnouncePort);
    ssize_t sent = sendto(fd, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (sent != len)
        AB_LOG(Info, "[m]send packet err,ret=%d,fd=%d,len=%d,erron=%d", static_cast<int>(sent), fd, len, errno);
}

// Each listener runs at most once per engine (one engine per process): a loop that is cancelled
// and started again must not add a second listener that would share the port's datagrams.
int LinkSys::CreateBroadcast() {
    std::call_once(ReportListenerOnce, [this] { std::thread([this] { AnnouncementListener(); }).detach(); });
    return 0;
}

void LinkSys::StartOfflineListener() {
    std::call_once(OfflineListenerOnce, [this] { std::thread([this] { CreateBroadcast2(); }).detach(); });
}

void LinkSys::AnnouncementListener() {
    char buf[kDiscoveryDatagramMax + 1];
    for (;;) {
        SetUpUntilBound(ReportSock, wire::kAnnouncePort);
        uint8_t ownMac[6] = {};
        ap.GetMacAddr(ownMac);
        for (;;) {
            while (!NetPairing) libzet::SleepSeconds(1);
            sockaddr_in from;
            ssize_t n = ReceiveDatagram(ReportSock, buf, from);
            // An empty datagram is not an error: only a failing socket is replaced.
            if (n < 0) {
                AB_LOG(Error, "[m]socket recv error...");
                CloseSlot(ReportSock);
                libzet::SleepSeconds(1);
                break;
            }
            OnAnnouncementDatagram(buf, static_cast<size_t>(n), SenderText(from), ownMac);
        }
    }
}

void LinkSys::OnAnnouncementDatagram(const char* buf, size_t received, const std::string& sender,
                                     const uint8_t* ownMac) {
    if (const auto a = wire::DecodeAnnouncement(reinterpret_cast<const uint8_t*>(buf), received))
        HandleAnnouncement(*a, sender, ownMac);
}

void LinkSys::HandleAnnouncement(const wire::Announcement& a, const std::string& sender, const uint8_t* ownMac) {
    std::string nodeText = libzet::MacText(a.node);
    {
        std::lock_guard<std::mutex> g(NetStructLock);
        NetStruct.Set(nodeText, libzet::MacText(a.parent));
    }
    if (std::memcmp(a.node, ownMac, 6) == 0) return;

    WifiCfg entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.mac, a.node, 6);
    entry.mode = a.mode;
    const bool logIt = MayLog(ReportLog, "announcement listener");
    if (logIt) AB_LOG(Info, "macstr:%s ---IP:%s,mode:%d\n", nodeText.c_str(), sender.c_str(), a.mode);
    if (AdmitNode(entry, logIt) != 0) return;
    PairCb();
    if (!NetPairing) libzet::SleepSeconds(1);
}

// A failed save leaves the node admitted in memory (the next save writes it); the listener logs
// the failure and carries on rather than dying with it.
int LinkSys::AdmitNode(const WifiCfg& entry, bool logIt) {
    std::lock_guard<std::mutex> g(Global::GetInstance()->Mutex);
    try {
        return cfg.Update_Cfg(entry);
    } catch (const std::exception& e) {
        if (logIt) AB_LOG(Error, "paired list not saved: %s", e.what());
        return 0;
    }
}

void LinkSys::CreateBroadcast2() {
    SetUpUntilBound(OfflineSock, wire::kOfflinePort);
    Global* g = Global::GetInstance();
    char buf[kDiscoveryDatagramMax + 1];
    for (;;) {
        do {
            libzet::SleepSeconds(1);
        } while (g->IsRepeater);
        sockaddr_in from;
        ssize_t n = ReceiveDatagram(OfflineSock, buf, from);
        OnOfflineDatagram(buf, n, SenderText(from));
    }
}

void LinkSys::OnOfflineDatagram(const char* buf, ssize_t received, const std::string& sender) {
    const bool logIt = MayLog(OfflineLog, "repeater-offline listener");
    if (received < 0 && logIt) AB_LOG(Error, "[m]socket recv error...");
    if (logIt) AB_LOG(Info, "buf2:%s", LoggedDatagram(buf).c_str());
    if (!wire::IsOfflineNotice(buf, received < 0 ? 0 : static_cast<size_t>(received))) return;
    HandleOfflineNotice(buf, sender, logIt);
}

// Anyone on the segment can send notices: one restore a minute at most, whatever arrives.
void LinkSys::HandleOfflineNotice(const char* buf, const std::string& sender, bool logIt) {
    const uint64_t now = libzet::MonotonicMs();
    if (LastNoticeRestoreMs && now - *LastNoticeRestoreMs < kNoticeRestoreGapMs) {
        if (logIt)
            AB_LOG(Info, "RepeaterOFFLINE from %s ignored: access point restored %llu s ago", sender.c_str(),
                   static_cast<unsigned long long>((now - *LastNoticeRestoreMs) / 1000));
        return;
    }
    char brIp[32] = {};
    Quorl_Get_IPaddr("br0", brIp);
    if (logIt) AB_LOG(Info, "ip_br:%s IP:%s\n", brIp, sender.c_str());

    std::lock_guard<std::mutex> config(ConfigLock);
    ApInfo running{};
    libzet::WipeOnExit wipe(running);
    engine::ReadRunningAp(running);
    if (running.channel == 38) {
        RestoreConfiguredAp(ApStop::AfterPause);
        Global::GetInstance()->CanChangeAp = 0;
        LastNoticeRestoreMs = now;
    }
    if (logIt) AB_LOG(Info, "buf:%s", LoggedDatagram(buf).c_str());
}

void LinkSys::RestoreConfiguredAp(ApStop stop, const char* logLine) {
    Global* g = Global::GetInstance();
    WifiStatusCb(AIRBOND_STATUS_AP_CHANGING);
    if (stop == ApStop::AfterPause) {
        libzet::SleepSeconds(2);
        Quorl_ApMode_Stop();
    } else if (Quorl_Check_Ap() == 0) {
        Quorl_ApMode_Stop();
    }
    libzet::SleepSeconds(2);
    if (logLine) AB_LOG(Error, "%s", logLine);
    ApInfo conf = g->GetApCfg();
    libzet::WipeOnExit wipe(conf);
    engine::WriteAp(conf);
    libzet::SleepMs(500);
    Quorl_ApMode_Start();
    {
        std::lock_guard<std::mutex> lock(g->Mutex);
        ap.info.apstatus = Quorl_Get_ApStatus();
        ap.info.rela = 0.0;
        ap.SetPriData(ap.info.level, ap.info.apstatus, ap.info.rela);
    }
    SetApIpCb("p2p0");
    if (Quorl_Check_Ap() == 0) WifiStatusCb(AIRBOND_STATUS_AP_UP);
    for (const char* port : {"p2p0", "wlan0"})
        if (Quorl_Check_BridgeInterface(port) == 0) Quorl_Bridge_Del(port);
}

// The map is copied under its lock; the file is written after, so the listener never waits on it.
void LinkSys::WriteNetMapFile() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(NetStructLock);
        text = NetStruct.Text();
    }
    ReplaceFileNoFollow(NetMapFile, text);
}
