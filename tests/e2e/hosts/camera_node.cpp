// e2e_camera_node: a camera host program for end-to-end tests. It starts like the camera program
// (same installation settings, same callbacks), runs the camera loop on a thread, and serves
// library calls that a test writes, one per line ("SEQ VERB ARGS..."), into the command pipe
// /mnt/mtd/wfcfg/e2e.cmd; each answer is appended to /mnt/mtd/wfcfg/e2e.out as "SEQ TEXT".
// Pass phrases never appear in an answer: only a hash of them.
//
//   e2e_camera_node camera                       the camera host described above
//   e2e_camera_node broadcast PORT COUNT         sends the smart-link probe text COUNT times as a
//                                                 UDP broadcast (frames the camera's monitor counts)
#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppPrint.h"
#include "CameraSettings.h"
#include "Fingerprint.h"
#include "HostCallbacks.h"
#include "InstallSettings.h"
#include "support/MacText.h"
#include "airbond/airbond.h"

namespace {

constexpr const char* kCommandPipe = "/mnt/mtd/wfcfg/e2e.cmd";
constexpr const char* kAnswerFile = "/mnt/mtd/wfcfg/e2e.out";
// Broadcast sends this text without a terminating NUL, and CountFrame searches for it inside raw
// frames, so its length has to come from strlen of this constant and not from the received data.
constexpr const char* kFrameMarker = "E2E-SMARTLINK-PROBE";
constexpr int kMonitorBuffer = 1024;

// ---- callbacks that record what the library reports ----

std::mutex g_statusMutex;
// Append-only, so a count taken earlier stays valid as a start position: ChangeAp remembers the
// count and StatusesSince formats everything after it. The callback writes here while the command
// thread reads, hence the mutex around each access.
std::vector<int> g_statuses;

void RecordStatus(int status) {
    AppPrint("wifi status %d\n", status);
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_statuses.push_back(status);
}

// Atomics let the callback count while Frames reads without a lock. Frames loads the four values
// one after another, so under traffic they need not belong to the same instant.
std::atomic<int> g_frames{0}, g_framesNot1024{0}, g_markedFrames{0}, g_markedDirtyTail{0};

// True when every byte after the marked UDP datagram is zero: the buffer was cleared before the
// frame arrived.
bool TailIsClear(const char* buf, const char* marker) {
    // The marker points into the frame buffer and has no NUL behind it. With the 19-byte text
    // found at offset 42, the scan covers offsets 61 to 1023.
    const char* end = marker + std::strlen(kFrameMarker);
    for (const char* p = end; p < buf + kMonitorBuffer; ++p)
        if (*p != 0) return false;
    return true;
}

int CountFrame(char* buf, int len) {
    ++g_frames;
    // The search and the tail scan both read a full kMonitorBuffer bytes, so a frame of another
    // length is counted and left before either runs.
    if (len != kMonitorBuffer) {
        ++g_framesNot1024;
        return 0;
    }
    // memmem rather than strstr, because the headers in front of the text can contain zero bytes
    // that would end a string search early.
    const char* marker = static_cast<const char*>(memmem(buf, kMonitorBuffer, kFrameMarker, std::strlen(kFrameMarker)));
    if (marker) {
        ++g_markedFrames;
        if (!TailIsClear(buf, marker)) ++g_markedDirtyTail;
    }
    return 0;
}

// ---- the camera loop thread ----

std::thread g_loop;

// Blocks until the loop body returns, so the loop must have been told to end first. The joinable
// check covers the time before the first start and a second stop in a row, where join would throw.
void JoinLoop() {
    if (g_loop.joinable()) g_loop.join();
}

// Assigning to a std::thread that is still joinable terminates the program, so the previous thread
// is joined first. Starting a loop while another still runs therefore holds the caller until that
// one ends.
void RunLoop(void (*body)()) {
    JoinLoop();
    g_loop = std::thread(body);
}

// ---- answers ----

using libzet::MacText;

// Needs all six hexadecimal fields; on failure mac is left untouched. The values go through
// unsigned ints because that is what %x stores.
bool ParseMac(const std::string& text, uint8_t* mac) {
    unsigned v[6];
    if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
    return true;
}

// Commands are split at white space, so an empty argument cannot be written directly; "-" stands
// for it.
std::string ArgOrEmpty(const std::string& arg) { return arg == "-" ? std::string() : arg; }

// With statuses 5, 1, 3, 4 recorded and from = 2 the result is "3,4"; with from = 4 it is "none",
// so the answer never ends in an empty field.
std::string StatusesSince(size_t from) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    std::string out;
    for (size_t i = from; i < g_statuses.size(); ++i) out += (out.empty() ? "" : ",") + std::to_string(g_statuses[i]);
    return out.empty() ? "none" : out;
}

size_t StatusCount() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_statuses.size();
}

// Seen as on a device, not through the library: a running access point is hostapd's monitor
// interface ("mon.<interface>") up.
bool InterfaceUp(const std::string& name) {
    // The kernel writes the flags as hexadecimal text such as 0x1003, where the lowest bit is
    // IFF_UP; 0x1002 would be down. A missing interface fails the read and counts as down.
    std::ifstream flags("/sys/class/net/" + name + "/flags");
    unsigned long value = 0;
    return static_cast<bool>(flags >> std::hex >> value) && (value & IFF_UP);
}

const char* ApState() {
    DIR* dir = opendir("/sys/class/net");
    if (!dir) return "down";
    bool up = false;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("mon.", 0) == 0 && InterfaceUp(name)) up = true;
    }
    closedir(dir);
    return up ? "up" : "down";
}

using Args = std::vector<std::string>;
using Handler = std::function<std::string(const Args&)>;

std::string JoinRouter(const Args& a) {  // sta SSID BSSID|- PASS|-
    // Zeroed first and copied with one byte to spare, so the strings stay terminated and longer
    // arguments are cut. A "-" for the BSSID leaves it all zero.
    RouterCfg router{};
    std::strncpy(router.ssid, ArgOrEmpty(a.at(0)).c_str(), sizeof router.ssid - 1);
    if (a.at(1) != "-" && !ParseMac(a.at(1), router.bssid)) return "bad bssid";
    std::strncpy(router.passwd, ArgOrEmpty(a.at(2)).c_str(), sizeof router.passwd - 1);
    int result = UpdateStaConfig(&router);
    std::string ap = ApState();  // read at once: the loop may restart the access point later
    return std::to_string(result) + " ap=" + ap;
}

std::string ParentInfo(const Args&) {
    StaLinkInfo info{};
    WifiGetStaLinkInfo(&info);
    // One byte longer than the field, so the name is terminated even when it fills the field
    // completely.
    char ssid[sizeof info.ssid + 1] = {};
    std::memcpy(ssid, info.ssid, sizeof info.ssid);
    return "mode=" + std::to_string(info.mode) + " mac=" + MacText(info.mac) + " ssid=" + ssid +
           " passwd=" + kit::Fingerprint(info.passwd, sizeof info.passwd);
}

std::string ChangeAp(const Args& a, const std::string& passphrase) {  // ap SSID CHANNEL HT40
    ApInfo ap{};
    std::strncpy(ap.ssid, a.at(0).c_str(), sizeof ap.ssid - 1);
    // Text that is not a number makes stoi throw, which Answer turns into "bad arguments" before
    // the library is called.
    ap.channel = std::stoi(a.at(1));
    std::strncpy(ap.passwd, passphrase.c_str(), sizeof ap.passwd - 1);
    ap.ht40 = static_cast<uint8_t>(std::stoi(a.at(2)));
    // Taken before the call, so the answer lists the statuses reported while UpdateApConfig ran;
    // those arriving after the answer is built are not in it.
    size_t before = StatusCount();
    int result = UpdateApConfig(&ap);
    return std::to_string(result) + " statuses=" + StatusesSince(before);
}

std::string Rssi(const Args&) {
    RssiReport report{};
    int result = GetWifiRssi(&report);
    std::string out = std::to_string(result) + " ap=" + std::to_string(report.ap_rssi);
    for (const auto& s : report.sta) {
        static const uint8_t kNone[6] = {};
        if (std::memcmp(s.mac, kNone, 6) != 0) out += " " + MacText(s.mac) + "=" + std::to_string(s.rssi);
    }
    return out;
}

std::string IpOf(const Args& a) {
    char text[16] = {};
    int result = AirbondGetIPaddr(a.at(0).c_str(), text);
    return std::to_string(result) + " " + (result == 0 ? text : "-");
}

std::string MacOf(const Args& a) {
    uint8_t mac[6] = {};
    int result = AirbondGetMACaddr(mac, a.at(0).c_str());
    return std::to_string(result) + " " + MacText(mac);
}

std::string Frames(const Args&) {
    return "count=" + std::to_string(g_frames) + " not1024=" + std::to_string(g_framesNot1024) +
           " marked=" + std::to_string(g_markedFrames) + " dirtytail=" + std::to_string(g_markedDirtyTail);
}

// Maps each verb to a handler that gets the words after it. Handlers read arguments with at(), so
// a missing one throws instead of reading past the end, and each returns a single line because the
// answer file is read by line. The "ap" handler holds its own copy of the settings.
std::map<std::string, Handler> Handlers(const InstallSettings& settings) {
    return {
        {"level", [](const Args&) { return std::to_string(GetWifiLevel()); }},
        {"linkstatus", [](const Args&) { return std::to_string(GetLinkStatus()); }},
        {"rssi", Rssi},
        {"ip", IpOf},
        {"mac", MacOf},
        {"setip", [](const Args& a) { return std::to_string(AirbondSetNetStaticIp(a.at(0).c_str(), a.at(1).c_str())); }},
        {"bridge", [](const Args& a) { return std::to_string(WifiCheckBridgeInterface(a.at(0).c_str())); }},
        {"sta", JoinRouter},
        {"stainfo", ParentInfo},
        {"ap", [settings](const Args& a) { return ChangeAp(a, settings.apPassphrase); }},
        {"apstate", [](const Args&) { return std::string(ApState()); }},
        {"frames", Frames},
        {"loop-stop",
         [](const Args&) {
             // Cancel comes before the join, which would otherwise wait on a running loop. Once
             // "ok" is written the loop thread has ended.
             AirbondCancel();
             JoinLoop();
             return std::string("ok");
         }},
        {"loop-start",
         [](const Args&) {
             // "ok" means only that the thread was started, not that the camera is attached.
             RunLoop(AirbondIPCLoop);
             return std::string("ok");
         }},
        {"smartlink-start",
         [](const Args&) {
             WifiSmartLinkStart();  // cancels the camera loop
             JoinLoop();
             return std::string("ok");
         }},
        {"smartlink-stop",
         [](const Args&) {
             // Called directly, this would keep the command thread inside the camera loop and no
             // further command would be served.
             RunLoop(WifiSmartLnkStop);  // it runs the camera loop on its thread
             return std::string("ok");
         }},
    };
}

// An empty command looks up "" and gets "unknown". Exceptions stop here, so a malformed command
// costs one answer and not the whole program.
std::string Answer(const std::map<std::string, Handler>& handlers, const Args& words) {
    auto it = handlers.find(words.empty() ? "" : words[0]);
    if (it == handlers.end()) return "unknown";
    try {
        return it->second(Args(words.begin() + 1, words.end()));
    } catch (const std::exception&) {
        return "bad arguments";
    }
}

void ServeCommands(const InstallSettings& settings) {
    std::ofstream(kAnswerFile, std::ios::trunc);  // answers of an earlier boot are stale
    // mkfifo fails if the name exists, and a pipe from an earlier run would still be there.
    unlink(kCommandPipe);
    if (mkfifo(kCommandPipe, 0600) != 0) {
        perror("e2e command pipe");
        return;
    }
    auto handlers = Handlers(settings);
    // Opened for reading and writing, so the pipe never reports an end between two writers.
    std::fstream pipe(kCommandPipe, std::ios::in | std::ios::out);
    std::string line;
    // Commands run strictly one at a time on this thread, so a slow library call delays those
    // behind it. The sequence word is echoed unchanged to match answers to commands.
    while (std::getline(pipe, line)) {
        std::istringstream in(line);
        std::string seq, word;
        Args words;
        in >> seq;
        while (in >> word) words.push_back(word);
        std::string answer = Answer(handlers, words);
        // Opened and closed for each answer, so the line is flushed to the file before the next
        // command is read.
        std::ofstream(kAnswerFile, std::ios::app) << seq << " " << answer << "\n";
    }
}

int RunCamera() {
    InstallSettings settings;
    AirbondCfg cfg;
    std::string error;
    if (!LoadCameraRecord(settings, cfg, error)) {
        fprintf(stderr, "e2e_camera_node: installation settings unusable: %s\n", error.c_str());
        return kExitBadInstallSettings;
    }
    // The callbacks have to be in the record before AirbondInit receives it.
    cfg.WifiStatusCb = RecordStatus;
    cfg.MonitorPacketCb = CountFrame;
    if (AirbondInit(&cfg) != 0) {
        fprintf(stderr, "e2e_camera_node: link library initialisation failed\n");
        return 1;
    }
    AirbondStart();
    pthread_t receiver;
    if (pthread_create(&receiver, nullptr, Monitor_package_recv, nullptr) == 0) pthread_detach(receiver);
    RunLoop(AirbondIPCLoop);
    AppPrint("e2e_camera_node ready\n");
    ServeCommands(settings);
    // Reached when ServeCommands returns, for example because the pipe could not be made. The loop
    // thread may still be running then, and a normal exit would destroy the joinable g_loop and
    // terminate; _exit skips destructors.
    _exit(0);
}

int Broadcast(int port, int count) {
    const std::string text = kFrameMarker;
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    // Without SO_BROADCAST the kernel refuses to send to the broadcast address.
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        if (sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) ++sent;
        // Spaces the datagrams a tenth of a second apart, so a COUNT of 20 takes about two
        // seconds.
        usleep(100 * 1000);
    }
    close(sock);
    printf("sent %d of %d\n", sent, count);
    return sent == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // argc includes the program name, so camera allows no further argument and broadcast needs
    // exactly two; anything else prints the usage and exits with 64.
    if (mode == "camera" && argc == 2) return RunCamera();
    if (mode == "broadcast" && argc == 4) return Broadcast(std::atoi(argv[2]), std::atoi(argv[3]));
    fprintf(stderr, "usage: e2e_camera_node camera | broadcast PORT COUNT\n");
    return 64;
}
