#include <cfenv>
#include <cmath>

#include "sta_fixture.h"

namespace camtest {
namespace {

struct MetricCase {
    int rssi;
    int rela;
    bool wiredRoot;
    double expected;
};

class StaMetricTest : public StaTest, public ::testing::WithParamInterface<MetricCase> {};

TEST_P(StaMetricTest, RelationThroughALink) {
    const MetricCase& c = GetParam();
    Global::GetInstance()->IsRepeater = c.wiredRoot ? 1 : 0;
    EXPECT_NEAR(sta->CalRela(c.rssi, c.rela), c.expected, 1e-3) << "rssi " << c.rssi << " rela " << c.rela;
}

// Link factor q with slope 1.7, scale 0.03, offset 0.7: 0.622 at -70 dBm, 0.9994 at -50 dBm.
INSTANTIATE_TEST_SUITE_P(
    Figures, StaMetricTest,
    ::testing::Values(MetricCase{-70, 30, false, 0.311},    // relation raised to the 50 % floor
                      MetricCase{-70, 2, false, 0.311},     // just above 1 % counts as 50 %
                      MetricCase{-70, 1, false, 0.00622},   // 1 % is not raised
                      MetricCase{-70, 49, false, 0.311},
                      MetricCase{-70, 60, false, 0.3733},
                      MetricCase{-70, 100, false, 0.6222},
                      MetricCase{-50, 100, false, 0.9994},  // q reaches about 1 near -50 dBm
                      MetricCase{-30, 100, false, 1.0},     // q is clamped at 1
                      MetricCase{-87, 100, false, 0.00481}, // last positive q: weaker than the floor
                      MetricCase{-88, 100, false, 0.01},    // q not positive: the weakest link
                      MetricCase{-95, 50, false, 0.005},
                      MetricCase{-100, 100, false, 0.01},   // no logarithm of zero
                      MetricCase{-101, 100, false, 0.01},   // nor of a negative number
                      MetricCase{-128, 100, false, 0.01},
                      MetricCase{20, 100, false, 1.0},      // a positive report is a strong link
                      MetricCase{-70, 0, false, 0.0},       // no relation, whatever the signal
                      MetricCase{-40, 0, false, 0.0},
                      MetricCase{-70, 30, true, 0.3733},    // a wired root doubles the relation
                      MetricCase{-70, 60, true, 0.6160},    // doubled and capped at 99
                      MetricCase{-70, 10, true, 0.311}));   // doubled, then the floor

// log10 of zero raises the division-by-zero flag, of a negative number the invalid flag.
TEST_F(StaTest, WeakestSignalsNeverReachTheLogarithmOutsideItsDomain) {
    for (int rssi = -128; rssi <= -95; ++rssi) {
        std::feclearexcept(FE_ALL_EXCEPT);
        const double r = sta->CalRela(rssi, 100);
        EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_INVALID), 0) << "rssi " << rssi;
        EXPECT_GT(r, 0.0) << "rssi " << rssi;
        EXPECT_LE(r, 0.01) << "rssi " << rssi;
    }
}

TEST_F(StaTest, NonPositiveLinkFactorIsZeroWithoutSignal) {
    sta->SetMetric(1.7, 0.03, -5.0, 0.08, 0.1);
    EXPECT_DOUBLE_EQ(sta->CalRela(0, 100), 0.0);
    EXPECT_DOUBLE_EQ(sta->CalRela(-60, 100), 0.01);
}

TEST_F(StaTest, ZeroScaleNeverYieldsNaN) {
    sta->SetMetric(1.7, 0.0, 0.7, 0.08, 0.1);
    const double r = sta->CalRela(-60, 100);
    EXPECT_FALSE(std::isnan(r));
    EXPECT_DOUBLE_EQ(r, 0.01);
}

}  // namespace
}  // namespace camtest
