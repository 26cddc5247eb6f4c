/*
 * Gathers the measured runs of a kit benchmark binary in one process-wide map and takes the
 * program from argument parsing to the closing table. Benchmarks hand their runs to Record while
 * RunSpecifiedBenchmarks works, and SummaryText reads the map only after that, so the table covers
 * the whole session. Settings from the environment are checked before the first run and also go
 * into the benchmark context, so that saved results carry them.
 */
#include "KitBench.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <stdexcept>
#include <vector>

#include "KitWorld.h"

namespace kitbench {

namespace {

std::map<std::string, std::vector<Sample>>& Samples() {
    static std::map<std::string, std::vector<Sample>> samples;
    return samples;
}

// Runs without seconds are dropped before `field` sees them, which is what lets a caller's lambda
// dereference the optional. The result may be shorter than `runs`, or empty.
template <typename F>
std::vector<double> Column(const std::vector<Sample>& runs, F field) {
    std::vector<double> v;
    for (const auto& s : runs) {
        if (s.seconds) v.push_back(field(s));
    }
    return v;
}

// An empty column prints as "-", so it cannot be mistaken for a measured 0.0.
std::string Figure(const std::vector<double>& v, double p) {
    char text[16] = "-";
    if (!v.empty()) std::snprintf(text, sizeof text, "%.1f", Percentile(v, p));
    return text;
}

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

std::string SummaryText(const std::map<std::string, std::vector<Sample>>& samples) {
    if (samples.empty()) return "";
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "\n%-28s %4s %6s %8s %8s %8s %8s %8s  %-23s  %s\n", "scenario", "runs", "healed",
                  "median", "min", "max", "floor", "x floor", "rootless s (median max)", "load avg (median min max)");
    text += line;
    for (const auto& [name, runs] : samples) {
        auto secs = Column(runs, [](const Sample& s) { return *s.seconds; });
        auto rootless = Column(runs, [](const Sample& s) { return s.rootless; });
        std::vector<double> loads;
        // Load is taken from every run, healed or not, unlike the two columns above.
        for (const auto& s : runs) loads.push_back(s.load);
        // front() needs at least one run per scenario; Record keeps that by creating an entry and
        // filling it in one statement.
        const double floor = runs.front().floor;
        char healed[16], ratio[16] = "-";
        std::snprintf(healed, sizeof healed, "%zu/%zu", secs.size(), runs.size());
        // A median of 12 s over a floor of 8 s prints 1.50. A floor of 0 means none, so the ratio
        // stays "-" and nothing is divided by zero.
        if (floor > 0 && !secs.empty()) std::snprintf(ratio, sizeof ratio, "%.2f", Percentile(secs, 50) / floor);
        const std::string rootlessText = Figure(rootless, 50) + " " + Figure(rootless, 100);
        std::snprintf(line, sizeof line, "%-28s %4zu %6s %8s %8s %8s %8.1f %8s  %-23s  %.1f %.1f %.1f\n", name.c_str(),
                      runs.size(), healed, secs.empty() ? "none" : Figure(secs, 50).c_str(), Figure(secs, 0).c_str(),
                      Figure(secs, 100).c_str(), floor, ratio, rootlessText.c_str(), Percentile(loads, 50),
                      Percentile(loads, 0), Percentile(loads, 100));
        text += line;
    }
    return text +
           "healed: runs in which every camera was rooted again (its parents leading to the recorder) within the\n"
           "time-out; the seconds and the rootless seconds (summed over cameras associated without a path to\n"
           "the recorder, from the event to the settle) are those runs' figures\n";
}

int Runs() {
    const char* text = std::getenv("AIRBOND_BENCH_RUNS");
    // atoi gives 0 for text that is no number, so such a value falls back to 5 just like a
    // negative one.
    int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : 5;
}

void Record(const std::string& name, std::optional<double> seconds, double floorSeconds, double rootlessSeconds) {
    Samples()[name].push_back({seconds, floorSeconds, rootlessSeconds, LoadAverage1()});
}

// Apply calls this while the benchmarks are being registered, before main, so the run count is
// read from the environment that early. Manual time makes the reported figure the one passed to
// SetIterationTime, not the wall clock.
void AsKitRun(benchmark::internal::Benchmark* b) {
    b->Iterations(1)
        ->Repetitions(Runs())
        ->UseManualTime()
        ->Unit(benchmark::kSecond)
        ->ComputeStatistics("min", Min)
        ->ComputeStatistics("max", Max);
}

std::string MakeWorkDir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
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
    // With an error code remove_all reports failures instead of throwing them, so a folder that
    // cannot be deleted does not end the benchmark.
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
    std::optional<double> scanMiss;
    std::vector<std::pair<std::string, std::string>> cameraSettings;
    // WorldForRun reads the same settings for each world; parsing them here first turns a bad
    // value into a message and exit code 2 instead of an exception in the middle of a run.
    try {
        scanMiss = ScanMissSetting();
        cameraSettings = CameraSettingsOverride();
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 2;
    }
    std::printf("machine: %s; load average at start %.1f\n", MachineLine().c_str(), LoadAverage1());
    benchmark::AddCustomContext("machine", MachineLine());
    if (scanMiss) {
        std::printf("radio: each scan misses each beacon with probability %g (AIRBOND_BENCH_SCAN_MISS)\n", *scanMiss);
        benchmark::AddCustomContext("scan_miss", std::to_string(*scanMiss));
    }
    for (const auto& [key, value] : cameraSettings) {
        std::printf("cameras: %s=%s (AIRBOND_BENCH_CAMERA_SETTINGS)\n", key.c_str(), value.c_str());
        benchmark::AddCustomContext("camera_" + key, value);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fputs(SummaryText(Samples()).c_str(), stdout);
    return 0;
}

}  // namespace kitbench
