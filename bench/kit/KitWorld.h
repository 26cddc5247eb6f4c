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

// One tree change as the simulator recorded it: a node's parent and advertised level.
struct Change {
    double t = 0;
    std::string node;
    std::optional<std::string> parent;
    std::optional<int> level;
};
std::vector<Change> ParseChanges(const nlohmann::json& list);

// A camera is in the tree while associated with a parent, or while it is a root at level 1.
bool InTree(const Change& c);

// When `node` last entered the tree, or moved to another parent, in [from, to]; nothing when
// it did not.
std::optional<double> LastEntry(const std::vector<Change>& changes, const std::string& node, double from, double to);

// Seconds from `from` until every camera in `cameras` had entered the tree for the last time
// before `to` (0 when none of them left it).
double SettleSeconds(const std::vector<Change>& changes, const std::vector<std::string>& cameras, double from,
                     double to);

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
    // Waits until every powered camera has a path to a root and the tree held still for
    // `stableSeconds`; the last status, or null on time-out.
    nlohmann::json WaitSettled(double stableSeconds, double timeoutSeconds) const;
    // Waits for the simulator to end by itself (--until-converged) or ends it; its --json record.
    nlohmann::json Finish(double timeoutSeconds);

private:
    std::string work_, logs_, json_, id_;
    pid_t pid_ = -1;
};

// Powered cameras of a status or --json record.
std::vector<std::string> PoweredCameras(const nlohmann::json& status);
// The first camera advertising `level`, preferring one with children; "" when none.
std::string CameraAtLevel(const nlohmann::json& status, int level);

double LoadAverage1();
std::string MachineLine();  // cores, CPU model, kernel

// Order statistics of a sample.
double Percentile(std::vector<double> v, double p);

}  // namespace kitbench
