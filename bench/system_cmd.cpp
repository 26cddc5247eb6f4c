// Cost of system_cmd against a plain posix_spawn + waitpid of "/bin/sh -c true", with the
// descriptor limit raised to 1,048,576: closing the inherited descriptors and resetting the
// child's signals must not scale with the size of the descriptor table. The fork fallback (C
// libraries without a descriptor-closing spawn) is measured beside them.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/Net_info.h"

extern char** environ;

namespace {

constexpr rlim_t kWantedDescriptors = 1048576;

void BM_SystemCmd(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(system_cmd("true"));
}

void BM_ForkFallback(benchmark::State& state) {
    for (auto _ : state) {
        int status = 0;
        const pid_t pid = quorl::SpawnShellByFork("true", -1);
        if (pid > 0) waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}

void BM_PlainSpawn(benchmark::State& state) {
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}

// The work happens in child processes: wall time is what counts.
BENCHMARK(BM_SystemCmd)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->MinTime(0.5);
BENCHMARK(BM_PlainSpawn)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->MinTime(0.5);
BENCHMARK(BM_ForkFallback)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->MinTime(0.5);

// Raises the soft and, when needed, the hard limit; returns the soft limit in force.
rlim_t RaiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit wanted{kWantedDescriptors, limit.rlim_max > kWantedDescriptors ? limit.rlim_max : kWantedDescriptors};
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        limit.rlim_cur = limit.rlim_max;  // not privileged: as far as the hard limit allows
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Prints the usual table, then the ratio of the two medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate) continue;
            stats_[run.run_name.function_name][run.aggregate_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const double ours = stats_["BM_SystemCmd"]["median"];
        const double plain = stats_["BM_PlainSpawn"]["median"];
        const double fork = stats_["BM_ForkFallback"]["median"];
        if (ours > 0 && plain > 0) {
            printf("median system_cmd %.1f us, plain spawn %.1f us, ratio %.3f (goal <= 1.15)\n", ours, plain,
                   ours / plain);
        }
        if (fork > 0 && plain > 0) printf("median fork fallback %.1f us, ratio %.3f\n", fork, fork / plain);
    }

private:
    std::map<std::string, std::map<std::string, double>> stats_;
};

}  // namespace

int main(int argc, char** argv) {
    const rlim_t limit = RaiseDescriptorLimit();
    printf("RLIMIT_NOFILE %llu%s\n", static_cast<unsigned long long>(limit),
           limit < kWantedDescriptors ? " (could not reach 1048576)" : "");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("RLIMIT_NOFILE", std::to_string(limit));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
