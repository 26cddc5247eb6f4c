#include "KitBench.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "KitWorld.h"

namespace kitbench {

namespace {

struct Sample {
    double seconds, floor, load;
};

std::map<std::string, std::vector<Sample>>& Samples() {
    static std::map<std::string, std::vector<Sample>> samples;
    return samples;
}

template <typename F>
std::vector<double> Column(const std::vector<Sample>& runs, F field) {
    std::vector<double> v;
    for (const auto& s : runs) v.push_back(field(s));
    return v;
}

void PrintSummary() {
    if (Samples().empty()) return;
    std::printf("\n%-28s %4s %8s %8s %8s %8s %8s  %s\n", "scenario", "runs", "median", "min", "max", "floor",
                "x floor", "load avg (median min max)");
    for (const auto& [name, runs] : Samples()) {
        auto secs = Column(runs, [](const Sample& s) { return s.seconds; });
        auto loads = Column(runs, [](const Sample& s) { return s.load; });
        const double median = Percentile(secs, 50), floor = runs.front().floor;
        char ratio[16] = "-";
        if (floor > 0) std::snprintf(ratio, sizeof ratio, "%.2f", median / floor);
        std::printf("%-28s %4zu %8.1f %8.1f %8.1f %8.1f %8s  %.1f %.1f %.1f\n", name.c_str(), runs.size(), median,
                    *std::min_element(secs.begin(), secs.end()), *std::max_element(secs.begin(), secs.end()), floor,
                    ratio, Percentile(loads, 50), *std::min_element(loads.begin(), loads.end()),
                    *std::max_element(loads.begin(), loads.end()));
    }
}

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int Runs() {
    const char* text = std::getenv("AIRBOND_BENCH_RUNS");
    int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : 5;
}

void Record(const std::string& name, double seconds, double floorSeconds) {
    Samples()[name].push_back({seconds, floorSeconds, LoadAverage1()});
}

void AsKitRun(benchmark::internal::Benchmark* b) {
    b->Iterations(1)
        ->Repetitions(Runs())
        ->UseManualTime()
        ->Unit(benchmark::kSecond)
        ->ComputeStatistics("min", Min)
        ->ComputeStatistics("max", Max);
}

std::string MakeWorkDir() {
    char pattern[] = "/var/tmp/airbond-bench-XXXXXX";
    if (!mkdtemp(pattern)) return "";
    return pattern;
}

void RemoveWorkDir(const std::string& dir) {
    if (dir.empty()) return;
    if (std::getenv("AIRBOND_BENCH_KEEP")) {
        std::printf("kept %s\n", dir.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

int RunKitBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (geteuid() != 0) {
        std::fprintf(stderr, "%s: the kit simulator needs root\n", argv[0]);
        return 2;
    }
    std::printf("machine: %s; load average at start %.1f\n", MachineLine().c_str(), LoadAverage1());
    benchmark::AddCustomContext("machine", MachineLine());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}

}  // namespace kitbench
