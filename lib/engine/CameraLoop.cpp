// Camera side of the link engine: the attach procedure and the once-a-second camera loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/ApSettings.h"
#include "engine/CameraLoop.h"
#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/Logger.h"
#include "support/TimeFacility.h"
#include "support/WireFormats.h"

namespace {

constexpr int kMacLen = 6;
constexpr int32_t kBridgePeriod = 5;
constexpr int32_t kUpkeepPeriod = 15;
constexpr int32_t kMapPeriod = 60;
constexpr int kOutsideTreeLevel = 127;
// Passes for which a camera that left the tree takes no parent deeper than its former level. Until
// then its former subtree may still advertise the levels it had below it. The camera stops its
// access point as it leaves; each camera below notices its lost link at its next pass and stops
// its own, so the subtree goes level by level, a pass each. At most MaxLevel - 1 levels hang below
// a camera (7 with the camera program's default); one level upkeep period leaves room for passes
// twice as long as usual.
constexpr int32_t kFormerSubtreeWindow = kUpkeepPeriod;
constexpr int kFiveGhzChannel = 38;
constexpr int kStationRestartFails = 10;
constexpr int kPairedMacsChecked = 8;
constexpr int32_t kForeignParentEvidence = 100;
constexpr int kOfflineNotices = 5;

using PassEnd = CameraLoop::PassEnd;

// A task every `period` passes runs when the pass number is a multiple of it; 0 disables it.
bool Due(int32_t pass, int32_t period) { return period != 0 && pass % period == 0; }

bool IsBridged(const char* ifname) { return Quorl_Check_BridgeInterface(ifname) == 0; }

void Unbridge(const char* ifname) {
    if (IsBridged(ifname)) Quorl_Bridge_Del(ifname);
}

void BridgeIn(const char* ifname) {
    if (!IsBridged(ifname)) Quorl_Bridge_Add(ifname);
}

// br0 with the repeater access point and exactly one uplink.
void RebuildBridge(const char* uplink) {
    Quorl_Bridge_Del("p2p0");
    Quorl_Bridge_Del("eth0");
    Quorl_Bridge_Del("wlan0");
    Quorl_Bridge_Add("p2p0");
    Quorl_Bridge_Add(uplink);
}

// A camera is a root while it is a wired repeater or has Ethernet with WifiOverEth.
bool IsRoot(const LinkSys& l) {
    const Global& g = *Global::GetInstance();
    return (l.EthState == 0 && g.WifiOverEth) || g.IsRepeater;
}

void UpdateNode(LinkSys& l, int level, double rela) {
    WifiApControl::nodeinfo node;
    node.level = level;
    node.rela = rela;
    l.ap.UpdateNodeInfo(node);
}

// A wired root whose probe measured its cable out has no path to the recorder. An unmeasured
// cable (-2, e.g. without CheckEth) counts as in.
bool CableLessWiredRoot(const LinkSys& l) { return Global::GetInstance()->IsRepeater && l.EthState == -1; }

// A root advertises `level` with full relation; a wired root advertises no place while its cable
// is out, or cameras below it would hang on an island without a path to the recorder.
void AdvertiseRoot(LinkSys& l, int level) {
    if (CableLessWiredRoot(l))
        UpdateNode(l, kOutsideTreeLevel, 0.0);
    else
        UpdateNode(l, level, 1.0);
}

int SignedRssi(const _Wifi_Recv_Info& r) { return static_cast<int8_t>(r.rssi & 0xFF); }

int RecordLevel(const _Wifi_Recv_Info& r) { return quorl::RecordByte(r, quorl::kRecLevel); }

// Relation of this node through a link to `peer`; 0 when the peer advertises none or has no signal.
double LinkRela(WifiStaControl& sta, const _Wifi_Recv_Info& peer) {
    const int rela = quorl::RecordByte(peer, quorl::kRecRela);
    const int rssi = SignedRssi(peer);
    return (rela != 0 && rssi != 0) ? sta.CalRela(rssi, rela) : 0.0;
}

void SendOfflineNotice(int fd) {
    const auto notice = wire::EncodeOfflineNotice();
    if (fd > 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(wire::kOfflinePort);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        const ssize_t sent = sendto(fd, notice.data(), notice.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent < static_cast<ssize_t>(notice.size()))
            AB_LOG(Info, "[m]send packet err,ret=%d,fd=%d,len=%d,erron=%d", static_cast<int>(sent), fd,
                   static_cast<int>(notice.size()), errno);
    }
    AB_LOG(Warning, "data:%s", notice.data());
}

// A wired root that lost Ethernet tells its neighbours, then leaves the 5 GHz root channel.
void RepeaterOffline(LinkSys& l) {
    for (int k = 0; k < kOfflineNotices; ++k) {
        SendOfflineNotice(l.OfflineSock);
        libzet::SleepSeconds(1);
    }
    ApInfo running{};
    engine::ReadRunningAp(running);
    if (running.channel == kFiveGhzChannel) l.RestoreConfiguredAp(LinkSys::ApStop::IfUp);
}

void PromoteToRoot(LinkSys& l) {
    Global& g = *Global::GetInstance();
    Quorl_ApMode_Stop();
    if (Quorl_Check_StaLinkStatus() == 0) l.sta.DisConnect();
    if (!g.KeepApCfg) {
        ApInfo cur = engine::AdoptRunningAp(g);
        Quorl_StaMode_Stop();
        if (g.SamePasswd) {
            cur.open = 0;
            cur.channel = kFiveGhzChannel;
            g.SetCurAp(cur);
        }
        engine::WriteAp(cur);
        libzet::SleepSeconds(1);
        Quorl_ApMode_Start();
        AdvertiseRoot(l, 1);
        if (!IsBridged("eth0")) RebuildBridge("eth0");
    }
    AB_LOG(Warning, "SetIP br0");
    l.SetIpCb("br0");
    l.Connected = 0;
    l.WifiStatusCb(AIRBOND_STATUS_WIRED_ADDRESS);
}

// The better of the default scan and the 5 GHz scan; the default scan wins ties.
_Wifi_Recv_Info BestCandidate(WifiStaControl& sta) {
    _Wifi_Recv_Info best = sta.Scanning(0);
    _Wifi_Recv_Info fiveGhz = sta.Scanning(kFiveGhzChannel);
    if (quorl::GetScore(fiveGhz) > quorl::GetScore(best)) {
        best = fiveGhz;
        best.channel = kFiveGhzChannel;
    }
    return best;
}

void OnConnectFailed() {
    Global& g = *Global::GetInstance();
    AB_LOG(Error, "CONNECT Failed");
    if (++g.ConnectFails == kStationRestartFails) {
        Quorl_StaMode_Stop();
        libzet::SleepSeconds(3);
        Quorl_StaMode_Start();
    }
}

void AttachToParent(LinkSys& l) {
    Global& g = *Global::GetInstance();
    _Wifi_Recv_Info best = BestCandidate(l.sta);
    if (best.rssi == 0) {
        AB_LOG(Error, "Scanning ERROR, 0 result.");
        l.Connected = 0;
        return;
    }
    Unbridge("p2p0");
    BridgeIn("wlan0");
    l.WifiStatusCb(AIRBOND_STATUS_CONNECTING);
    if (l.sta.Connect(best) != 0) {
        OnConnectFailed();
        l.Connected = 0;
        return;
    }
    system_cmd("brctl show");
    Unbridge("p2p0");
    BridgeIn("wlan0");
    system_cmd("brctl show");
    AB_LOG(Warning, "SetIP br0");
    l.SetIpCb("br0");
    libzet::SleepSeconds(2);
    g.ConnectFails = 0;
    g.LinkStatus |= Global::kStaAttached;
    AB_LOG(Warning, "Connecting,LinkStatus = 0x%04X", g.LinkStatus.load());
    l.Connected = 1;
    l.WifiStatusCb(AIRBOND_STATUS_CONNECTED);
    UpdateNode(l, RecordLevel(best) + 1, LinkRela(l.sta, best));
    system_cmd("brctl show");
}

void StartCameraListeners(LinkSys& l) {
    if (!Global::GetInstance()->NoMacDb) l.CreateBroadcast();
    l.StartOfflineListener();
}

}  // namespace

CameraLoop::CameraLoop(LinkSys& link) : l_(link), g_(*Global::GetInstance()) {}

CameraLoop::PassEnd CameraLoop::Pass() {
    ++i_;
    AB_LOG(Info, "loop");
    ExpireFormerLevelBound();
    if (g_.CheckEth) WatchEthernet();
    if (!g_.IsRepeater && Due(i_, g_.ScanPeriod)) PeriodicSearch();
    if (l_.Connected) CheckStationLink();
    if (Due(i_, kBridgePeriod)) BridgeAndRootUpkeep();
    if (l_.EthState != 0 && !g_.IsRepeater) CountLinklessPass();
    if (!g_.NoMacDb && Due(i_, g_.AnnouncePeriod)) Announce();
    if (Due(i_, kUpkeepPeriod) && LevelAndParentUpkeep() == PassEnd::NextAtOnce) return PassEnd::NextAtOnce;
    if (!g_.NoMacDb && Due(i_, kMapPeriod)) WriteNetMap();
    return PassEnd::Sleep;
}

void CameraLoop::ExpireFormerLevelBound() {
    if (l_.sta.DeepestParentLevel != 0 && i_ - placeLostAt_ >= kFormerSubtreeWindow) l_.sta.DeepestParentLevel = 0;
}

void CameraLoop::WatchEthernet() {
    if (Quorl_Detect_Ethtool("eth0") == l_.EthState) return;
    const bool cableRoot = l_.EthState == 0 && g_.WifiOverEth && !g_.IsRepeater;
    UpdateNode(l_, l_.ap.info.level, 0.0);
    l_.EthState = Quorl_Detect_Ethtool("eth0");
    if (g_.IsRepeater && l_.EthState != -2) AdvertiseRoot(l_, 1);
    if (l_.EthState == 0) {
        g_.LinkStatus |= Global::kEthUp;
        AB_LOG(Warning, "ETH0 ONLINE.LinkStatus = 0x%04X", g_.LinkStatus.load());
        l_.WifiStatusCb(AIRBOND_STATUS_ETH_UP);
        g_.CanChangeAp = 1;
        if (g_.WifiOverEth) {
            l_.go();
        } else {
            AB_LOG(Warning, "SetIP eth0");
            l_.SetIpCb("eth0");
            l_.WifiStatusCb(AIRBOND_STATUS_WIRED_ADDRESS);
        }
    } else if (l_.EthState == -1) {
        g_.LinkStatus &= ~Global::kEthUp;
        AB_LOG(Warning, "ETH0 OFFLINE.LinkStatus = 0x%04X", g_.LinkStatus.load());
        l_.Connected = 0;
        Unbridge("eth0");
        if (g_.IsRepeater)
            RepeaterOffline(l_);
        else if (cableRoot)
            LeaveTree();
    }
}

// With eth0 up and WifiOverEth the camera is a root already and needs no parent. A camera that
// left the tree in this pass has searched already.
void CameraLoop::PeriodicSearch() {
    if (l_.Connected || searchedAt_ == i_) return;
    if (l_.EthState != 0 || !g_.WifiOverEth) l_.go();
}

void CameraLoop::CheckStationLink() {
    const int status = Quorl_Check_StaLinkStatus();
    if (status == 0) return;
    AB_LOG(Error, "WIFI WAS DISCONNECT RET=%d", status);
    if (g_.IsRepeater) return;
    AB_LOG(Error, "wifi was DISCONNECTED.");
    LeaveTree();
}

// Out of the tree from now on, whether the station link, the cable of an Ethernet root or the
// parent's own place went: a beacon that kept the old level would draw this camera's own former
// subtree and siblings into parent cycles while the tree re-forms. The access point goes down so
// that the cameras below leave at once rather than hold a parent without a path, and the search
// starts at once.
void CameraLoop::LeaveTree() {
    l_.Connected = 0;
    g_.LinkStatus &= ~Global::kStaAttached;
    lastSighting_ = Sighting::Seen;
    RefuseFormerSubtree();
    UpdateNode(l_, kOutsideTreeLevel, 0.0);
    Quorl_StaMode_Stop();
    Quorl_ApMode_Stop();
    searchedAt_ = i_;
    l_.go();
}

// The former subtree still advertises levels deeper than this camera's own until it has seen the
// loss. A tighter bound left from an earlier loss in the window stays: that subtree may linger too.
void CameraLoop::RefuseFormerSubtree() {
    int32_t& bound = l_.sta.DeepestParentLevel;
    const int former = l_.ap.info.level;
    bound = bound != 0 ? std::min<int32_t>(bound, former) : former;
    placeLostAt_ = i_;
    AB_LOG(Info, "left the tree at level %d: no parent deeper than %d for %d passes", former, bound,
           kFormerSubtreeWindow);
}

// The repeater access point joins br0 only once the uplink has an address.
void CameraLoop::BridgeAndRootUpkeep() {
    char brAddr[32] = {};
    Quorl_Get_IPaddr("br0", brAddr);
    if (brAddr[0] != '\0' && !IsBridged("p2p0")) {
        AB_LOG(Warning, "add p2p to br0");
        Quorl_Bridge_Add("p2p0");
    }
    if (g_.IsRepeater) KeepRootApUp();
}

void CameraLoop::KeepRootApUp() {
    const ApInfo cur = engine::AdoptRunningAp(g_);
    if (Quorl_Check_Ap() == 0) return;
    Quorl_ApMode_Stop();
    if (Quorl_Check_StaLinkStatus() == 0) l_.sta.DisConnect();
    engine::WriteAp(cur);
    libzet::SleepSeconds(1);
    Quorl_ApMode_Start();
    AdvertiseRoot(l_, 1);
    AB_LOG(Warning, "SetIP br0");
    l_.SetIpCb("br0");
    l_.Connected = 0;
}

// The configured access point comes back once per arming of CanChangeAp.
void CameraLoop::CountLinklessPass() {
    if (l_.Connected) {
        l_.DisconnectCount = 0;
        g_.CanChangeAp = 1;
        return;
    }
    const int32_t count = ++l_.DisconnectCount;
    AB_LOG(Info, "Wifi disconnect times:%d:%d", count, g_.CanChangeAp.load());
    if (count != g_.DisconnectTimes) return;
    if (g_.CanChangeAp) {
        g_.CanChangeAp = 0;
        l_.RestoreConfiguredAp(LinkSys::ApStop::IfUp, "Wifi disconnect log,change AP");
    }
    l_.DisconnectCount = 0;
}

void CameraLoop::Announce() {
    wire::Announcement a;
    l_.ap.GetMacAddr(a.node);
    std::memcpy(a.parent, l_.sta.ParentMac, sizeof a.parent);
    a.mode = g_.IsRepeater ? 1 : 0;
    const auto datagram = wire::EncodeAnnouncement(a);
    l_.sendpacket(datagram.data(), static_cast<int>(datagram.size()));
}

CameraLoop::PassEnd CameraLoop::LevelAndParentUpkeep() {
    if (l_.Connected && !g_.IsConnectRepeater && !g_.KeepApCfg && Quorl_Check_Ap() != 0) Quorl_ApMode_Start();
    if (!g_.KeepApCfg) RefreshNodeInfo();
    if (l_.Connected && searchedAt_ != i_ && !g_.IsConnectRepeater && !g_.IsRepeater) return ReEvaluateParent();
    return PassEnd::Sleep;
}

void CameraLoop::RefreshNodeInfo() {
    if (IsRoot(l_))
        AdvertiseRoot(l_, l_.ap.info.level);
    else if (!l_.Connected || g_.IsConnectRepeater)
        UpdateNode(l_, kOutsideTreeLevel, 0.0);
    else
        CheckParent();
}

// A parent that advertises no relation or sits deeper than this node counts against it. Such a
// parent offers no path to the root (a deeper one may even hang below this node), so neither does
// this node: it advertises no relation, and no camera takes it as parent and closes a cycle.
// A parent missing from the scan counts only when it was missing from the check before as well:
// radios miss single beacons, and a healthy node must not look cut off to its neighbours for that.
// A parent that says at two checks in a row that it has no place in the tree (a wired root without
// its cable) is left: no evidence would move this camera while no other candidate is on its
// channel. Once is only evidence: a camera that is attaching says so for a few seconds.
void CameraLoop::CheckParent() {
    const _Wifi_Recv_Info father = l_.sta.ScanningFather();
    AB_LOG(Info, "ScanningFather Result rssi = %d", SignedRssi(father));
    Sighting seen = Sighting::Seen;
    if (father.rssi == 0)
        seen = Sighting::Missing;
    else if (RecordLevel(father) == kOutsideTreeLevel)
        seen = Sighting::OutsideTree;
    const bool again = SameAsLastCheck(seen);
    if (seen == Sighting::Missing && !again) {
        AB_LOG(Warning, "father node missed once, kept until the next check");
        return;
    }
    if (seen == Sighting::OutsideTree && again) {
        AB_LOG(Error, "father node is outside the tree, leaving it.");
        LeaveTree();
        return;
    }
    const int level = l_.ap.info.level;
    uint8_t base = static_cast<uint8_t>(RecordLevel(father));
    if (!WifiStaControl::IsTreeLevel(base, g_.MaxLevel)) base = static_cast<uint8_t>(level - 1);
    if (quorl::RecordByte(father, quorl::kRecRela) == 0 || base > level) {
        AB_LOG(Error, "WIFI_LVL ERROR, delay_times++.");
        ++delay_times_;
        UpdateNode(l_, level, 0.0);
        return;
    }
    UpdateNode(l_, base + 1, LinkRela(l_.sta, father));
    delay_times_ = 0;
}

// True when the check before saw the same parent the same way.
bool CameraLoop::SameAsLastCheck(Sighting now) {
    const bool same = lastSighting_ == now && std::memcmp(lastParent_, l_.sta.ParentMac, kMacLen) == 0;
    lastSighting_ = now;
    std::memcpy(lastParent_, l_.sta.ParentMac, kMacLen);
    return same;
}

bool CameraLoop::ParentAmongFirstPaired() {
    uint8_t macs[Cfg::kSlots][kMacLen] = {};
    l_.cfg.GetMacAry(reinterpret_cast<unsigned char**>(macs));
    for (int k = 0; k < kPairedMacsChecked; ++k)
        if (std::memcmp(macs[k], l_.sta.ParentMac, kMacLen) == 0) return true;
    return false;
}

CameraLoop::PassEnd CameraLoop::ReEvaluateParent() {
    _Wifi_Recv_Info cand = l_.sta.Scanning(WifiStaControl::ScanChannel(g_.GetCurAp().channel));
    const bool sameAsParent = std::memcmp(cand.bssid, l_.sta.ParentMac, kMacLen) == 0;
    if (cand.rssi == 0) {
        AB_LOG(Error, "RE-Scanning ERROR, 0 result.");
    } else if (!sameAsParent && !l_.sta.ParentInLastScan) {
        // Radios miss single beacons: a scan without the parent compares nothing with it. What
        // the parent checks counted still stands.
        AB_LOG(Warning, "father node missing from the re-scan, no evidence");
    } else if (sameAsParent) {
        delay_times_ = 0;
    } else if (l_.ap.info.level >= RecordLevel(cand)) {
        delay_times_ += 1;
        if (!ParentAmongFirstPaired()) delay_times_ += kForeignParentEvidence;
    }
    if (delay_times_ <= g_.SwitchTimes) return PassEnd::Sleep;

    AB_LOG(Error, "Find best node,disconnect, and connect new node.");
    static const uint8_t zero[4] = {};
    if (std::memcmp(cand.bssid, zero, sizeof zero) == 0 || sameAsParent) {
        delay_times_ = 0;
        return PassEnd::NextAtOnce;
    }
    return SwitchParent(cand);
}

CameraLoop::PassEnd CameraLoop::SwitchParent(_Wifi_Recv_Info& cand) {
    l_.sta.DisConnect();
    libzet::SleepSeconds(1);
    if (l_.sta.Connect(cand) != 0) {
        AB_LOG(Error, "CONNECT Failed");
        l_.Connected = 0;
        delay_times_ = 0;
        return PassEnd::NextAtOnce;
    }
    // DisConnect cleared the attached bit; the new association sets it again.
    g_.LinkStatus |= Global::kStaAttached;
    AB_LOG(Warning, "Connecting,LinkStatus = 0x%04X", g_.LinkStatus.load());
    l_.Connected = 1;
    UpdateNode(l_, RecordLevel(cand) + 1, LinkRela(l_.sta, cand));
    RebuildBridge("wlan0");
    AB_LOG(Warning, "SetIP br0");
    delay_times_ = 0;
    l_.SetIpCb("br0");
    return PassEnd::Sleep;
}

void CameraLoop::WriteNetMap() { l_.WriteNetMapFile(); }

int LinkSys::go() {
    AB_LOG(Error, "ON GO");
    if (IsRoot(*this))
        PromoteToRoot(*this);
    else
        AttachToParent(*this);
    return 0;
}

int LinkSys::loop() {
    if (Running.exchange(1)) return 0;
    Global::GetInstance()->IsNvr = 0;
    StartCameraListeners(*this);
    CameraLoop passes(*this);
    for (;;) {
        if (!Running) {
            AB_LOG(Warning, "Loop Stop");
            Stopped = 1;
            libzet::SleepSeconds(1);
            return 0;
        }
        Stopped = 0;
        if (passes.Pass() == PassEnd::Sleep) libzet::SleepSeconds(1);
    }
}
