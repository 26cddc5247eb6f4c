// Kit benchmarks: a world run by the simulator, and what its records say about the tree.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kitbench {

// The reference worlds shipped with the simulator.
std::string WorldPath(const std::string& name);
// The world a run in `workDir` uses: `worldPath` itself, or a copy there with this run's radio
// setting (ScanMissSetting) and camera settings (CameraSettingsOverride).
std::string WorldForRun(const std::string& worldPath, const std::string& workDir);

// Installation settings that every camera of this run's worlds gets besides the world's own
// (AIRBOND_BENCH_CAMERA_SETTINGS="key=value ...", e.g. "search_period=1"); empty when unset.
// Throws std::invalid_argument for an entry that is no key=value pair.
std::vector<std::pair<std::string, std::string>> CameraSettingsOverride();

// The radio's chance to miss a beacon per scan that every world of this run gets
// (AIRBOND_BENCH_SCAN_MISS, written into a copy of the world: the shipped files stay as they
// are); nothing when unset. Throws std::invalid_argument when it is not a probability below 1.
std::optional<double> ScanMissSetting();

// One tree change as the simulator recorded it: a node's parent, advertised level, and whether
// its parents then led to the recorder (the simulator's judgement, which knows the cables).
struct Change {
    double t = 0;
    std::string node;
    std::optional<std::string> parent;
    std::optional<int> level;
    bool rooted = false;
};
std::vector<Change> ParseChanges(const nlohmann::json& list);

// A camera is in the tree while its parents lead to the recorder (or it is a wired root on the
// recorder's segment); an island or a circle of parents is not.
bool InTree(const Change& c);

// When `node` last entered the tree, or moved to another parent, in [from, to]; nothing when
// it did not.
std::optional<double> LastEntry(const std::vector<Change>& changes, const std::string& node, double from, double to);

// Seconds from `from` until every camera in `cameras` had entered the tree for the last time
// before `to` (0 when none of them left it); nothing when one of them is out of the tree at `to`.
std::optional<double> SettleSeconds(const std::vector<Change>& changes, const std::vector<std::string>& cameras,
                                    double from, double to);

// `airbond-sim run` on a world in the background, driven through the simulator's commands.
class KitWorld {
public:
    KitWorld(const std::string& worldPath, const std::string& workDir, const std::vector<std::string>& runArgs = {});
    ~KitWorld();
    KitWorld(const KitWorld&) = delete;
    KitWorld& operator=(const KitWorld&) = delete;

    bool Started() const { return !id_.empty(); }
    const std::string& LogsDir() const { return logs_; }
    nlohmann::json Status() const;
    bool Event(const std::string& node, const std::string& event) const;
    // Runs `shell` inside `node`; its standard output.
    std::string Exec(const std::string& node, const std::string& shell) const;
    // Waits until every powered camera but those in `mayStayOut` is rooted and the tree held still
    // for `stableSeconds`; the last status, or null on time-out. (A wired root whose cable is out
    // never searches, so it cannot be in the tree until the cable is back.)
    nlohmann::json WaitSettled(double stableSeconds, double timeoutSeconds,
                               const std::vector<std::string>& mayStayOut = {}) const;
    // Waits for the simulator to end by itself (--until-converged) or ends it; its --json record.
    nlohmann::json Finish(double timeoutSeconds);

private:
    std::string work_, logs_, json_, id_;
    pid_t pid_ = -1;
};

// Seconds cameras were associated without a path to the recorder, summed, since the world
// started (a status or --json record).
double RootlessSeconds(const nlohmann::json& record);

// Powered cameras of a status or --json record, but those in `except`.
std::vector<std::string> PoweredCameras(const nlohmann::json& status, const std::vector<std::string>& except = {});
// The first camera advertising `level`, preferring one with children; "" when none.
std::string CameraAtLevel(const nlohmann::json& status, int level);

double LoadAverage1();
std::string MachineLine();  // cores, CPU model, kernel

// Order statistics of a sample.
double Percentile(std::vector<double> v, double p);

}  // namespace kitbench
