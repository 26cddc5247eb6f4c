// Network building time: every node of a reference world powered on at once, until every camera
// that can reach the tree is associated with its final parent and its parents lead to the
// recorder (the simulator's own record of tree changes; its 20 s stability window is not
// counted), and the rootless seconds on the way. Floor: bench/FLOOR.md.
#include <algorithm>

#include "Floor.h"
#include "KitBench.h"
#include "KitWorld.h"

namespace {

using namespace kitbench;

constexpr const char* kConvergeTimeout = "400";

int DeepestLevel(const nlohmann::json& record) {
    int deepest = 1;
    for (const auto& n : record["nodes"]) {
        if (n["level"].is_number()) deepest = std::max(deepest, n["level"].get<int>());
    }
    return deepest;
}

void BM_Building(benchmark::State& state, const std::string& world) {
    for (auto _ : state) {
        std::string dir = MakeWorkDir();
        nlohmann::json record;
        {
            KitWorld w(WorldPath(world), dir, {"--until-converged", "--timeout", kConvergeTimeout});
            if (!w.Started()) {
                state.SkipWithError("the simulator did not start");
                break;
            }
            record = w.Finish(std::stod(kConvergeTimeout) + 30);
        }
        RemoveWorkDir(dir);
        if (!record.is_object()) {
            state.SkipWithError("the simulator left no record");
            break;
        }
        const int deepest = DeepestLevel(record);
        const double floor = floor::Building(deepest);
        std::optional<double> seconds;
        if (record["converged_at"].is_number()) {
            const double end = record["converged_at"].get<double>() + 60;  // the stability window and more
            seconds = SettleSeconds(ParseChanges(record["changes"]), PoweredCameras(record), 0, end);
        }
        const double rootless = RootlessSeconds(record);  // converged: nothing rootless after the settle
        Record("building/" + world, seconds, floor, rootless);
        if (!seconds) {
            state.SkipWithError("the tree did not converge: a camera without a path to the recorder");
            break;
        }
        state.SetIterationTime(*seconds);
        state.counters["deepest_level"] = deepest;
        state.counters["floor_s"] = floor;
        state.counters["x_floor"] = *seconds / floor;
        state.counters["rootless_s"] = rootless;
        state.counters["load1"] = LoadAverage1();
    }
}

BENCHMARK_CAPTURE(BM_Building, small_kit, std::string("small-kit"))->Apply(AsKitRun);
BENCHMARK_CAPTURE(BM_Building, full_kit, std::string("full-kit"))->Apply(AsKitRun);
BENCHMARK_CAPTURE(BM_Building, chain, std::string("chain"))->Apply(AsKitRun);

}  // namespace

int main(int argc, char** argv) { return RunKitBenchmarks(argc, argv); }
