// The radio: association, carriers, frame forwarding, and the simulated chip driver's commands.
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Air.h"
#include "DriverWire.h"
#include "PrivTable.h"
#include "Tap.h"
#include "platform/quorl_types.h"

namespace airsim {

namespace {

constexpr size_t kUserDataMax = 256;
constexpr uint8_t kNoiseFloor = 0xA1;  // -95 dBm as the driver's unsigned byte

// Copies the value's bytes in host order. The caller must already have sized data to at least
// offset + sizeof value, because nothing here grows or checks the buffer.
template <typename T>
void Put(std::vector<uint8_t>& data, size_t offset, const T& value) {
    std::memcpy(data.data() + offset, &value, sizeof value);
}

// The first threshold met wins, so the tests must stay in descending order: -58 fails -50, passes
// -60 and gives 150.
int TpRate(double rssi) {
    if (rssi >= -50) return 300;
    if (rssi >= -60) return 150;
    if (rssi >= -67) return 65;
    if (rssi >= -72) return 26;
    return 6;
}

}  // namespace

bool Air::ApServing(int n) const {
    const NodeRuntime& node = nodes_[n];
    // The order matters: the later tests and the flag query need an access point whose tap exists.
    if (node.pid <= 0 || !node.ap || !node.taps.count(node.ap->iface)) return false;
    int flags = InterfaceFlags(node.nodeSocket, node.ap->iface);
    // A failed query is negative, and a negative number such as -1 has the IFF_UP bit set too, so
    // the sign is tested first.
    return flags >= 0 && (flags & IFF_UP);
}

bool Air::CanAssociate(int n, int j) const {
    // ApServing(j) also establishes that node j has an access point, which the dereference below
    // relies on.
    if (n == j || !ApServing(j) || !nodes_[n].sta) return false;
    const Station& sta = *nodes_[n].sta;
    const AccessPoint& ap = *nodes_[j].ap;
    if (sta.ssid != ap.ssid) return false;
    // An open station matches only an open access point; a station with a key needs a WPA one with
    // the same passphrase.
    bool credentials = ap.wpa ? (!sta.open && sta.psk == ap.passphrase) : sta.open;
    return credentials && radio_.InReach(n, j);
}

// Brings one station's association and state text in line with its interface, settings and radio
// reach. With associate false it can only drop an association, not gain one.
void Air::UpdateStation(int n, bool associate) {
    NodeRuntime& node = nodes_[n];
    if (!node.sta) return;
    Station& sta = *node.sta;
    // A missing tap gives -1, so it takes the same path as an interface whose flags can't be read.
    int flags = node.taps.count(sta.iface) ? InterfaceFlags(node.nodeSocket, sta.iface) : -1;
    if (flags < 0 || !(flags & IFF_UP) || node.monitor) {
        sta.ap = -1;
        sta.state = "INTERFACE_DISABLED";
    } else if (!sta.enabled) {
        sta.ap = -1;
        sta.state = "INACTIVE";
    } else {
        // An association is kept for as long as it remains possible. The search below runs only
        // for a station without one, so a stronger access point appearing later does not make it
        // roam.
        if (sta.ap >= 0 && !CanAssociate(n, sta.ap)) sta.ap = -1;
        if (sta.ap < 0 && associate) {
            // Several matching access points (a repeated network): the strongest wins.
            for (size_t k = 0; k < nodes_.size(); ++k) {
                int kk = static_cast<int>(k);
                // The comparison is strict, so on equal signal the lower node index stays. With
                // matches at -70 on node 1 and -60 on node 3, node 1 is taken first and then
                // replaced by 3.
                if (CanAssociate(n, kk) && (sta.ap < 0 || radio_.Rssi(n, kk) > radio_.Rssi(n, sta.ap))) sta.ap = kk;
            }
            if (sta.ap >= 0) sta.everAssociated = true;
        }
        // everAssociated separates a station that lost its network from one that has not found it
        // yet.
        sta.state = sta.ap >= 0 ? "COMPLETED" : (sta.everAssociated ? "DISCONNECTED" : "SCANNING");
    }
    // The station's carrier depends on sta.ap, so this must follow the decision above.
    UpdateCarriers(n);
}

void Air::RadioTick() {
    for (size_t n = 0; n < nodes_.size(); ++n) UpdateStation(static_cast<int>(n));
    RecordTreeChanges();
}

void Air::OnLinkEvent(int n) {
    // A device loses its association the moment its interface goes down, and an access point its
    // stations, however soon the interface comes back; the radio tick, not this, associates anew.
    NodeRuntime& node = nodes_[n];
    // The association is cleared even if the interface is up again by now; CanAssociate alone
    // would then see nothing wrong and keep it.
    for (const std::string& ifname : InterfacesThatWentDown(node.linkEvents)) {
        if (node.sta && node.sta->iface == ifname) node.sta->ap = -1;
        if (!node.ap || node.ap->iface != ifname) continue;
        for (auto& other : nodes_) {
            if (other.sta && other.sta->ap == n) other.sta->ap = -1;
        }
    }
    // Passing false refreshes states and carriers of all nodes without letting a station rejoin
    // here.
    for (size_t m = 0; m < nodes_.size(); ++m) UpdateStation(static_cast<int>(m), false);
    RecordTreeChanges();
}

// Works out the carrier for each tap and calls SetCarrier only when it differs from the remembered
// value, or when none is remembered yet.
void Air::UpdateCarriers(int n) {
    NodeRuntime& node = nodes_[n];
    for (auto& [name, fd] : node.taps) {
        bool on;
        if (name == "eth0") {
            on = !world_.nodes[n].segment.empty() && node.plugged;
        } else {
            // An access point's interface has carrier as soon as the access point exists, a
            // station's only while associated, and wlan0 also in monitor mode.
            on = (node.ap && node.ap->iface == name) || (node.sta && node.sta->iface == name && node.sta->ap >= 0) ||
                 (name == "wlan0" && node.monitor);
        }
        auto it = node.carrier.find(name);
        if (it == node.carrier.end() || it->second != on) {
            SetCarrier(fd, on);
            node.carrier[name] = on;
        }
    }
}

void Air::WriteTap(int n, const std::string& ifname, const uint8_t* frame, size_t len) {
    auto it = nodes_[n].taps.find(ifname);
    if (it == nodes_[n].taps.end()) return;
    // A full or downed interface drops the frame, as a radio would.
    if (write(it->second, frame, len) < 0) return;
}

// Delivers a frame that node n sent on ifname. It first gathers the receiving interfaces from the
// wireless cell or the cable segment, then writes the same bytes to each. Destination addresses
// are not looked at, so the receivers must filter for themselves.
void Air::ForwardFrame(int n, const std::string& ifname, const uint8_t* frame, size_t len) {
    NodeRuntime& node = nodes_[n];
    NoteAnnouncement(n, frame, len);
    std::vector<std::pair<int, std::string>> targets;
    int bss = -1;  // the access point whose cell carries the frame
    if (node.ap && node.ap->iface == ifname && ApServing(n)) {
        bss = n;
    } else if (node.sta && node.sta->iface == ifname && node.sta->ap >= 0) {
        bss = node.sta->ap;
    }
    if (bss >= 0) {
        // A station's frame reaches its access point and the cell's other stations: with stations
        // 2 and 3 on access point 0, a frame from 2 goes to 0 and 3.
        if (bss != n) targets.push_back({bss, nodes_[bss].ap->iface});
        for (size_t m = 0; m < nodes_.size(); ++m) {
            const NodeRuntime& other = nodes_[m];
            if (static_cast<int>(m) == n) continue;
            if (other.sta && other.sta->ap == bss) {
                targets.push_back({static_cast<int>(m), other.sta->iface});
            } else if (other.monitor && other.monitorChannel == nodes_[bss].ap->channel &&
                       radio_.InReach(n, static_cast<int>(m))) {
                targets.push_back({static_cast<int>(m), "wlan0"});
            }
        }
    }
    const std::string& segment = world_.nodes[n].segment;
    // Sender and receiver must both be plugged in; an empty segment name means no cable, not a
    // segment shared by the nodes without one.
    if (ifname == "eth0" && !segment.empty() && node.plugged) {
        for (size_t m = 0; m < nodes_.size(); ++m) {
            if (static_cast<int>(m) != n && world_.nodes[m].segment == segment && nodes_[m].plugged) {
                targets.push_back({static_cast<int>(m), "eth0"});
            }
        }
    }
    for (const auto& [m, target] : targets) WriteTap(m, target, frame, len);
}

// The result is indexed by node; entries of nodes that serve no cell keep their default value.
Cells Air::ServingCells() const {
    Cells cells(nodes_.size());
    for (size_t j = 0; j < nodes_.size(); ++j) {
        if (ApServing(static_cast<int>(j))) cells[j] = nodes_[j].ap->channel;
    }
    return cells;
}

std::vector<int> Air::Scan(int n, int channel, const std::vector<Mac>& macs) {
    return radio_.Scan(n, channel, macs, ServingCells());
}

// Accepts and answers connections one after another until accept4 fails. A peer that belongs to no
// node is closed without an answer.
void Air::ServeDriver(int listenFd) {
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        int n = NodeOfPeer(fd);
        if (n >= 0) {
            // The interceptor writes its request right after connecting; never hang the air.
            timeval tv{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            simdriver::ServeConnection(fd, [&](const simdriver::Request& req) { return DriverRequest(n, req); });
        }
        close(fd);
    }
}

// Answers one driver command for node n. The interface is checked before the command: a name other
// than the two known ones gets EOPNOTSUPP, a known one without a tap gets ENODEV.
simdriver::Reply Air::DriverRequest(int n, const simdriver::Request& req) {
    using simdriver::Reply;
    NodeRuntime& node = nodes_[n];
    std::string ifname = req.Ifname();
    if (ifname != "wlan0" && ifname != "p2p0") return Reply::Refuse(EOPNOTSUPP);
    if (!node.taps.count(ifname)) return Reply::Refuse(ENODEV);
    const uint32_t cmd = req.header.cmd;
    if (cmd == SIOCGIWPRIV) return simdriver::AnswerPrivTable(req, simdriver::kPrivTable, simdriver::kPrivTableSize);
    Reply r;
    auto int32Reply = [&](int32_t value) {
        r.data.assign(sizeof value, 0);
        Put(r.data, 0, value);
        // The length counts integers here, not bytes: one value, though data holds four bytes.
        r.length = 1;
        return r;
    };
    switch (cmd) {
        case simdriver::kIoctlInsertData: {
            const auto& d = req.setData;
            // The text ends at the first zero byte, or at the end of the data if there is none,
            // and is then cut to kUserDataMax.
            size_t len = std::find(d.begin(), d.end(), 0) - d.begin();
            node.userData.assign(d.begin(), d.begin() + static_cast<long>(std::min(len, kUserDataMax)));
            RecordTreeChanges();
            return r;
        }
        // A scan takes two commands: this one stores the request, and kIoctlRecvMsg runs it
        // through ScanReply. The stored request stays, so a repeated receive scans again.
        case simdriver::kIoctlSendMsg: node.scanRequest = req.setData; return r;
        case simdriver::kIoctlRecvMsg: return ScanReply(n);
        case simdriver::kIoctlGetState: return int32Reply(node.sta && node.sta->ap >= 0 ? 1 : 0);
        case simdriver::kIoctlGetTpRate:
            return int32Reply(node.sta && node.sta->ap >= 0 ? TpRate(radio_.Rssi(n, node.sta->ap)) : 0);
        case simdriver::kIoctlBestChScan: return BestChannelReply(n, req);
        case simdriver::kIoctlCommon: {
            std::string text(req.setData.begin(), std::find(req.setData.begin(), req.setData.end(), 0));
            // Only the first eight characters are compared, so a longer text beginning with
            // get_rssi matches too; other texts get an empty success.
            return text.compare(0, 8, "get_rssi") == 0 ? RssiReply(n) : r;
        }
        case simdriver::kIoctlFwcmd:
        case simdriver::kIoctlSubRef:
        case simdriver::kIoctlSubInline: return r;
        default: return Reply::Refuse(EOPNOTSUPP);
    }
}

// Runs the stored scan request and fills a reply of fixed size. Records beyond the number found
// stay zero, and the length is given in 32-bit units.
simdriver::Reply Air::ScanReply(int n) {
    const std::vector<uint8_t>& q = nodes_[n].scanRequest;
    simdriver::Reply r;
    r.data.assign(quorl::kDriverScanRecords * quorl::kScanRecordSize, 0);
    r.length = static_cast<uint32_t>(r.data.size() / sizeof(int32_t));
    // A request too short to hold even one MAC, including one not sent yet, gets the zeroed
    // records.
    if (q.size() < offsetof(ScanRequest, macs) + 6) return r;
    // The channel is little-endian: bytes 6 and 0 give 6.
    int channel = q[34] | (q[35] << 8);
    std::vector<Mac> macs;
    for (size_t e = 0; e < 14; ++e) {
        size_t at = offsetof(ScanRequest, macs) + e * 6;
        if (at + 6 > q.size()) break;
        Mac mac;
        std::memcpy(mac.data(), &q[at], 6);
        // The list has at most 14 addresses and ends early at an all-zero one or where the request
        // is cut off.
        if (mac == Mac{}) break;
        macs.push_back(mac);
    }
    auto found = Scan(n, channel, macs);
    for (size_t i = 0; i < found.size() && i < quorl::kDriverScanRecords; ++i) {
        int j = found[i];
        const AccessPoint& ap = *nodes_[j].ap;
        _Wifi_Recv_Info rec{};
        if (!ap.hidden) std::memcpy(rec.ssid, ap.ssid.data(), std::min(ap.ssid.size(), sizeof rec.ssid));
        rec.channel = static_cast<uint8_t>(ap.channel);
        rec.rssi = static_cast<int32_t>(radio_.Rssi(n, j));
        // Quality is the signal shifted by 100 and clamped: -65 gives 35, and -120 gives 0.
        rec.qual = std::clamp(rec.rssi + 100, 0, 100);
        rec.noise = kNoiseFloor;
        std::memcpy(rec.bssid, world_.nodes[j].mac.data(), 6);
        const std::string& data = nodes_[j].userData;
        // Copying one byte less than the field holds leaves a final zero in the cleared record.
        std::memcpy(rec.data, data.data(), std::min(data.size(), sizeof rec.data - 1));
        std::memcpy(r.data.data() + i * sizeof rec, &rec, sizeof rec);
    }
    return r;
}

// The reply holds the signal of the node's own access point at byte 4, then 12-byte entries from
// byte 8 for the stations associated with this node: signal first, MAC at +4. The second entry
// thus starts at 20. Unlike the scan reply, the length is in bytes.
simdriver::Reply Air::RssiReply(int n) {
    simdriver::Reply r;
    r.data.assign(quorl::kRssiReplyBytes, 0);
    r.length = static_cast<uint32_t>(r.data.size());
    const NodeRuntime& node = nodes_[n];
    if (node.sta && node.sta->ap >= 0) Put(r.data, 4, static_cast<int32_t>(radio_.Rssi(n, node.sta->ap)));
    size_t entry = 0;
    for (size_t m = 0; m < nodes_.size() && entry < 14; ++m) {
        if (!nodes_[m].sta || nodes_[m].sta->ap != n) continue;
        size_t at = 8 + entry * 12;
        Put(r.data, at, static_cast<int32_t>(radio_.Rssi(n, static_cast<int>(m))));
        std::memcpy(r.data.data() + at + 4, world_.nodes[m].mac.data(), 6);
        ++entry;
    }
    return r;
}

// Picks the channel with the fewest other serving access points in reach, within the range in the
// request's first two bytes. The request is echoed back with the answer written into it.
simdriver::Reply Air::BestChannelReply(int n, const simdriver::Request& req) {
    simdriver::Reply r;
    r.data = req.setData;
    r.data.resize(sizeof(BestChannelRequest), 0);
    r.length = static_cast<uint32_t>(r.data.size());
    int first = r.data[0], last = r.data[1], best = 0, bestLoad = 0;
    // A first channel of 0 skips the loop, as does a last below the first; best then stays 0.
    for (int ch = std::max(first, 1); first > 0 && ch <= last; ++ch) {
        int load = 0;
        for (size_t j = 0; j < nodes_.size(); ++j) {
            int jj = static_cast<int>(j);
            if (jj != n && ApServing(jj) && nodes_[j].ap->channel == ch && radio_.InReach(n, jj)) ++load;
        }
        // Equal loads keep the lower channel: loads of 2, 0 and 0 on channels 1 to 3 give channel
        // 2.
        if (best == 0 || load < bestLoad) {
            best = ch;
            bestLoad = load;
        }
    }
    r.data[quorl::kBestChannelReplyOffset] = static_cast<uint8_t>(best);
    return r;
}

}  // namespace airsim
