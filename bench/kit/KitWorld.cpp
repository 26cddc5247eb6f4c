/*
 * Runs a simulator world as a child process and works out from its JSON when the cameras last
 * joined the tree. The KitWorld constructor forks the simulator and waits for its log to say it is
 * running; the other methods then reach it through separate simulator commands addressed by the
 * world id, and Finish ends the child and reads the record it wrote. ParseChanges turns that
 * record's changes into the list that LastEntry and SettleSeconds replay. Check Started before
 * using a world: a start that does not show in the log in time leaves the id empty and throws
 * nothing.
 */
#include "KitWorld.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kitbench {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Capture(const std::string& command, int* rc = nullptr) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    // A command ended by a signal has no exit code and is reported as -1.
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::string> OptText(const nlohmann::json& v) {
    return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

std::optional<int> OptInt(const nlohmann::json& v) {
    return v.is_number() ? std::optional<int>(v.get<int>()) : std::nullopt;
}

}  // namespace

std::string WorldPath(const std::string& name) { return std::string(AIRBOND_SIM_WORLDS) + "/" + name + ".json"; }

// The copy is written only when a setting is present. Indexing creates a missing "radio" or
// "settings" object on the way, and an override replaces the world's own value for the same key.
std::string WorldForRun(const std::string& worldPath, const std::string& workDir) {
    const std::optional<double> miss = ScanMissSetting();
    const auto settings = CameraSettingsOverride();
    if (!miss && settings.empty()) return worldPath;
    nlohmann::json world = nlohmann::json::parse(ReadFile(worldPath));
    if (miss) world["radio"]["scan_miss"] = *miss;
    for (auto& node : world["nodes"]) {
        if (node.value("role", "") != "camera") continue;
        for (const auto& [key, value] : settings) node["settings"][key] = value;
    }
    std::string copy = workDir + "/world.json";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path reaches the simulator.
    std::ofstream(copy) << world.dump(2) << "\n";
    return copy;
}

std::optional<double> ScanMissSetting() {
    const char* text = std::getenv("AIRBOND_BENCH_SCAN_MISS");
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    double p = std::strtod(text, &end);
    // The first test refuses trailing text such as "0.2x". The range is written as a negation so
    // that NaN, which fails both comparisons, is refused too.
    if (*end != '\0' || !(p >= 0 && p < 1)) {
        throw std::invalid_argument("AIRBOND_BENCH_SCAN_MISS is a probability from 0 up to (not including) 1");
    }
    return p;
}

std::vector<std::pair<std::string, std::string>> CameraSettingsOverride() {
    std::vector<std::pair<std::string, std::string>> settings;
    const char* text = std::getenv("AIRBOND_BENCH_CAMERA_SETTINGS");
    std::istringstream words(text ? text : "");
    for (std::string word; words >> word;) {
        // Only the first '=' splits, so a=b=c gives key a with value b=c. Without any '=' the key
        // is the whole word, and the npos test below refuses it.
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const bool keyOk = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (eq == std::string::npos || !keyOk || eq + 1 == word.size())
            throw std::invalid_argument("AIRBOND_BENCH_CAMERA_SETTINGS holds key=value pairs, got \"" + word + "\"");
        settings.emplace_back(key, word.substr(eq + 1));
    }
    return settings;
}

std::vector<Change> ParseChanges(const nlohmann::json& list) {
    std::vector<Change> out;
    for (const auto& c : list) {
        out.push_back({c["t"].get<double>(), c["node"], OptText(c["parent"]), OptInt(c["level"]),
                       c.value("rooted", false)});
    }
    return out;
}

bool InTree(const Change& c) { return c.rooted; }

// Replays the node's changes from the beginning, those before `from` included, because whether a
// change is an entry depends on the state before it. With from = 10, joining A at 5, dropping out
// at 12, returning to A at 20 and moving to B at 25 gives 25; a mere level change at 30 leaves
// that as it is. The list has to be in time order.
std::optional<double> LastEntry(const std::vector<Change>& changes, const std::string& node, double from,
                                double to) {
    // Entering counts (a new association, or the path to the recorder coming back), and so does a
    // new parent without a gap (the supplicant roamed).
    std::optional<double> entry;
    bool inTree = false;
    std::optional<std::string> parent;
    for (const auto& c : changes) {
        if (c.node != node || c.t > to) continue;
        bool now = InTree(c);
        if (now && (!inTree || c.parent != parent) && c.t >= from) entry = c.t;
        inTree = now;
        parent = c.parent;
    }
    return entry;
}

// The slowest camera decides: with from = 10 and last entries at 14 and 19 the result is 9. A
// camera without any change up to `to` counts as out of the tree, so there is no result.
std::optional<double> SettleSeconds(const std::vector<Change>& changes, const std::vector<std::string>& cameras,
                                    double from, double to) {
    double settle = 0;
    for (const auto& cam : cameras) {
        const Change* last = nullptr;
        for (const auto& c : changes) {
            if (c.node == cam && c.t <= to) last = &c;
        }
        if (!last || !InTree(*last)) return std::nullopt;
        if (auto t = LastEntry(changes, cam, from, to)) settle = std::max(settle, *t - from);
    }
    return settle;
}

KitWorld::KitWorld(const std::string& worldPath, const std::string& workDir, const std::vector<std::string>& runArgs)
    : work_(workDir), logs_(workDir + "/logs"), json_(workDir + "/run.json") {
    std::string log = work_ + "/run.log";
    // Prepared before the fork, so a bad setting throws in the benchmark process and not in the
    // child.
    const std::string world = WorldForRun(worldPath, workDir);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // the world ends with the benchmark, however it ends
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<std::string> args = {"airbond-sim", "run", world, "--json", json_, "--logs", logs_};
        args.insert(args.end(), runArgs.begin(), runArgs.end());
        // argv points into the strings of `args`, so it is filled only after the last insert,
        // which could have moved them.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(AIRBOND_SIM_BIN, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // inherited from the benchmark, which would otherwise run or print twice.
        _exit(127);
    }
    std::string name = nlohmann::json::parse(ReadFile(worldPath)).value("name", "world");
    auto start = Clock::now();
    while (Since(start) < 30) {
        if (ReadFile(log).find(" running (") != std::string::npos) {
            // The id is the world's name and the child's PID, for example small-kit-4242; every
            // later command needs it.
            id_ = name + "-" + std::to_string(pid_);
            return;
        }
        Pause(0.1);
    }
}

KitWorld::~KitWorld() {
    // Finish(0) stops a world that is still running and reaps it. After an explicit Finish the PID
    // is -1 and nothing is left to do.
    if (pid_ > 0) Finish(0);
}

nlohmann::json KitWorld::Status() const {
    int rc = 0;
    std::string out = Capture(std::string(AIRBOND_SIM_BIN) + " status --world " + Quote(id_) + " --json 2>/dev/null", &rc);
    // A failed command gives null and unreadable output a discarded value; neither is an object,
    // which is how WaitSettled tells them from a status.
    return rc == 0 ? nlohmann::json::parse(out, nullptr, false) : nlohmann::json();
}

bool KitWorld::Event(const std::string& node, const std::string& event) const {
    return std::system((std::string(AIRBOND_SIM_BIN) + " event --world " + Quote(id_) + " " + Quote(node) + " " +
                        Quote(event))
                           .c_str()) == 0;
}

std::string KitWorld::Exec(const std::string& node, const std::string& shell) const {
    // `shell` is quoted for the local shell, so it arrives as the single argument of sh -c and is
    // expanded inside the node only.
    return Capture(std::string(AIRBOND_SIM_BIN) + " exec --world " + Quote(id_) + " " + Quote(node) + " -- sh -c " +
                   Quote(shell) + " 2>/dev/null");
}

// Polls about once a second and compares a signature of every node's name, parent, level and
// rooted flag with the previous one; a difference restarts the stable time. With 20 s asked for
// and the last change seen at 35 s, it returns at the first poll from 55 s on, provided the
// cameras are rooted. Stillness before the call does not count, and nodes in `mayStayOut` still
// restart the clock when they change.
nlohmann::json KitWorld::WaitSettled(double stableSeconds, double timeoutSeconds,
                                     const std::vector<std::string>& mayStayOut) const {
    auto start = Clock::now();
    std::string last;
    double stableSince = 0;
    while (Since(start) < timeoutSeconds) {
        nlohmann::json s = Status();
        if (s.is_object() && s.contains("nodes")) {
            std::string signature;
            bool all = true;
            for (const auto& n : s["nodes"]) {
                signature += n["name"].dump() + n["parent"].dump() + n["level"].dump() + n["rooted"].dump() + ";";
            }
            for (const auto& cam : PoweredCameras(s, mayStayOut)) {
                auto n = std::find_if(s["nodes"].begin(), s["nodes"].end(),
                                      [&](const nlohmann::json& m) { return m["name"] == cam; });
                if ((*n)["rooted"] != true) all = false;
            }
            if (signature != last) {
                last = signature;
                stableSince = Since(start);
            }
            if (all && Since(start) - stableSince >= stableSeconds) return s;
        }
        Pause(1.0);
    }
    return nlohmann::json();
}

nlohmann::json KitWorld::Finish(double timeoutSeconds) {
    if (pid_ > 0) {
        auto start = Clock::now();
        int status = 0;
        // Zero means the child is still running. Past the time-out it gets SIGTERM, and the
        // blocking wait lets it finish before its record is read.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Since(start) >= timeoutSeconds) {
                kill(pid_, SIGTERM);
                waitpid(pid_, &status, 0);
                break;
            }
            Pause(0.2);
        }
        // Once reaped, the PID may be given to another process, so it must not be signalled again.
        // A second call just rereads the record.
        pid_ = -1;
    }
    return nlohmann::json::parse(ReadFile(json_), nullptr, false);
}

double RootlessSeconds(const nlohmann::json& record) { return record.value("rootless_s", 0.0); }

std::vector<std::string> PoweredCameras(const nlohmann::json& status, const std::vector<std::string>& except) {
    std::vector<std::string> cams;
    for (const auto& n : status["nodes"]) {
        const bool excepted = std::find(except.begin(), except.end(), n["name"]) != except.end();
        // A node without a "powered" field counts as powered.
        if (n["role"] == "camera" && n.value("powered", true) && !excepted) cams.push_back(n["name"]);
    }
    return cams;
}

std::string CameraAtLevel(const nlohmann::json& status, int level) {
    std::string chosen;
    for (const auto& n : status["nodes"]) {
        if (n["role"] != "camera" || n["level"] != level) continue;
        bool parent = std::any_of(status["nodes"].begin(), status["nodes"].end(),
                                  [&](const nlohmann::json& m) { return m["parent"] == n["name"]; });
        // A camera with children wins at once; the first one without is kept only as a fallback.
        if (parent) return n["name"];
        if (chosen.empty()) chosen = n["name"];
    }
    return chosen;
}

double LoadAverage1() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

std::string MachineLine() {
    std::string model = "unknown CPU";
    std::ifstream cpu("/proc/cpuinfo");
    for (std::string line; std::getline(cpu, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname u{};
    uname(&u);
    return std::to_string(std::thread::hardware_concurrency()) + " cores, " + model + ", Linux " + u.release;
}

// Picks the nearest rank without interpolating, so the result is a value that was measured. For p
// = 50, five values give index 2, the middle one, and four values also give index 2, the upper of
// the middle two. It sorts its own copy, so the caller's order stays.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace kitbench
