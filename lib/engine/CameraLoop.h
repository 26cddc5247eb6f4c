// One run of the camera loop: the steps of a pass, with the pass counter and the evidence for a
// parent switch. LinkSys::loop owns one per run; tests drive passes one at a time.
#pragma once

#include <cstdint>

#include "platform/Quorl_wifi_api.h"

class LinkSys;
class Global;

class CameraLoop {
public:
    enum class PassEnd { Sleep, NextAtOnce };

    explicit CameraLoop(LinkSys& link);

    // Runs the steps of one pass; NextAtOnce means the next pass starts without the 1-second pause.
    PassEnd Pass();

    int32_t PassCount() const { return i_; }
    int32_t DelayTimes() const { return delay_times_; }

private:
    void ExpireFormerLevelBound();
    void WatchEthernet();
    void PeriodicSearch();
    void CheckStationLink();
    void LeaveTree();
    void RefuseFormerSubtree();
    void BridgeAndRootUpkeep();
    void KeepRootApUp();
    void CountLinklessPass();
    void Announce();
    PassEnd LevelAndParentUpkeep();
    void RefreshNodeInfo();
    void CheckParent();
    enum class Sighting { Seen, Missing, OutsideTree };
    bool SameAsLastCheck(Sighting now);
    bool ParentAmongFirstPaired();
    PassEnd ReEvaluateParent();
    PassEnd SwitchParent(_Wifi_Recv_Info& cand);
    void WriteNetMap();

    LinkSys& l_;
    Global& g_;
    int32_t i_ = 0;
    int32_t delay_times_ = 0;
    int32_t placeLostAt_ = 0;     // pass in which the camera last left the tree
    int32_t searchedAt_ = 0;      // pass in which LeaveTree last searched
    Sighting lastSighting_ = Sighting::Seen;  // what the last parent check saw of lastParent_
    uint8_t lastParent_[6] = {};
};
