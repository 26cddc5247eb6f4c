// Station side: parent scanning, relation metric and connection.
#pragma once

#include <cstdint>

#include "platform/Quorl_wifi_api.h"

class Cfg;

class WifiStaControl {
public:
    explicit WifiStaControl(Cfg* cfg);

    _Wifi_Recv_Info Scanning(int channel);
    _Wifi_Recv_Info ScanningFather();
    double CalRela(int rssi, int rela);
    int Connect(_Wifi_Recv_Info& candidate);
    int DisConnect();

    // Scan channel derived from an access point channel: 0 scans 9, 15 scans 2.
    static int ScanChannel(int apChannel);

    // A kit node's level travels in clear text: one outside the tree (0, or deeper than any node
    // may be) is no candidate and no parent's place, whatever the rest of its record says.
    static bool IsTreeLevel(int level, int maxLevel);

    void SetMetric(double slope, double scale, double offset, double bonus, double penalty);

    Cfg* cfg;
    double RelaSlope = 0;
    double RelaScale = 0;
    double RelaOffset = 0;
    double ParentBonus = 0;
    double LevelPenalty = 0;
    // Deepest level a candidate may advertise to score at all; 0 means no bound. The camera loop
    // sets it for a while after the camera left the tree (its former subtree's beacons are stale).
    int32_t DeepestParentLevel = 0;
    // Whether the last Scanning() heard the parent at all: a best candidate other than the parent
    // says something about the parent only when both were in the same scan.
    bool ParentInLastScan = false;
    uint8_t ParentMac[6] = {};
    char ParentSsid[32] = {};
};
