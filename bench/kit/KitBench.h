// Shared frame of the kit benchmarks: runs in manual (simulated kit) time, their figures, and the
// summary printed after Google Benchmark's table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kitbench {

// Runs per scenario: 5, or AIRBOND_BENCH_RUNS for a quick look.
int Runs();

// One measured run: seconds (nothing: the tree did not heal or form within the time-out), the
// schedule floor (0: none), the rootless seconds it cost, and the machine's load average.
struct Sample {
    std::optional<double> seconds;
    double floor = 0, rootless = 0, load = 0;
};
void Record(const std::string& name, std::optional<double> seconds, double floorSeconds, double rootlessSeconds);

// The summary printed after the benchmark table, one line per scenario: how many runs healed, and
// the healed runs' figures (a run that never healed is counted, never averaged in).
std::string SummaryText(const std::map<std::string, std::vector<Sample>>& samples);

// kRuns repetitions of one iteration each, timed by the benchmark itself, with min and max
// (for ->Apply).
void AsKitRun(benchmark::internal::Benchmark* b);

// A fresh working folder (world records and node logs); removed by RemoveWorkDir unless
// AIRBOND_BENCH_KEEP is set.
std::string MakeWorkDir();
void RemoveWorkDir(const std::string& dir);

// main() of a kit benchmark: needs root, prints the machine, runs, prints the summary.
int RunKitBenchmarks(int argc, char** argv);

}  // namespace kitbench
