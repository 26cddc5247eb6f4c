// Healing time, measured in one running world per scenario (kRuns cycles each): from the event
// until every camera that left the tree (lost its path to the recorder) has entered it again for
// the last time before the tree held still for 20 s (the simulator's own record of tree changes
// and its judgement of who is rooted), and the rootless seconds in between. A cycle after which
// a camera stays without a path to the recorder for the whole settle time-out has not healed:
// it is counted as such, and the next cycle starts a fresh world. Floor: bench/FLOOR.md.
//   camera_loss      full kit: a level-2 camera with children powered off
//   recorder_restart full kit: the recorder powered off until every camera left the tree, then on
//   wired_pull       full kit with a wired root camera: its Ethernet cable pulled
//   wired_replug     ... and plugged back
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "Floor.h"
#include "KitBench.h"
#include "KitWorld.h"

namespace {

using namespace kitbench;

constexpr double kStable = 20;
constexpr double kSettleTimeout = 400;

// Levels below `node` in the tree of `status`.
int DepthBelow(const nlohmann::json& status, const std::string& node) {
    int depth = 0;
    for (const auto& n : status["nodes"]) {
        if (n["parent"] == node) depth = std::max(depth, 1 + DepthBelow(status, n["name"]));
    }
    return depth;
}

int DeepestLevel(const nlohmann::json& status) {
    int deepest = 1;
    for (const auto& n : status["nodes"]) {
        if (n["level"].is_number() && n["level"].get<int>() < 127) deepest = std::max(deepest, n["level"].get<int>());
    }
    return deepest;
}

bool NoCameraInTree(const nlohmann::json& status) {
    for (const auto& n : status["nodes"]) {
        if (n["role"] == "camera" && n["parent"].is_string()) return false;
    }
    return true;
}

// One measured change: the event, then the time until the tree settled again (nothing when it
// did not within the time-out) and the rootless seconds it cost meanwhile.
struct Measured {
    std::optional<double> seconds;
    double floor = 0, rootless = 0;
};

// A world kept running across the cycles of one scenario.
class Scenario {
public:
    using Cycle = std::function<std::vector<Measured>(KitWorld&, const nlohmann::json& settled)>;
    Scenario(std::string world, Cycle cycle) : world_(std::move(world)), cycle_(std::move(cycle)) {}

    // The measurements of cycle `i` (one per measured event of the cycle); nothing when the world
    // did not start or settle before the cycle.
    std::vector<Measured> Run(int i) {
        if (results_.count(i)) return results_[i];
        if (!w_) Start();
        nlohmann::json settled = w_ ? w_->WaitSettled(kStable, kSettleTimeout) : nlohmann::json();
        if (!settled.is_object()) {
            Stop();
            return {};
        }
        results_[i] = cycle_(*w_, settled);
        bool healed = std::all_of(results_[i].begin(), results_[i].end(), [](const Measured& m) { return m.seconds; });
        if (i + 1 == Runs() || !healed) Stop();  // a broken tree would spoil the next cycle
        return results_[i];
    }

private:
    void Start() {
        dir_ = MakeWorkDir();
        w_ = std::make_unique<KitWorld>(WorldPath(world_), dir_, std::vector<std::string>{"--timeout", "7200"});
        if (!w_->Started()) Stop();
    }
    void Stop() {
        w_.reset();
        RemoveWorkDir(dir_);
    }

    std::string world_, dir_;
    Cycle cycle_;
    std::unique_ptr<KitWorld> w_;
    std::map<int, std::vector<Measured>> results_;
};

// Applies `event` to `node`, waits for the tree to settle (every powered camera rooted but those in
// `mayStayOut`), and measures from the event.
Measured Settle(KitWorld& w, const std::string& node, const std::string& event, double floor,
                const std::vector<std::string>& mayStayOut = {}) {
    const nlohmann::json before = w.Status();
    Measured m;
    m.floor = floor;
    if (!before.is_object() || !w.Event(node, event)) return m;
    const double t0 = before.value("t", 0.0);
    nlohmann::json settled = w.WaitSettled(kStable, kSettleTimeout, mayStayOut);
    if (!settled.is_object()) return m;
    auto changes = ParseChanges(settled["changes"]);
    m.seconds = SettleSeconds(changes, PoweredCameras(settled, mayStayOut), t0, settled["t"].get<double>());
    // Everything settled is rooted, so what the cameras lost after the settle is nothing.
    m.rootless = RootlessSeconds(settled) - RootlessSeconds(before);
    return m;
}

std::vector<Measured> CameraLoss(KitWorld& w, const nlohmann::json& settled) {
    const std::string victim = CameraAtLevel(settled, 2);
    const double floor = floor::CameraLoss(DepthBelow(settled, victim));
    Measured m = Settle(w, victim, "power-off", floor);
    w.Event(victim, "power-on");
    return {m};
}

std::vector<Measured> RecorderRestart(KitWorld& w, const nlohmann::json& settled) {
    const double floor = floor::RecorderRestart(DeepestLevel(settled));
    if (!w.Event("nvr", "power-off")) return {};
    for (int waited = 0; waited < 120 && !NoCameraInTree(w.Status()); ++waited)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    return {Settle(w, "nvr", "power-on", floor)};
}

std::string WiredRoot(const nlohmann::json& settled) {
    for (const auto& n : settled["nodes"]) {
        if (n["role"] == "camera" && n["level"] == 1) return n["name"];
    }
    return "";
}

std::vector<Measured> WiredCable(KitWorld& w, const nlohmann::json& settled) {
    const std::string root = WiredRoot(settled);
    const int depth = DepthBelow(settled, root);
    Measured pulled = Settle(w, root, "unplug-eth", floor::WiredPull(depth), {root});
    Measured replugged = Settle(w, root, "plug-eth", floor::WiredReplug(depth));
    return {pulled, replugged};
}

Scenario& Loss() {
    static Scenario s("full-kit", CameraLoss);
    return s;
}
Scenario& Restart() {
    static Scenario s("full-kit", RecorderRestart);
    return s;
}
Scenario& Wired() {
    static Scenario s("full-kit-wired", WiredCable);
    return s;
}

void BM_Heal(benchmark::State& state, Scenario* scenario, size_t which, const std::string& name) {
    static std::map<std::string, int> repetitions;
    for (auto _ : state) {
        auto cycle = scenario->Run(repetitions[name]++);
        if (cycle.size() <= which) {
            state.SkipWithError("the world did not start or settle before the event");
            break;
        }
        const Measured& m = cycle[which];
        Record("healing/" + name, m.seconds, m.floor, m.rootless);
        if (!m.seconds) {
            state.SkipWithError("not healed: a camera stayed without a path to the recorder for the settle time-out");
            break;
        }
        state.SetIterationTime(*m.seconds);
        state.counters["floor_s"] = m.floor;
        state.counters["x_floor"] = *m.seconds / m.floor;
        state.counters["rootless_s"] = m.rootless;
        state.counters["load1"] = LoadAverage1();
    }
}

BENCHMARK_CAPTURE(BM_Heal, camera_loss, &Loss(), 0, std::string("camera_loss"))->Apply(AsKitRun);
BENCHMARK_CAPTURE(BM_Heal, recorder_restart, &Restart(), 0, std::string("recorder_restart"))->Apply(AsKitRun);
BENCHMARK_CAPTURE(BM_Heal, wired_pull, &Wired(), 0, std::string("wired_pull"))->Apply(AsKitRun);
BENCHMARK_CAPTURE(BM_Heal, wired_replug, &Wired(), 1, std::string("wired_replug"))->Apply(AsKitRun);

}  // namespace

int main(int argc, char** argv) { return RunKitBenchmarks(argc, argv); }
