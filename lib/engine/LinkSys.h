// The link engine: one per process, reached through pL.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/Cfg.h"
#include "support/LogLimit.h"
#include "engine/NetworkMap.h"
#include "engine/WifiApControl.h"
#include "engine/WifiStaControl.h"
#include "support/WireFormats.h"
#include "airbond/airbond.h"

// The most a discovery listener receives of one datagram; it receives into a cleared buffer one
// byte longer, so that the bytes always end in a zero.
constexpr size_t kDiscoveryDatagramMax = 1500;

class LinkSys {
public:
    explicit LinkSys(const AirbondCfg& cfg);

    int loop();     // camera loop
    int NVRloop();  // recorder loop
    int go();       // attach or root promotion
    void sendpacket(const void* data, int len);
    int CreateBroadcast();   // node-announcement listener thread, started once per engine
    void CreateBroadcast2(); // repeater-offline listener body
    void StartOfflineListener();  // CreateBroadcast2 on a detached thread, started once per engine
    void WriteNetMapFile();       // NetStruct into NetMapFile
    // What each listener does with one datagram it received from `sender` (dotted address):
    // `buf` holds the `received` bytes in a cleared buffer of kDiscoveryDatagramMax + 1 bytes.
    // The announcement listener passes only successful receives and this node's own MAC; the
    // notice listener also a failed receive (negative count, empty buffer).
    void OnAnnouncementDatagram(const char* buf, size_t received, const std::string& sender, const uint8_t* ownMac);
    void OnOfflineDatagram(const char* buf, ssize_t received, const std::string& sender);

    // How a restore takes the running access point down.
    enum class ApStop {
        IfUp,        // the camera loop: at once, when it is up
        AfterPause,  // the repeater-offline listener: after 2 s, whatever its state
    };
    // Serves the configured access point (ApCfg) again, after the tree or the 5 GHz link of a
    // wired root was lost, and advertises no relation until a parent is found. `logLine`, if any,
    // is logged at Error once the access point is down.
    void RestoreConfiguredAp(ApStop stop, const char* logLine = nullptr);

    Cfg cfg;
    std::atomic<int> ReportSock{0};
    std::atomic<int> OfflineSock{0};
    WifiApControl ap;
    WifiStaControl sta;
    std::atomic<uint8_t> Connected{0};
    std::atomic<int32_t> EthState{-2};
    NetworkMap NetStruct;
    std::mutex NetStructLock;
    // Where the camera loop writes the tree map (tests point it elsewhere).
    std::string NetMapFile{"/tmp/netstruct.txt"};
    std::function<void(const char*)> SetIpCb;
    std::function<void(const char*)> SetApIpCb;
    std::function<void()> PairCb;
    std::function<void(int)> WifiStatusCb;
    std::atomic<uint8_t> Running{0};
    std::atomic<uint8_t> Stopped{1};
    std::atomic<uint8_t> NetPairing{1};
    std::atomic<int32_t> DisconnectCount{0};
    std::mutex ConfigLock;

private:
    void AnnouncementListener();
    void HandleAnnouncement(const wire::Announcement& a, const std::string& sender, const uint8_t* ownMac);
    int AdmitNode(const WifiCfg& entry, bool logIt);
    void HandleOfflineNotice(const char* buf, const std::string& sender, bool logIt);
    void AnnounceRecorder();
    void KeepApUpIfLockFree();
    void AdvertiseRoot();

    std::once_flag ReportListenerOnce;
    std::once_flag OfflineListenerOnce;
    // Each used by its listener's thread alone.
    libzet::LogLimit ReportLog;
    libzet::LogLimit OfflineLog;
    std::optional<uint64_t> LastNoticeRestoreMs;
};

// The engine, null until AirbondInit succeeds.
extern LinkSys* pL;
extern std::atomic<uint8_t> monitor;
extern std::atomic<uint8_t> g_WifiOneKeyPairing;
extern AirbondMonitorPacketCb CB_PacketProcess;
