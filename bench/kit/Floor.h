// The schedule floor: the least time the link loops allow for forming or healing the tree, from
// their fixed sleeps, waits and pass periods alone (radio, scans and commands instantaneous).
// bench/FLOOR.md derives every figure step by step.
#pragma once

namespace kitbench::floor {

constexpr double kPass = 1.0;              // sleep at the end of every loop pass
constexpr int kScanPeriod = 5;             // passes between parent searches outside the tree
constexpr int kUpkeepPeriod = 15;          // passes between beacon refreshes (one insert each)
constexpr double kInsert = 0.1;            // pause after inserting the beacon user data
constexpr double kWlan0Wait = 1.0;         // start-up wait for wlan0
constexpr double kRecorderStartSleep = 5;  // the recorder program's sleep before the library starts
constexpr double kRecorderLoopStart = 1;   // the recorder loop's sleep before it starts its access point
constexpr double kStationStop = 0.2;       // station daemon stop
constexpr double kStationStart = 2.0;      // station daemon start
constexpr double kApRestart = 0.1;         // two 50 ms waits around the repeater access point restart
constexpr double kAttachSettle = 2.0;      // the attach procedure's sleep after addressing br0
constexpr double kOfflineNotices = 5.0;    // five repeater-offline notices, one second apart
constexpr int kMaxLevel = 8;               // the host programs' deepest level

// Power-on until the recorder's beacon says level 1.
constexpr double RecorderAdvertises() { return kRecorderStartSleep + kWlan0Wait + kRecorderLoopStart + kInsert; }
// From the pass that finds a parent to the association, and on to the new level in the beacon.
constexpr double SearchToAssociation() { return kStationStop; }
constexpr double AssociationToBeacon() { return kStationStart + kApRestart + kAttachSettle + kInsert; }
// From the pass that finds a parent at `parentLevel` to the association the benchmarks count, the
// last one: a camera that may still get children restarts its access point after the station
// start, and the restart takes wlan0 down, which drops the association until the access point is
// up again (after the first 50 ms wait).
constexpr double SearchToLastAssociation(int parentLevel) {
    return parentLevel >= kMaxLevel - 1 ? kStationStop : kStationStop + kStationStart + kApRestart / 2;
}

// Start of pass k of a camera outside the tree whose searches found nothing so far.
double CameraPassStart(int k);

// Simultaneous power-on until the deepest camera (at `deepestLevel`) is associated.
double Building(int deepestLevel);
// Recorder power-on until the deepest camera is associated again.
double RecorderRestart(int deepestLevel);
// Power-off of a camera until the last of the `depth` levels below it is associated again.
double CameraLoss(int depth);
// A wired root's cable pulled, or plugged back, until `depth` levels below it are associated.
double WiredPull(int depth);
double WiredReplug(int depth);

}  // namespace kitbench::floor
