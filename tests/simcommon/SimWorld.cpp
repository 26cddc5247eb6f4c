/*
 * Runs a simulator world as a child process and drives it from outside through its command line,
 * the files in its directory, and sockets opened in a node's network namespace. The constructor
 * forks, execs and waits for the log to say "running"; the id it builds from the world's name and
 * the child's pid then keys the later commands and paths. Exec passes through Command to
 * RunCapture, and NodePid through Status, so looking up a pid costs a process as well. The free
 * functions combine these to start the wireless daemons and to query the driver socket.
 */
#include "SimWorld.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "DriverWire.h"
#include "NodeSandbox.h"
#include "PrivTable.h"

namespace simtest {

std::string SimBinary() { return AIRBOND_SIM_BIN; }

bool WaitFor(const std::function<bool()>& done, int ms, int everyMs) {
    // everyMs must be above zero, or `waited` never advances and only a true `done` ends the loop.
    for (int waited = 0; waited <= ms; waited += everyMs) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    // Something that came about during the last sleep still counts.
    return done();
}

int RunCapture(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    // -1 stands both for a pipe that could not be opened, when `out` is left untouched, and for a
    // shell ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string Quote(const std::string& text) {
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

SimWorld::SimWorld(const std::string& worldJson, int timeoutSeconds)
    : SimWorld(worldJson, SimBinary(), timeoutSeconds) {}

SimWorld::SimWorld(const std::string& worldJson, const std::string& simBinary, int timeoutSeconds)
    : binary_(simBinary) {
    std::string worldPath = tmp_.Path("world.json");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child reads it.
    std::ofstream(worldPath) << worldJson;
    std::string name = nlohmann::json::parse(worldJson).value("name", "world");
    std::string log = tmp_.Path("run.log");
    runPid_ = fork();
    if (runPid_ == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Both descriptors share one file offset, so the two outputs follow each other in the log
        // instead of overwriting.
        dup2(fd, 1);
        dup2(fd, 2);
        // A safety net: a forgotten world ends by itself.
        const std::string timeout = std::to_string(timeoutSeconds);
        execl(binary_.c_str(), "airbond-sim", "run", worldPath.c_str(), "--timeout", timeout.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if exec failed; _exit skips the exit handlers and buffered output the child
        // copied from the test process.
        _exit(127);
    }
    // exec keeps the pid, so the forked pid is the simulator's own: name "lab" and pid 4242 give
    // "lab-4242".
    id_ = name + "-" + std::to_string(runPid_);
    // A world that fails to start throws nothing here: after the deadline ready_ stays false, and
    // running() tells the caller.
    ready_ = WaitFor([&] { return Output().find("running") != std::string::npos; }, kSettleMs);
}

// Waits for the simulator to end before tmp_ is destroyed, so its world file and log outlive it.
SimWorld::~SimWorld() { Stop(); }

int SimWorld::Stop(int signal) {
    // Makes a second Stop harmless: kill with pid -1 would signal every process the caller may
    // signal.
    if (runPid_ <= 0) return -1;
    kill(runPid_, signal);
    int status = 0;
    waitpid(runPid_, &status, 0);
    runPid_ = -1;
    // A death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SimWorld::Output() const { return ReadFile(tmp_.Path("run.log")); }

std::string SimWorld::NodeFile(const std::string& node, const std::string& name) const {
    return ReadFile(Dir() + "/nodes/" + node + "/" + name);
}

bool SimWorld::NodeFileExists(const std::string& node, const std::string& name) const {
    return access((Dir() + "/nodes/" + node + "/" + name).c_str(), F_OK) == 0;
}

std::string SimWorld::NodeLog(const std::string& node) const { return ReadFile(LogPath(node)); }

int SimWorld::NodeSocket(const std::string& node, int type) const {
    // A socket belongs to the namespace it was created in, so the caller can go on using it after
    // the guard is gone.
    airsim::NetnsGuard in(NodePid(node));
    return in.ok() ? socket(AF_INET, type | SOCK_CLOEXEC, 0) : -1;
}

int SimWorld::Command(const std::vector<std::string>& args, std::string* out) const {
    std::string cmd = SimBinary();
    for (size_t i = 0; i < args.size(); ++i) {
        cmd += " " + Quote(args[i]);
        // The option has to follow the subcommand and precede any "--", or exec would take it as
        // part of the node's command: 'exec' --world 'lab-4242' 'a' '--' 'sh' '-c' 'ls'.
        if (i == 0) cmd += " --world " + Quote(id_);
    }
    return RunCapture(cmd + " 2>&1", out);
}

int SimWorld::Exec(const std::string& node, const std::string& shell, std::string* out) const {
    return Command({"exec", node, "--", "sh", "-c", shell}, out);
}

int SimWorld::StartProgram(const std::string& node, const std::string& commandLine) const {
    // The & puts the whole line in the background, cd included, so the exit code does not tell
    // whether the program started. The log is opened by the shell in the node, so its path must be
    // visible there too.
    return Exec(node, "cd /mnt/mtd/wfcfg && setsid " + commandLine + " >>" + Quote(LogPath(node)) + " 2>&1 </dev/null &");
}

nlohmann::json SimWorld::Status() const {
    std::string out;
    // An empty object lets NodePid find no nodes and return -1; output that is not JSON gives a
    // discarded value instead of an exception.
    if (Command({"status", "--json"}, &out) != 0) return nlohmann::json::object();
    return nlohmann::json::parse(out, nullptr, false);
}

pid_t SimWorld::NodePid(const std::string& node) const {
    for (const auto& n : Status().value("nodes", nlohmann::json::array())) {
        if (n["name"] == node) return n["pid"].get<pid_t>();
    }
    return -1;
}

void StartAccessPoint(const SimWorld& w, const std::string& node) {
    // The && chain stops at the first failure, so hostapd starts only with the module loaded and
    // the interface line rewritten. The exit code is dropped; callers have to look for the effect.
    w.Exec(node,
           "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko && sed -i 's/^interface=.*/interface=wlan0/' "
           "/mnt/mtd/wfcfg/hostapd.conf && hostapd  /mnt/mtd/wfcfg/hostapd.conf -B -ddddd");
}

void StartStation(const SimWorld& w, const std::string& node, const std::string& apNode) {
    // The station learns the network the way an installer would: from the access point's file.
    std::string apConf = w.Dir() + "/nodes/" + apNode + "/hostapd.conf";
    std::string staConf = w.Dir() + "/nodes/" + node + "/wpa_supplicant.conf";
    std::ifstream in(apConf);
    std::string line, ssid, pass;
    while (std::getline(in, line)) {
        // Only a match at the start of the line counts, so "#ssid=" is passed over; 5 and 15 are
        // the lengths of the two keys.
        if (line.rfind("ssid=", 0) == 0) ssid = line.substr(5);
        if (line.rfind("wpa_passphrase=", 0) == 0) pass = line.substr(15);
    }
    // The ctrl_interface path must stay the one WpaState hands to wpa_cli.
    std::ofstream(staConf) << "ctrl_interface=/tmp/wpa_supplicant\nnetwork={\nssid=\"" << ssid << "\"\npsk=\"" << pass
                           << "\"\n#key_mgmt=NONE\n}\n";
    // With ; instead of &&, the supplicant is started even if insmod fails, as it does for a
    // module already loaded.
    w.Exec(node,
           "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko; "
           "wpa_supplicant -Dnl80211 -i wlan0 -c  /mnt/mtd/wfcfg/wpa_supplicant.conf -i wlan0 -bbr0 -dddd -B");
}

std::string WpaState(const SimWorld& w, const std::string& node) {
    std::string out;
    w.Exec(node, "wpa_cli -p /tmp/wpa_supplicant -i wlan0 status | grep wpa_state", &out);
    return out;
}

bool DriverRequest(const SimWorld& w, pid_t node, uint32_t cmd, const std::vector<uint8_t>& set,
                   std::vector<uint8_t>& get) {
    simdriver::RequestHeader req{};
    simdriver::InitRequest(&req, "wlan0");
    req.cmd = cmd;
    req.setBytes = static_cast<uint32_t>(set.size());
    // `get` is never resized: its size on entry is the room offered to the driver.
    req.getCapacity = static_cast<uint32_t>(get.size());
    simdriver::ReplyHeader reply{};
    airsim::NetnsGuard in(node);
    return in.ok() && simdriver::Exchange((w.Dir() + "/driver.sock").c_str(), req, set.data(), &reply, get.data()) == 0 &&
           reply.status == 0;
}

std::optional<std::vector<_Wifi_Recv_Info>> DriverScan(const SimWorld& w, const std::string& node, uint16_t channel,
                                                       const std::vector<std::array<uint8_t, 6>>& macs) {
    ScanRequest r{};
    r.kind = 1;
    r.channel = channel;
    // `macs` must not hold more entries than r.macs has rows.
    for (size_t i = 0; i < macs.size(); ++i) std::memcpy(r.macs[i], macs[i].data(), 6);
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    const std::vector<uint8_t> request(p, p + quorl::kScanRequestSentBytes);
    std::vector<uint8_t> none, got(quorl::kDriverScanRecords * quorl::kScanRecordSize);
    const pid_t pid = w.NodePid(node);
    // The request goes out first and the results are fetched by a second call, which is skipped if
    // the first fails.
    if (!DriverRequest(w, pid, simdriver::kIoctlSendMsg, request, none) ||
        !DriverRequest(w, pid, simdriver::kIoctlRecvMsg, none, got))
        return std::nullopt;
    std::vector<_Wifi_Recv_Info> records;
    for (size_t i = 0; i < quorl::kDriverScanRecords; ++i) {
        _Wifi_Recv_Info rec;
        std::memcpy(&rec, got.data() + i * sizeof rec, sizeof rec);
        // `got` starts zeroed, so a slot the driver left unfilled has rssi 0 and is dropped.
        if (rec.rssi != 0) records.push_back(rec);
    }
    return records;
}

int BroadcastReceiver(const SimWorld& w, const std::string& node, uint16_t port) {
    int fd = -1;
    {
        // Only the creation needs the guard; the bind below still acts in the node's namespace,
        // because the socket stays there.
        airsim::NetnsGuard in(w.NodePid(node));
        if (!in.ok()) return -1;
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return -1;
    int on = 1;
    // Must come before bind, and Linux shares a UDP port only among sockets that have all set it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace simtest
