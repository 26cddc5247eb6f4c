// Shared frame of the kit benchmarks: runs in manual (simulated kit) time, their figures, and the
// summary printed after Google Benchmark's table.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace kitbench {

// Runs per scenario: 5, or AIRBOND_BENCH_RUNS for a quick look.
int Runs();

// One measured run: seconds, the schedule floor (0: none) and the machine's load average.
void Record(const std::string& name, double seconds, double floorSeconds);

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
