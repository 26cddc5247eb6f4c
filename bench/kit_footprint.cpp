// Footprint of a steady full kit, per role (recorder, camera at level 2, camera at level 4), over
// a window of AIRBOND_BENCH_MINUTES (10) once the tree has settled: CPU seconds per hour of the
// host program and everything it spawned (every process of the node's PID namespace, and the
// children its init reaped), processes spawned per hour (the namespace's last PID), peak resident
// memory of the host program, and log bytes per hour (the node's program output at the default
// level). In the same window, the simulator's capacity: the pass length of every node's loop as
// the air sees it (cameras: one link check per pass; the recorder: one announcement every 10
// passes, so its figure is the mean of 10 passes).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "KitBench.h"
#include "KitWorld.h"

namespace {

using namespace kitbench;

constexpr int kAnnouncementPasses = 10;  // the recorder announces every 10 passes

double WindowSeconds() {
    const char* text = std::getenv("AIRBOND_BENCH_MINUTES");
    double minutes = text ? std::atof(text) : 0;
    return 60 * (minutes > 0 ? minutes : 10);
}

std::string PidNamespace(const std::string& pid) {
    char link[64] = {};
    ssize_t n = readlink(("/proc/" + pid + "/ns/pid").c_str(), link, sizeof link - 1);
    return n > 0 ? link : "";
}

// utime, stime, cutime, cstime of one process, in clock ticks.
std::vector<long long> CpuTicks(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    if (f.size() < 15) return {0, 0, 0, 0};
    return {std::stoll(f[11]), std::stoll(f[12]), std::stoll(f[13]), std::stoll(f[14])};
}

std::string Comm(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

long long PeakRssKib(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return 0;
}

struct NodeSample {
    double cpuSeconds = 0;
    long long lastPid = 0, logBytes = 0, peakRssKib = 0;
};

// Everything the node ran so far, seen from outside: its live processes with the children they
// reaped; its init's own time is the simulator's, not the device's.
NodeSample Sample(const KitWorld& w, const std::string& node, int initPid) {
    NodeSample s;
    const std::string init = std::to_string(initPid), ns = PidNamespace(init);
    long long ticks = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || PidNamespace(pid) != ns) continue;
        auto t = CpuTicks(pid);
        ticks += t[2] + t[3] + (pid == init ? 0 : t[0] + t[1]);
        std::string comm = Comm(pid);
        if (comm == "airbond-nvr" || comm == "airbond-ipc") s.peakRssKib = PeakRssKib(pid);
    }
    if (d) closedir(d);
    s.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    // The reading process takes the next PID itself.
    s.lastPid = std::atoll(w.Exec(node, "cat /proc/sys/kernel/ns_last_pid").c_str());
    struct stat st{};
    if (stat((w.LogsDir() + "/" + node + ".log").c_str(), &st) == 0) s.logBytes = st.st_size;
    return s;
}

int InitPid(const nlohmann::json& status, const std::string& node) {
    for (const auto& n : status["nodes"]) {
        if (n["name"] == node) return n["pid"].get<int>();
    }
    return -1;
}

struct RoleFigures {
    std::string node;
    double cpuSecondsPerHour = 0, spawnsPerHour = 0, logBytesPerHour = 0;
    long long peakRssKib = 0;
};

struct PassFigures {
    double p50 = 0, p99 = 0, max = 0;
    size_t passes = 0;
};

struct Steady {
    bool ok = false;
    double window = 0, loadStart = 0, loadEnd = 0;
    int treeChanges = 0;
    std::map<std::string, RoleFigures> roles;
    std::map<std::string, PassFigures> passes;
};

PassFigures PassLengths(const std::vector<double>& beats, double from, double to, int passesPerBeat) {
    std::vector<double> lengths;
    double last = -1;
    for (double t : beats) {
        if (t < from || t > to) continue;
        if (last >= 0) lengths.push_back((t - last) / passesPerBeat);
        last = t;
    }
    PassFigures f;
    f.passes = lengths.size() * static_cast<size_t>(passesPerBeat);
    if (lengths.empty()) return f;
    f.p50 = Percentile(lengths, 50);
    f.p99 = Percentile(lengths, 99);
    f.max = Percentile(lengths, 100);
    return f;
}

Steady Measure() {
    Steady r;
    std::string dir = MakeWorkDir();
    {
        KitWorld w(WorldPath("full-kit"), dir, {"--timeout", "7200"});
        nlohmann::json settled = w.Started() ? w.WaitSettled(20, 400) : nlohmann::json();
        if (!settled.is_object()) return r;
        std::map<std::string, std::string> roles = {
            {"recorder", "nvr"}, {"camera_level2", CameraAtLevel(settled, 2)}, {"camera_level4", CameraAtLevel(settled, 4)}};
        std::map<std::string, NodeSample> before;
        r.loadStart = LoadAverage1();
        const double t0 = w.Status().value("t", 0.0);
        for (auto& [role, node] : roles) before[role] = Sample(w, node, InitPid(settled, node));
        std::this_thread::sleep_for(std::chrono::duration<double>(WindowSeconds()));
        nlohmann::json end = w.Status();
        const double t1 = end.value("t", 0.0);
        r.window = t1 - t0;
        r.loadEnd = LoadAverage1();
        for (auto& [role, node] : roles) {
            NodeSample after = Sample(w, node, InitPid(end, node));
            const double perHour = 3600 / r.window;
            RoleFigures f;
            f.node = node;
            f.cpuSecondsPerHour = (after.cpuSeconds - before[role].cpuSeconds) * perHour;
            f.spawnsPerHour = static_cast<double>(after.lastPid - before[role].lastPid - 1) * perHour;
            f.logBytesPerHour = static_cast<double>(after.logBytes - before[role].logBytes) * perHour;
            f.peakRssKib = after.peakRssKib;
            r.roles[role] = f;
        }
        for (const auto& c : end["changes"]) r.treeChanges += c["t"].get<double>() >= t0 ? 1 : 0;
        nlohmann::json record = w.Finish(0);
        for (const auto& n : record["nodes"]) {
            const std::string name = n["name"];
            const auto& beats = record["beats"][name];
            r.passes[name] = n["role"] == "recorder"
                                 ? PassLengths(beats["announcements"], t0, t1, kAnnouncementPasses)
                                 : PassLengths(beats["link_checks"], t0, t1, 1);
        }
        r.ok = true;
    }
    RemoveWorkDir(dir);
    return r;
}

const Steady& Kit() {
    static Steady steady = Measure();
    return steady;
}

void BM_Footprint(benchmark::State& state, const std::string& role) {
    for (auto _ : state) {
        const Steady& k = Kit();
        if (!k.ok || !k.roles.count(role)) {
            state.SkipWithError("the kit did not settle");
            break;
        }
        const RoleFigures& f = k.roles.at(role);
        state.SetIterationTime(k.window);
        state.counters["cpu_s_per_h"] = f.cpuSecondsPerHour;
        state.counters["cpu_pct_of_core"] = f.cpuSecondsPerHour / 36;
        state.counters["spawns_per_h"] = f.spawnsPerHour;
        state.counters["peak_rss_kib"] = static_cast<double>(f.peakRssKib);
        state.counters["log_bytes_per_h"] = f.logBytesPerHour;
        state.counters["tree_changes"] = k.treeChanges;
        state.counters["load1_start"] = k.loadStart;
        state.counters["load1_end"] = k.loadEnd;
        state.SetLabel(f.node);
    }
}

void BM_PassLength(benchmark::State& state) {
    for (auto _ : state) {
        const Steady& k = Kit();
        if (!k.ok) {
            state.SkipWithError("the kit did not settle");
            break;
        }
        state.SetIterationTime(k.window);
        double worst = 0;
        for (const auto& [node, f] : k.passes) {
            state.counters["p99_" + node] = f.p99;
            worst = std::max(worst, f.p99);
        }
        state.counters["worst_p99"] = worst;
        state.counters["load1_start"] = k.loadStart;
        state.counters["load1_end"] = k.loadEnd;
        std::printf("\npass length per node over %.0f s (goal: p99 within 10 %% of 1 s)\n", k.window);
        std::printf("%-8s %7s %7s %7s %7s\n", "node", "passes", "p50", "p99", "max");
        for (const auto& [node, f] : k.passes)
            std::printf("%-8s %7zu %7.3f %7.3f %7.3f\n", node.c_str(), f.passes, f.p50, f.p99, f.max);
    }
}

void OneWindow(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK_CAPTURE(BM_Footprint, recorder, std::string("recorder"))->Apply(OneWindow);
BENCHMARK_CAPTURE(BM_Footprint, camera_level2, std::string("camera_level2"))->Apply(OneWindow);
BENCHMARK_CAPTURE(BM_Footprint, camera_level4, std::string("camera_level4"))->Apply(OneWindow);
BENCHMARK(BM_PassLength)->Apply(OneWindow);

}  // namespace

int main(int argc, char** argv) { return RunKitBenchmarks(argc, argv); }
