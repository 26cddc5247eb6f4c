// The air: parent of every node, owner of their radio and wired interfaces, forwarder of their
// frames, server of the stand-in programs and of the simulated chip driver.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NodeFiles.h"
#include "RadioModel.h"
#include "TreeReport.h"
#include "WebServer.h"
#include "World.h"

namespace simdriver {
struct Request;
struct Reply;
}  // namespace simdriver

namespace airsim {

constexpr int kTicksPerReport = 4;  // radio ticks of 250 ms per report

struct RunOptions {
    std::string worldPath;        // empty: the default world
    bool untilConverged = false;
    double timeoutSeconds = 0;    // 0: none (600 with untilConverged)
    double stableSeconds = 20;    // how long the tree must hold still to count as converged
    std::string jsonPath, svgPath, logsDir;
    std::optional<WebEndpoint> web;  // the live page's address
    std::string selfExe;
};

// A running hostapd as the air sees it.
struct AccessPoint {
    int connFd = -1;
    pid_t pid = 0;
    std::string iface, ssid, passphrase;
    int channel = 0;
    bool wpa = true;
    int hidden = 0;
};

// A running wpa_supplicant.
struct Station {
    int connFd = -1;
    pid_t pid = 0;
    std::string iface = "wlan0", ctrl, ssid, psk;
    bool open = false;
    bool enabled = true;          // network 0 neither disabled nor removed
    int nextNetworkId = 1;
    int ap = -1;                  // node index of the access point associated with
    bool everAssociated = false;
    std::string state = "SCANNING";
};

struct NodeRuntime {
    pid_t pid = -1;               // init, -1 while powered off
    ino_t netns = 0;
    int nodeSocket = -1;
    int linkEvents = -1;                   // its interfaces' changes, as they happen
    std::map<std::string, int> taps;       // interface name -> descriptor
    std::map<std::string, bool> carrier;   // last carrier set per interface
    bool plugged = true;                   // Ethernet cable
    std::optional<AccessPoint> ap;
    std::optional<Station> sta;
    std::string userData;                  // beacon user data inserted through the driver
    std::vector<uint8_t> scanRequest;      // last "send_msg"
    bool monitor = false;
    int monitorChannel = 0;
};

// Inode of a process's network namespace, 0 when it is gone: tells which node a process is in.
ino_t NetnsInode(pid_t pid);

struct EventRecord {
    double t;
    std::string node, event;
};

// What the air sees of a node's loop passes: each link check (wpa_cli status) and each node
// announcement it broadcasts, in seconds since start.
struct Beats {
    std::vector<double> linkChecks, announcements;
};

class Air {
public:
    Air(WorldConfig world, RunOptions options);
    ~Air();
    int Run();  // exit code of "airbond-sim run"

private:
    struct Conn {
        std::string buffer;
        int node = -1;            // -1: a command from outside the nodes
        pid_t pid = 0;
        bool held = false;
    };

    bool SetUp();
    void TearDown();
    void Loop();

    // Nodes.
    bool PowerOn(int n);
    void PowerOff(int n, const char* why);
    void DropNode(int n);
    void OnChildExit(pid_t pid);
    std::vector<std::string> NodeEnv(int n) const;
    std::string LogPath(int n) const;  // the node's program output
    int NodeOfPeer(int fd, pid_t* pidOut = nullptr) const;
    bool PlugChip(int n);
    void UnplugChip(int n);
    void CloseTap(int n, const std::string& ifname);

    // Connections.
    void Accept(int listenFd);
    void OnConnReadable(int fd);
    void CloseConn(int fd);
    void Reply(int fd, const std::vector<std::string>& words, bool keep = false);
    void Handle(int fd, Conn& c, const std::vector<std::string>& req);
    void HandleNodeRequest(int fd, Conn& c, const std::vector<std::string>& req);
    void HandleControl(int fd, const std::vector<std::string>& req);
    std::string WpaCli(int n, const std::vector<std::string>& args, bool& ok);
    std::string ApplyEvent(const EventConfig& e, bool fromTimeline);

    // Radio.
    bool ApServing(int n) const;
    Cells ServingCells() const;
    bool CanAssociate(int sta, int ap) const;
    void RadioTick();
    // `associate` false only drops an association that no longer holds; picking a new access
    // point waits for the radio tick, as a supplicant's scan would.
    void UpdateStation(int n, bool associate = true);
    void OnLinkEvent(int n);
    void UpdateCarriers(int n);
    void ForwardFrame(int fromNode, const std::string& ifname, const uint8_t* frame, size_t len);
    void WriteTap(int n, const std::string& ifname, const uint8_t* frame, size_t len);
    // One scan by `n` of the cells up now, less the beacons it misses.
    std::vector<int> Scan(int n, int channel, const std::vector<Mac>& macs);

    // Driver.
    void ServeDriver(int listenFd);
    simdriver::Reply DriverRequest(int n, const simdriver::Request& req);
    simdriver::Reply ScanReply(int n);
    simdriver::Reply RssiReply(int n);
    simdriver::Reply BestChannelReply(int n, const simdriver::Request& req);

    // Report.
    NodeState StateOf(int n) const;
    std::vector<NodeView> Snapshot() const;
    RadioReach Reach() const;
    void RecordTreeChanges();
    void NoteAnnouncement(int n, const uint8_t* frame, size_t len);
    void OnTimer();
    void ReportTick();
    void WriteOutputs();
    double Now() const;

    // The live page.
    bool StartWeb();
    void PublishWeb();

    WorldConfig world_;  // as configured: positions and links change in radio_
    RunOptions opt_;
    KitSecrets secrets_;
    std::string worldId_, worldDir_, standinDir_, driverLib_, programDir_;
    std::vector<NodeRuntime> nodes_;
    std::map<int, Conn> conns_;
    std::map<int, std::pair<int, std::string>> tapOwner_;  // fd -> node, interface
    std::map<int, int> linkEventsOwner_;                   // fd -> node
    int epoll_ = -1, signalFd_ = -1, timerFd_ = -1, airListen_ = -1, driverListen_ = -1;
    uint64_t startMs_ = 0;
    double startWallClock_ = 0;  // UNIX seconds at t = 0: lines the record up with node logs
    uint64_t ticks_ = 0;
    size_t nextEvent_ = 0;
    bool stop_ = false;
    int exitCode_ = 0;
    std::vector<EventRecord> events_;
    uint64_t seed_ = 0;
    RadioModel radio_;
    TreeReport report_;
    std::vector<Beats> beats_;
    bool tty_ = false;
    std::unique_ptr<WebServer> web_;
};

}  // namespace airsim
