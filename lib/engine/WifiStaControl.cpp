#include "WifiStaControl.h"

#include "Cfg.h"

WifiStaControl::WifiStaControl(Cfg* list) : cfg(list) {}

void WifiStaControl::SetMetric(double slope, double scale, double offset, double bonus, double penalty) {
    RelaSlope = slope;
    RelaScale = scale;
    RelaOffset = offset;
    ParentBonus = bonus;
    LevelPenalty = penalty;
}
