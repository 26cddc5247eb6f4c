#include "Floor.h"

namespace kitbench::floor {

double CameraPassStart(int k) {
    // wlan0 wait, then pass 1 rewrites the beacon (the first Ethernet probe differs from the
    // initial state); passes that are multiples of 15 rewrite it once more (level 127).
    double t = kWlan0Wait + kInsert + (k - 1) * kPass;
    for (int m = kUpkeepPeriod; m < k; m += kUpkeepPeriod) t += kInsert;
    return t;
}

double Building(int deepestLevel) {
    double parentAdvertises = RecorderAdvertises();
    double associated = 0;
    for (int level = 2; level <= deepestLevel; ++level) {
        int k = kScanPeriod;
        while (CameraPassStart(k) < parentAdvertises) k += kScanPeriod;
        associated = CameraPassStart(k) + SearchToLastAssociation(level - 1);
        parentAdvertises = CameraPassStart(k) + SearchToAssociation() + AssociationToBeacon();
    }
    return associated;
}

double RecorderRestart(int deepestLevel) {
    // Every search happens right when the parent starts advertising (the most favourable phase).
    const int hops = deepestLevel - 1;
    return RecorderAdvertises() + (hops - 1) * (SearchToAssociation() + AssociationToBeacon()) +
           SearchToLastAssociation(deepestLevel - 1);
}

double CameraLoss(int depth) {
    // Each orphan notices at once, stops its station (its own access point goes down after
    // that, so its children notice then) and associates after the attach procedure's station stop;
    // the deepest one's association counts once its access point restart is over (the reference
    // worlds stay well above the deepest level).
    return depth * kStationStop + SearchToLastAssociation(1);
}

double WiredPull(int depth) { return kOfflineNotices + CameraLoss(depth); }

double WiredReplug(int depth) {
    // The first probe that sees the link rewrites the beacon, then root promotion stops the
    // access point: the children leave at once.
    return kInsert + CameraLoss(depth);
}

}  // namespace kitbench::floor
