// The air's lifecycle, nodes, and the requests of stand-ins and commands.
#include "Air.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "NodeSandbox.h"
#include "Tap.h"
#include "Wire.h"

namespace airsim {

namespace {

// Four of these ticks make a report (kTicksPerReport), so one a second. SetUp puts the whole
// period in tv_nsec, which must stay below one second.
constexpr int kTickMs = 250;
constexpr const char* kRunRoot = "/run/airbond-sim";

uint64_t MonoMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Flips bits of the fourth byte to give each interface of a node its own address: with variant
// 0x20 a fourth byte of 0x01 becomes 0x21. Variant 0 leaves the MAC as it is.
Mac Derived(const Mac& mac, uint8_t variant) {
    Mac m = mac;
    m[3] ^= variant;
    return m;
}

void RemoveTree(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st{};
            // lstat does not follow symbolic links, so a link to a directory is unlinked itself
            // and the tree it points to is left alone.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

// Signal 0 only asks whether the process exists; EPERM means it does but belongs to someone else.
// The test for a positive pid comes first because kill treats 0 and negative values as process
// groups.
bool ProcessAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Worlds whose air died without cleaning up leave only their runtime directory behind.
void RemoveStaleWorlds() {
    DIR* d = opendir(kRunRoot);
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string dir = std::string(kRunRoot) + "/" + name;
        FILE* f = std::fopen((dir + "/owner").c_str(), "r");
        // A missing or unreadable owner file leaves 0, which ProcessAlive counts as dead, so that
        // directory is removed too.
        int pid = 0;
        if (f) {
            if (std::fscanf(f, "%d", &pid) != 1) pid = 0;
            std::fclose(f);
        }
        if (!ProcessAlive(pid)) RemoveTree(dir);
    }
    closedir(d);
}

uint64_t FreshSeed() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) | device();
}

std::string Dirname(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

ino_t NetnsInode(pid_t pid) {
    struct stat st{};
    std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Members are initialised in the order Air.h declares them: world_ has to come before the members
// built from it, and seed_ before radio_. The parameter has been moved from by then, so the later
// initialisers read world_.
Air::Air(WorldConfig world, RunOptions options)
    : world_(std::move(world)), opt_(std::move(options)), secrets_(MakeKitSecrets(world_.kit)),
      nodes_(world_.nodes.size()), seed_(world_.seed.value_or(FreshSeed())), radio_(world_, seed_),
      report_(world_.nodes.size()), beats_(world_.nodes.size()) {
    // The sort is stable so that events set for the same moment keep the order in which they were
    // configured.
    std::stable_sort(world_.events.begin(), world_.events.end(),
                     [](const EventConfig& a, const EventConfig& b) { return a.t < b.t; });
    std::string bin = Dirname(opt_.selfExe);
    standinDir_ = bin + "/standins";
    programDir_ = Dirname(bin) + "/app";
    // The first readable library wins. With none, driverLib_ stays empty and NodeEnv leaves
    // LD_PRELOAD out.
    for (const char* lib : {"/driver/libairbond-simdriver.so", "/libairbond-simdriver.so"}) {
        if (access((bin + lib).c_str(), R_OK) == 0) {
            driverLib_ = bin + lib;
            break;
        }
    }
    tty_ = isatty(STDOUT_FILENO);
}

Air::~Air() { TearDown(); }

// Seconds since SetUp set startMs_, meaningless before that. The monotonic clock keeps event times
// in order when the wall clock is changed.
double Air::Now() const { return static_cast<double>(MonoMs() - startMs_) / 1000.0; }

std::vector<std::string> Air::NodeEnv(int n) const {
    std::vector<std::string> env = {
        "PATH=" + standinDir_ + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME=/tmp",
        "TERM=" + std::string(getenv("TERM") ? getenv("TERM") : "dumb"),
        std::string(kAirSocketEnv) + "=" + worldDir_ + "/air.sock",
        "AIRBOND_SIM_DRIVER=" + worldDir_ + "/driver.sock",
        "AIRBOND_SIM_NODE=" + world_.nodes[n].name,
        "WIFI_PATH_KO=/mnt/mtd/wfcfg/",
        "WIFI_PATH_CONF=/mnt/mtd/wfcfg/",
    };
    if (!driverLib_.empty()) env.push_back("LD_PRELOAD=" + driverLib_);
    return env;
}

// Without a logs directory the logs lie in the world's runtime directory and disappear with it in
// TearDown.
std::string Air::LogPath(int n) const {
    return (opt_.logsDir.empty() ? worldDir_ + "/nodes" : opt_.logsDir) + "/" + world_.nodes[n].name + ".log";
}

// Builds the world in order: runtime directory and node files, signals and descriptors, the clock,
// the live page, then the nodes. It returns false at the first failure without undoing anything;
// Run then calls TearDown, which copes with a world that is only partly built.
bool Air::SetUp() {
    const bool inTmp = opt_.selfExe.compare(0, 5, "/tmp/") == 0;
    // The executable must lie at least two folders below /tmp: /tmp/airbond/build/airbond-sim
    // passes, while /tmp/build/airbond-sim is refused because its folder's parent is /tmp itself.
    if (inTmp && Dirname(Dirname(opt_.selfExe)).compare(0, 5, "/tmp/") != 0) {
        // Nodes see the machine's /tmp only through the simulator's own folder below it.
        std::fprintf(stderr, "airbond-sim: cannot run from %s: nodes mount a private /tmp; put the build in a "
                             "folder of its own (for instance /tmp/airbond/build)\n", opt_.selfExe.c_str());
        return false;
    }
    // The result is ignored because the directory usually exists already; if it could not be made,
    // creating the world's directory below fails and reports it.
    mkdir(kRunRoot, 0700);
    RemoveStaleWorlds();
    // The process id keeps two runs of the same world apart.
    worldId_ = world_.name + "-" + std::to_string(getpid());
    worldDir_ = std::string(kRunRoot) + "/" + worldId_;
    if (mkdir(worldDir_.c_str(), 0700) != 0 || mkdir((worldDir_ + "/nodes").c_str(), 0700) != 0) {
        std::fprintf(stderr, "airbond-sim: cannot create %s: %s\n", worldDir_.c_str(), std::strerror(errno));
        return false;
    }
    FILE* owner = std::fopen((worldDir_ + "/owner").c_str(), "w");
    if (owner) {
        std::fprintf(owner, "%d\n", getpid());
        std::fclose(owner);
    }
    if (!opt_.logsDir.empty()) mkdir(opt_.logsDir.c_str(), 0755);
    for (size_t i = 0; i < world_.nodes.size(); ++i) {
        WriteNodeFiles(world_, static_cast<int>(i), secrets_, worldDir_ + "/nodes/" + world_.nodes[i].name);
    }
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
    // signalfd delivers only signals that are blocked. Blocking them before the first node starts
    // also keeps the SIGCHLD of a node that dies early pending until Loop reads it.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Writing to a peer that has hung up then fails with an error instead of ending the whole air.
    signal(SIGPIPE, SIG_IGN);
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    itimerspec its{};
    // Both values are needed: it_value arms the first expiry, and zero there would leave the timer
    // off; it_interval repeats it.
    its.it_interval.tv_nsec = its.it_value.tv_nsec = kTickMs * 1000000L;
    timerfd_settime(timerFd_, 0, &its, nullptr);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    auto listenOn = [](const std::string& path) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        chmod(path.c_str(), 0600);
        return fd;
    };
    airListen_ = listenOn(worldDir_ + "/air.sock");
    driverListen_ = listenOn(worldDir_ + "/driver.sock");
    if (signalFd_ < 0 || timerFd_ < 0 || epoll_ < 0 || airListen_ < 0 || driverListen_ < 0) {
        std::fprintf(stderr, "airbond-sim: cannot set up the air: %s\n", std::strerror(errno));
        return false;
    }
    for (int fd : {signalFd_, timerFd_, airListen_, driverListen_}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    // The two clocks are read back to back so that both mark t = 0, and before any node starts,
    // since events are stamped with Now().
    startMs_ = MonoMs();
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    startWallClock_ = static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) / 1e9;
    if (opt_.web && !StartWeb()) return false;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (!PowerOn(static_cast<int>(i))) {
            std::fprintf(stderr, "airbond-sim: node %s did not start\n", world_.nodes[i].name.c_str());
            return false;
        }
    }
    if (web_) PublishWeb();  // the page knows at once which nodes run
    if (world_.radio.scanMiss > 0) {
        std::printf("airbond-sim: scans miss each beacon with probability %g (seed %llu)\n", world_.radio.scanMiss,
                    static_cast<unsigned long long>(seed_));
    }
    std::printf("airbond-sim: world %s running (%zu nodes); airbond-sim status|exec|event|link act on it\n",
                worldId_.c_str(), nodes_.size());
    std::fflush(stdout);
    return true;
}

// Runs after a failed SetUp, at the end of Run and again from the destructor. Each step therefore
// resets what it releases (pids and descriptors to -1, worldDir_ to empty), and a second call
// finds nothing to do.
void Air::TearDown() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].pid > 0) PowerOff(static_cast<int>(i), nullptr);
    }
    for (auto it = conns_.begin(); it != conns_.end();) {
        // Closed directly rather than through CloseConn, which would update carriers and run radio
        // ticks for nodes that are already gone.
        close(it->first);
        it = conns_.erase(it);
    }
    for (int* fd : {&airListen_, &driverListen_, &timerFd_, &signalFd_, &epoll_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    // Only now that the control socket is closed: a page's command still waiting on it ends
    // unanswered instead of holding the server's threads, which the server joins.
    web_.reset();
    if (!worldDir_.empty()) {
        RemoveTree(worldDir_);
        worldDir_.clear();
    }
}

// Starting a node that already runs succeeds and changes nothing. A false result does not always
// mean that no process exists: when only a socket or eth0 is missing, the pid is already recorded,
// and PowerOff or TearDown still has to end the node.
bool Air::PowerOn(int n) {
    NodeRuntime& node = nodes_[n];
    if (node.pid > 0) return true;
    const NodeConfig& config = world_.nodes[n];
    NodeBoot boot;
    boot.name = config.name;
    boot.worldDir = worldDir_;
    boot.nodeDir = worldDir_ + "/nodes/" + config.name;
    boot.logFile = LogPath(n);
    boot.commands = BootCommands(world_, n, programDir_);
    boot.env = NodeEnv(n);
    int goFd = -1;
    pid_t pid = SpawnNode(opt_.selfExe, boot, goFd);
    if (pid < 0) return false;
    bool plugged = node.plugged;  // the cable stays where it was while the node was off
    // A fresh NodeRuntime drops all that the last run left, so everything below must be filled in
    // after this line.
    node = NodeRuntime{};
    node.plugged = plugged;
    node.pid = pid;
    // Kept so that NodeOfPeer can tell by its network namespace which node a connecting process
    // belongs to.
    node.netns = NetnsInode(pid);
    node.nodeSocket = NodeSocket(pid);
    node.linkEvents = LinkEvents(pid);
    if (node.linkEvents >= 0) {
        linkEventsOwner_[node.linkEvents] = n;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = node.linkEvents;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, node.linkEvents, &ev);
    }
    int eth = CreateTap(pid, "eth0", Derived(config.mac, 0x20));
    if (eth >= 0) {
        node.taps["eth0"] = eth;
        tapOwner_[eth] = {n, "eth0"};
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = eth;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, eth, &ev);
    }
    // Carriers are set once eth0 is in taps, and ReleaseNode comes after all of it; new setup for
    // a node belongs before that call.
    UpdateCarriers(n);
    ReleaseNode(goFd);
    return node.nodeSocket >= 0 && node.linkEvents >= 0 && eth >= 0;
}

// Forgets the tap everywhere before its number can be reused: epoll, tapOwner_ and the node's own
// maps. An unknown interface is ignored, so callers need not check.
void Air::CloseTap(int n, const std::string& ifname) {
    auto it = nodes_[n].taps.find(ifname);
    if (it == nodes_[n].taps.end()) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second, nullptr);
    tapOwner_.erase(it->second);
    close(it->second);
    nodes_[n].taps.erase(it);
    nodes_[n].carrier.erase(ifname);
}

void Air::DropNode(int n) {
    NodeRuntime& node = nodes_[n];
    // The list copies both descriptors before the loop starts, because CloseConn resets node.ap
    // and node.sta along the way. Other connections of the node stay in conns_ until their peers
    // hang up.
    for (int fd : {node.ap ? node.ap->connFd : -1, node.sta ? node.sta->connFd : -1}) {
        if (fd >= 0) CloseConn(fd);
    }
    // The names are copied first because CloseTap erases from the very map that would be iterated.
    std::vector<std::string> names;
    for (auto& [name, fd] : node.taps) names.push_back(name);
    for (auto& name : names) CloseTap(n, name);
    if (node.nodeSocket >= 0) close(node.nodeSocket);
    if (node.linkEvents >= 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, node.linkEvents, nullptr);
        linkEventsOwner_.erase(node.linkEvents);
        close(node.linkEvents);
    }
    bool plugged = node.plugged;
    node = NodeRuntime{};
    node.plugged = plugged;  // the cable stays where it is while the node is off
}

// Ends a node on purpose. A null `why` records no event, as in TearDown; a node that is already
// off is left alone.
void Air::PowerOff(int n, const char* why) {
    NodeRuntime& node = nodes_[n];
    if (node.pid <= 0) return;
    kill(node.pid, SIGKILL);  // the whole PID namespace goes with its init
    // Reaping the process here keeps Loop's waitpid from finding it later and reporting a
    // deliberate power-off as a crash.
    while (waitpid(node.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    DropNode(n);
    if (why) events_.push_back({Now(), world_.nodes[n].name, why});
}

// Reached only for nodes that ended by themselves, since PowerOff reaps its own. The radio tick
// follows at once so that the other nodes feel the loss without waiting for the timer.
void Air::OnChildExit(pid_t pid) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].pid == pid) {
            DropNode(static_cast<int>(i));
            events_.push_back({Now(), world_.nodes[i].name, "crashed"});
            RadioTick();
        }
    }
}

// True only when this call ends with both taps in place; a chip that is already plugged in gives
// false. wlan0 carries the node's configured MAC, p2p0 a derived one.
bool Air::PlugChip(int n) {
    NodeRuntime& node = nodes_[n];
    if (node.taps.count("wlan0")) return false;
    const Mac& mac = world_.nodes[n].mac;
    for (auto [name, variant] : {std::pair<const char*, uint8_t>{"wlan0", 0}, {"p2p0", 0x10}}) {
        int fd = CreateTap(node.pid, name, Derived(mac, variant));
        if (fd < 0) continue;
        node.taps[name] = fd;
        tapOwner_[fd] = {n, name};
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    UpdateCarriers(n);
    return node.taps.count("wlan0") && node.taps.count("p2p0");
}

void Air::UnplugChip(int n) {
    NodeRuntime& node = nodes_[n];
    if (node.ap) CloseConn(node.ap->connFd);  // hostapd loses its interface and ends
    // The supplicant stays registered and loses only its association, unlike hostapd, whose
    // connection is closed above.
    if (node.sta) node.sta->ap = -1;
    CloseTap(n, "wlan0");
    CloseTap(n, "p2p0");
    node.userData.clear();
    node.monitor = false;
}

// Identifies a peer by what the kernel recorded about it, not by anything it says: the pid leads
// to a network namespace, and that to a running node. Gives the node's index, -1 for root outside
// the nodes, or -2 for anyone else, whom Accept turns away.
int Air::NodeOfPeer(int fd, pid_t* pidOut) const {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -2;
    if (pidOut) *pidOut = cred.pid;
    ino_t ns = NetnsInode(cred.pid);
    for (size_t i = 0; i < nodes_.size(); ++i) {
        // Nodes that are off keep netns 0, the same value NetnsInode gives for a vanished process;
        // without the pid test the two would match.
        if (nodes_[i].pid > 0 && nodes_[i].netns == ns) return static_cast<int>(i);
    }
    return cred.uid == 0 ? -1 : -2;  // -2: neither a node nor an administrator
}

void Air::Accept(int listenFd) {
    // Takes all waiting connections, until accept4 fails because none is left.
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        Conn c;
        c.node = NodeOfPeer(fd, &c.pid);
        if (c.node == -2) {
            close(fd);
            continue;
        }
        conns_[fd] = c;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
}

// A daemon's open connection stands for the daemon itself, so closing it is how an access point or
// a station leaves the air. An unknown descriptor is ignored.
void Air::CloseConn(int fd) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    int n = it->second.node;
    if (n >= 0) {
        NodeRuntime& node = nodes_[n];
        if (node.ap && node.ap->connFd == fd) {
            // Reset before the radio tick, so that the tick no longer sees this cell.
            node.ap.reset();
            UpdateCarriers(n);
            RadioTick();  // its stations lose the cell at once
        }
        if (node.sta && node.sta->connFd == fd) {
            node.sta.reset();
            UpdateCarriers(n);
        }
    }
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    conns_.erase(it);
}

// With `keep` the connection stays open and marks a registered daemon; otherwise one request gets
// one reply and the connection ends. CloseConn erases the Conn, so callers must not touch a
// reference to it afterwards.
void Air::Reply(int fd, const std::vector<std::string>& words, bool keep) {
    SendLine(fd, JoinWords(words));
    if (keep) {
        conns_[fd].held = true;
    } else {
        CloseConn(fd);
    }
}

void Air::OnConnReadable(int fd) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        CloseConn(fd);
        return;
    }
    // The test comes after the read: what a held connection sends is drained and dropped, and its
    // end is still noticed above.
    if (it->second.held) return;  // a daemon says nothing more once registered
    it->second.buffer.append(buf, static_cast<size_t>(n));
    // Bounds what a peer can make the air store without ever finishing a line.
    if (it->second.buffer.size() > 65536) {
        CloseConn(fd);
        return;
    }
    auto eol = it->second.buffer.find('\n');
    if (eol == std::string::npos) return;
    auto words = SplitWords(it->second.buffer.substr(0, eol));
    // One line is one request; whatever followed the newline is dropped. The words were copied out
    // before this.
    it->second.buffer.clear();
    if (words.empty()) {
        Reply(fd, {"err", "empty request"});
        return;
    }
    Handle(fd, it->second, words);
}

void Air::Handle(int fd, Conn& c, const std::vector<std::string>& req) {
    if (c.node >= 0) {
        HandleNodeRequest(fd, c, req);
    } else {
        HandleControl(fd, req);
    }
}

void Air::Loop() {
    epoll_event events[64];
    while (!stop_) {
        // Waits without a timeout: the periodic work comes from timerFd_, so nothing here has to
        // watch the clock.
        int count = epoll_wait(epoll_, events, 64, -1);
        if (count < 0 && errno == EINTR) continue;
        for (int i = 0; i < count && !stop_; ++i) {
            int fd = events[i].data.fd;
            if (fd == signalFd_) {
                signalfd_siginfo si{};
                while (read(signalFd_, &si, sizeof si) == sizeof si) {
                    if (si.ssi_signo == SIGCHLD) {
                        // Pending SIGCHLDs merge into one, so a single record may stand for
                        // several dead children; all of them are reaped here.
                        pid_t pid;
                        while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) OnChildExit(pid);
                    } else {
                        stop_ = true;
                        // The shell's convention for a death by signal: SIGINT (2) gives 130,
                        // SIGTERM (15) gives 143.
                        exitCode_ = 128 + static_cast<int>(si.ssi_signo);
                    }
                }
            } else if (fd == timerFd_) {
                uint64_t expirations = 0;
                // The read rearms the descriptor for epoll. Expirations missed during slow work
                // count as one tick and are not caught up.
                if (read(timerFd_, &expirations, sizeof expirations) > 0) OnTimer();
            } else if (fd == airListen_) {
                Accept(airListen_);
            } else if (fd == driverListen_) {
                ServeDriver(driverListen_);
            } else if (tapOwner_.count(fd)) {
                // A copy, not a reference: the interface name must outlive its tapOwner_ entry if
                // the tap is closed while a frame is forwarded.
                auto [n, ifname] = tapOwner_[fd];
                uint8_t frame[65536];
                ssize_t len;
                // Ownership is checked again before each read in case handling the last frame
                // closed this tap. The tap has to be non-blocking, since the loop ends when read
                // finds no more frames.
                while (tapOwner_.count(fd) && (len = read(fd, frame, sizeof frame)) > 0) {
                    ForwardFrame(n, ifname, frame, static_cast<size_t>(len));
                }
            } else if (linkEventsOwner_.count(fd)) {
                OnLinkEvent(linkEventsOwner_[fd]);
            } else if (conns_.count(fd)) {
                OnConnReadable(fd);
            }
        }
    }
}

// Gives 2 when the world could not be set up, otherwise the exit code Loop left: 0 unless
// something set another. The summary and outputs come before TearDown, which wipes the nodes'
// state.
int Air::Run() {
    if (!SetUp()) {
        TearDown();
        return 2;
    }
    Loop();
    std::fputs(report_.Summary(Now()).c_str(), stdout);
    std::fflush(stdout);
    WriteOutputs();
    TearDown();
    return exitCode_;
}

}  // namespace airsim
