// Stand-ins for the chip's module tools and the Wi-Fi daemons of a node. One program, called by
// the name of the tool it stands in for; each one tells the air what happened and answers with
// the texts the real tool prints.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Wire.h"

namespace {

using namespace airsim;

std::string AirPath() {
    // getenv gives null for an unset variable, and a std::string cannot be built from null, so
    // that case becomes an empty path.
    const char* path = getenv(kAirSocketEnv);
    return path ? path : "";
}

// Sends a request; prints the refusal with `prefix` and returns false when refused.
bool AskAir(const std::vector<std::string>& request, std::vector<std::string>& answer, const std::string& prefix,
            int* keepFd = nullptr) {
    // Two failures are told apart: a false result from Ask means there was no usable answer at
    // all, while an answer whose first string is not "ok" is a refusal, with its reason, if given,
    // in the second string. Reading answer[0] relies on a true result bringing at least one
    // string.
    if (!Ask(AirPath(), request, answer, keepFd)) {
        std::fprintf(stderr, "%s: the simulated radio does not answer\n", prefix.c_str());
        return false;
    }
    if (answer[0] == "ok") return true;
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), answer.size() > 1 ? answer[1].c_str() : "failed");
    // After a refusal the kept connection is closed here, so a caller can simply return. Its
    // variable still holds the old descriptor number and must not be used or closed again.
    if (keepFd && *keepFd >= 0) close(*keepFd);
    return false;
}

// "/sbin/insmod" gives "insmod", and a name without a slash comes back whole. main uses this to
// choose the tool, Insmod and Rmmod to name the module.
std::string Basename(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The socket carries no traffic; it is just a handle for the interface ioctls. The flags are read
// first because SIOCSIFFLAGS writes the whole set: sending IFF_UP alone would clear the others. An
// interface that is already up counts as success without a write.
bool SetInterfaceUp(const std::string& name) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok && !(ifr.ifr_flags & IFF_UP)) {
        ifr.ifr_flags |= IFF_UP;
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (s >= 0) close(s);
    return ok;
}

// In this request ifr_name is the bridge and ifr_ifindex the port to add. if_nametoindex returns 0
// for an unknown name, which is why both indexes are tested before the ioctl.
void AddToBridge(const std::string& bridge, const std::string& name) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", bridge.c_str());
    ifr.ifr_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    // Already a port, or no such bridge: the daemon carries on, as the real one does.
    if (s >= 0 && ifr.ifr_ifindex > 0 && if_nametoindex(bridge.c_str()) > 0) ioctl(s, SIOCBRADDIF, &ifr);
    if (s >= 0) close(s);
}

// A TAP interface made this way lasts as long as its descriptor is open, so the caller must hold
// the result for the daemon's life; closing it removes the interface. Returns -1 when the
// interface cannot be created, which Hostapd tolerates. IFF_NO_PI leaves out the extra header
// before each frame.
int CreateMonitorInterface(const std::string& name) {
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (fd < 0 || ioctl(fd, TUNSETIFF, &ifr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    SetInterfaceUp(name);
    return fd;
}

// Daemon files: "key=value" lines, comments and indentation ignored; quotes kept.
std::vector<std::pair<std::string, std::string>> ReadSettings(const std::string& path, bool& ok) {
    // Pairs keep file order and duplicates. Blocks are flattened: a line such as network={ becomes
    // an ordinary pair, and a lone closing brace has no '=' and is dropped.
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(path);
    ok = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The split is at the first '=', so ctrl_interface=DIR=/run/x gives the key ctrl_interface
        // and the value DIR=/run/x.
        auto eq = line.find('=');
        if (eq != std::string::npos) out.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return out;
}

// The first of several equal keys wins. A key that is present with nothing after its '=' returns
// the empty text, not the fallback.
std::string Setting(const std::vector<std::pair<std::string, std::string>>& s, const std::string& key,
                    const std::string& fallback = "") {
    for (const auto& kv : s) {
        if (kv.first == key) return kv.second;
    }
    return fallback;
}

// The length test keeps a lone quote character from counting as both the opening and the closing
// one. Text without a matching outer pair is returned unchanged.
std::string Unquote(const std::string& v) {
    return v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
}

// With -B the daemon forks first, so that the process the air knows is the one that stays; the
// caller returns only once the daemon is set up, with its result, as the real daemons do.
class Daemon {
public:
    // In the background case the parent never leaves this constructor: it waits for one byte from
    // Ready and exits with it as status. If the child ends before reporting, the pipe closes, read
    // returns 0 and the parent exits with 1, whatever code the child returned. The code after the
    // constructor therefore runs in the child alone.
    explicit Daemon(bool background) {
        if (!background || pipe(ready_) != 0) return;
        pid_t pid = fork();
        if (pid < 0) std::exit(1);
        if (pid > 0) {
            // The parent must drop its own write end, or the read below would never see end of
            // file when the child dies early.
            close(ready_[1]);
            char status = 1;
            // _exit skips the stdio flush and exit handlers, which belong to the child that
            // carries on.
            _exit(read(ready_[0], &status, 1) == 1 ? status : 1);
        }
        close(ready_[0]);
        setsid();
    }
    // Reports the set-up's result to the waiting caller and leaves the terminal.
    void Ready(int status) {
        // Nobody is waiting when the daemon runs in the foreground or has already reported; its
        // output then stays where it was.
        if (ready_[1] < 0) return;
        // The flush must come before the redirection, or buffered start-up messages would end up
        // in /dev/null.
        std::fflush(stdout);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // If the daemon was started with a standard descriptor closed, open may have returned
            // 0, 1 or 2, and closing that would undo the redirection.
            if (null > 2) close(null);
        }
        char c = static_cast<char>(status);
        if (write(ready_[1], &c, 1) != 1) std::exit(1);
        close(ready_[1]);
        ready_[1] = -1;
    }

private:
    // Read end, then write end. A write end of -1 means there is no caller to report to.
    int ready_[2] = {-1, -1};
};

// The real daemons catch TERM and INT (and HUP, to reload) with plain handlers and never touch
// their signal mask: started with those signals blocked, they never see a kill. So do these.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    // write may change errno, and the interrupted code could be about to read its own value, so
    // the handler puts it back.
    const int saved = errno;
    const char c = static_cast<char>(sig);
    if (write(g_signalPipe[1], &c, 1) < 0) {
        // A full pipe already holds a signal to act on.
    }
    errno = saved;
}

void CatchSignals() {
    // The pipe must exist before the handlers are installed. Non-blocking mode keeps the handler
    // from hanging on a full pipe and lets EndingSignalArrived stop once the pipe is empty.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) std::exit(1);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}

// True when a signal that ends the daemon arrived; a HUP only asks for a reload.
bool EndingSignalArrived() {
    // The pipe is drained completely, and one ending signal is enough: HUP followed by TERM gives
    // true, HUP alone gives false and the daemon goes on unchanged.
    char sig;
    bool end = false;
    while (read(g_signalPipe[0], &sig, 1) == 1) end = end || sig != SIGHUP;
    return end;
}

// A daemon lives until it is signalled or the air forgets it (its interface went away).
void ServeUntilEnd(int airFd) {
    pollfd fds[2] = {{airFd, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
    for (;;) {
        // A caught signal interrupts poll with an error. The handler has already written its byte
        // by then, so the next poll returns at once with the pipe readable.
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents && EndingSignalArrived()) return;
        char c;
        // Bytes from the air are read and dropped; end of file or a read error is what ends the
        // daemon.
        if (fds[0].revents && read(airFd, &c, 1) <= 0) return;
    }
}

struct DaemonArgs {
    bool background = false;
    std::string conf, iface;
};

// withValue lists the option letters that take a value, either attached ("-iwlan0") or as the next
// argument ("-i wlan0"). Letters other than c and i are listed so that their values are swallowed:
// with P listed, "-P /run/h.pid /tmp/h.conf" yields /tmp/h.conf as the configuration, not the pid
// file.
DaemonArgs ParseDaemonArgs(int argc, char** argv, const std::string& withValue) {
    DaemonArgs a;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-B") {
            a.background = true;
        } else if (arg.size() >= 2 && arg[0] == '-' && withValue.find(arg[1]) != std::string::npos) {
            std::string value = arg.size() > 2 ? arg.substr(2) : (i + 1 < argc ? argv[++i] : "");
            if (arg[1] == 'c') a.conf = value;
            if (arg[1] == 'i') a.iface = value;
        } else if (arg[0] != '-' && a.conf.empty()) {
            // The first bare word is the configuration file, unless one is already set; later ones
            // are ignored.
            a.conf = arg;
        }
    }
    return a;
}

// Configuration errors are found before the fork, so they are reported directly by the process the
// caller started. Later failures return from the child without calling Ready, and the waiting
// parent turns that into status 1.
int Hostapd(int argc, char** argv) {
    DaemonArgs args = ParseDaemonArgs(argc, argv, "Pgi");
    bool ok;
    auto conf = ReadSettings(args.conf, ok);
    if (args.conf.empty() || !ok) {
        std::fprintf(stderr, "Could not open configuration file '%s' for reading.\n", args.conf.c_str());
        return 1;
    }
    std::string iface = Setting(conf, "interface"), ssid = Setting(conf, "ssid");
    std::string wpa = Setting(conf, "wpa", "0"), pass = Setting(conf, "wpa_passphrase");
    if (iface.empty() || ssid.empty() || ssid.size() > 32) {
        std::fprintf(stderr, "%s: invalid interface or SSID\n", args.conf.c_str());
        return 1;
    }
    // With wpa=0, also the default, the network is open and the passphrase is not checked.
    if (wpa != "0" && (pass.size() < 8 || pass.size() > 63)) {
        std::fprintf(stderr, "%s: invalid WPA passphrase length %zu (expected 8..63)\n", args.conf.c_str(), pass.size());
        return 1;
    }
    Daemon daemon(args.background);
    // This follows the fork, so the waiting parent keeps its default signal handling. It precedes
    // the request to the air, so a TERM during set-up stays in the pipe until ServeUntilEnd finds
    // it.
    CatchSignals();
    if (!SetInterfaceUp(iface)) {
        std::fprintf(stderr, "Could not read interface %s flags: No such device\n", iface.c_str());
        return 1;
    }
    std::string bridge = Setting(conf, "bridge");
    if (!bridge.empty()) AddToBridge(bridge, iface);
    std::vector<std::string> answer;
    int airFd = -1;
    if (!AskAir({"hostapd", "iface=" + iface, "ssid=" + ssid, "channel=" + Setting(conf, "channel", "0"), "wpa=" + wpa,
                 "pass=" + pass, "hidden=" + Setting(conf, "ignore_broadcast_ssid", "0")},
                answer, "hostapd: ", &airFd)) {
        return 1;
    }
    // A failure here does not stop the access point; mon is then -1 and there is nothing to close
    // at the end.
    int mon = CreateMonitorInterface("mon." + iface);
    std::printf("%s: AP-ENABLED\n", iface.c_str());
    daemon.Ready(0);
    ServeUntilEnd(airFd);
    if (mon >= 0) close(mon);
    return 0;
}

// Same order of steps as Hostapd. Failures return 255, but with -B those after the fork reach the
// caller as 1, because the parent sees only a closed pipe.
int WpaSupplicant(int argc, char** argv) {
    DaemonArgs args = ParseDaemonArgs(argc, argv, "cibDPCf");
    if (args.iface.empty()) args.iface = "wlan0";
    bool ok;
    auto conf = ReadSettings(args.conf, ok);
    if (args.conf.empty() || !ok) {
        std::fprintf(stderr, "Failed to open config file '%s', error: No such file or directory\n", args.conf.c_str());
        return 255;
    }
    std::string ctrl = Setting(conf, "ctrl_interface");
    // "DIR=/run/wpa GROUP=netdev" is first cut at the space and then loses its "DIR=", leaving
    // /run/wpa.
    if (auto space = ctrl.find(' '); space != std::string::npos) ctrl = ctrl.substr(0, space);
    if (ctrl.compare(0, 4, "DIR=") == 0) ctrl = ctrl.substr(4);
    std::string ssid = Unquote(Setting(conf, "ssid")), psk = Setting(conf, "psk");
    // Only an open network may come without a psk, so this is settled before the check below.
    bool open = Setting(conf, "key_mgmt") == "NONE";
    if (!open && psk.empty()) {
        std::fprintf(stderr, "%s: WPA-PSK accepted for key management, but no PSK configured.\n", args.conf.c_str());
        return 255;
    }
    psk = Unquote(psk);
    Daemon daemon(args.background);
    CatchSignals();
    if (!SetInterfaceUp(args.iface)) {
        std::fprintf(stderr, "Could not read interface %s flags: No such device\n", args.iface.c_str());
        return 255;
    }
    std::vector<std::string> answer;
    int airFd = -1;
    if (!AskAir({"supplicant", "iface=" + args.iface, "ctrl=" + ctrl, "ssid=" + ssid, "psk=" + psk,
                 std::string("open=") + (open ? "1" : "0")},
                answer, "wpa_supplicant: ", &airFd)) {
        return 255;
    }
    // The control socket, where wpa_cli and the platform's clean-up look for it.
    mkdir(ctrl.c_str(), 0770);
    std::string sockPath = ctrl + "/" + args.iface;
    int ctrlFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    // bind fails when the path already exists, so a socket file left by an earlier run is removed
    // first. Nothing here reads from this socket: WpaCli sends its commands to the air instead.
    unlink(sockPath.c_str());
    if (ctrlFd >= 0 && bind(ctrlFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close(ctrlFd);
    std::printf("Successfully initialized wpa_supplicant\n");
    daemon.Ready(0);
    ServeUntilEnd(airFd);
    // Closing a Unix socket leaves its file behind, so it is removed by name.
    unlink(sockPath.c_str());
    return 0;
}

int WpaCli(int argc, char** argv) {
    std::string ctrl = "/var/run/wpa_supplicant", iface = "wlan0";
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "-p" || arg == "-i") && i + 1 < argc) {
            (arg == "-p" ? ctrl : iface) = argv[++i];
        } else if (arg.compare(0, 2, "-p") == 0 && arg.size() > 2) {
            ctrl = arg.substr(2);
        } else if (arg.compare(0, 2, "-i") == 0 && arg.size() > 2) {
            iface = arg.substr(2);
        } else {
            command.push_back(arg);
        }
    }
    if (command.empty()) {
        std::fprintf(stderr, "wpa_cli: interactive mode is not simulated; give a command\n");
        return 1;
    }
    // The directory and interface come first, then the command words: "wpa_cli -i wlan0 status"
    // sends wpacli, /var/run/wpa_supplicant, wlan0, status.
    std::vector<std::string> request = {"wpacli", ctrl, iface};
    request.insert(request.end(), command.begin(), command.end());
    std::vector<std::string> answer;
    // Ask is used rather than AskAir because the answer text is printed as it is, without a
    // prefix, and failure has to exit with 255. The size test protects the read of answer[1].
    if (!Ask(AirPath(), request, answer) || answer.size() < 2) return 255;
    std::fputs(answer[1].c_str(), answer[0] == "ok" ? stdout : stderr);
    return answer[0] == "ok" ? 0 : 255;
}

int Insmod(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: insmod filename [args]\n");
        return 1;
    }
    // The module file must be readable, but its content is never opened; the air gets just its
    // base name, and arguments after the file name are ignored.
    if (access(argv[1], R_OK) != 0) {
        std::fprintf(stderr, "insmod: ERROR: could not load module %s: No such file or directory\n", argv[1]);
        return 1;
    }
    std::vector<std::string> answer;
    std::string prefix = std::string("insmod: ERROR: could not insert module ") + argv[1] + ": ";
    return AskAir({"insmod", Basename(argv[1])}, answer, prefix) ? 0 : 1;
}

int Rmmod(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: rmmod modulename\n");
        return 1;
    }
    std::string name = Basename(argv[1]);
    // "x.ko" and "x" ask for the same module. The length test keeps a bare ".ko" from becoming an
    // empty name.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0) name.resize(name.size() - 3);
    std::vector<std::string> answer;
    return AskAir({"rmmod", name}, answer, "rmmod: ERROR: Module " + name + " is not currently loaded: ") ? 0 : 1;
}

int Iwconfig(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: iwconfig interface [mode M] [channel N]\n");
        return 1;
    }
    std::vector<std::string> request = {"iwconfig"};
    for (int i = 1; i < argc; ++i) request.push_back(argv[i]);
    std::vector<std::string> answer;
    if (!AskAir(request, answer, "")) return 1;
    // Text is printed just for the query form, with an interface and nothing else; commands that
    // change a setting stay silent on success.
    if (argc == 2 && answer.size() > 1) std::fputs(answer[1].c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static const std::map<std::string, int (*)(int, char**)> tools = {
        {"hostapd", Hostapd}, {"wpa_supplicant", WpaSupplicant}, {"wpa_cli", WpaCli},
        {"insmod", Insmod},   {"rmmod", Rmmod},                  {"iwconfig", Iwconfig},
    };
    // The lookup uses the name the program was called by, without its directory, so a link to this
    // binary must bear exactly one of the names in the table.
    auto it = tools.find(Basename(argv[0]));
    if (it == tools.end()) {
        std::fprintf(stderr, "airbond-standin: call me as one of hostapd, wpa_supplicant, wpa_cli, insmod, rmmod, iwconfig\n");
        return 2;
    }
    return it->second(argc, argv);
}
