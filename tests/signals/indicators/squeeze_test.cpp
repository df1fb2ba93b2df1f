#include "signals/indicators/squeeze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using kestrune::Bar;

Bar bar_at(double close, double range) { return Bar{0, 100, close + range / 2, close - range / 2, close, 1000}; }

// Forty bars whose closes step 99, 99, 101, 101, ... (deviation 1) with
// ranges of 0.6: the 20-bar ATR is about 1.41, so a 1.5 ATR Keltner channel
// is just wider than 2-deviation bands and the series sits in a squeeze.
std::vector<Bar> coiled(std::size_t count = 40) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < count; ++i) bars.push_back(bar_at((i / 2) % 2 ? 101 : 99, 0.6));
    return bars;
}

struct SqueezeCase {
    double last_close;
    const char* label;
};

class SqueezeState : public ::testing::TestWithParam<SqueezeCase> {};

// Reference values worked out independently: bands and channel of the
// last bar for each close.
TEST_P(SqueezeState, LastCloseDecidesOnOffAndFired) {
    auto bars = coiled();
    bars.push_back(bar_at(GetParam().last_close, 0.6));
    EXPECT_EQ(kestrune::squeeze_state(bars, 2, 1.5), GetParam().label) << GetParam().last_close;
}

INSTANTIATE_TEST_SUITE_P(Cases, SqueezeState,
                         ::testing::Values(SqueezeCase{101.5, "ON"},         // channel 2.06 > bands 2.05
                                           SqueezeCase{102, "OFF"},          // released, close 102 inside 102.27
                                           SqueezeCase{102.5, "FIRED_LONG"},  // released above 102.39
                                           SqueezeCase{98, "ON"},
                                           SqueezeCase{97, "FIRED_SHORT"}));  // released below 97.54

TEST(SqueezeStateShape, TwentyBarsOrFewerReadOff) {
    EXPECT_EQ(kestrune::squeeze_state(coiled(20), 2, 1.5), "OFF");
    EXPECT_EQ(kestrune::squeeze_state(coiled(21), 2, 1.5), "ON");
    EXPECT_EQ(kestrune::squeeze_state({}, 2, 1.5), "OFF");
}

TEST(SqueezeStateShape, NoSqueezeBeforeMeansOffWhateverTheClose) {
    // Ten-bar swings between 90 and 110 on tight ranges: the bands are always
    // outside the channel.
    std::vector<Bar> bars;
    for (int i = 0; i < 40; ++i) bars.push_back(bar_at((i / 10) % 2 ? 110 : 90, 0.1));
    bars.push_back(bar_at(200, 0.1));
    EXPECT_EQ(kestrune::squeeze_state(bars, 2, 1.5), "OFF");
}

TEST(SqueezeStateShape, MissingValuesReadOff) {
    auto bars = coiled();
    bars[35].close = NAN;
    EXPECT_EQ(kestrune::squeeze_state(bars, 2, 1.5), "OFF");
    auto infinite = coiled();
    infinite.back().high = INFINITY;
    EXPECT_EQ(kestrune::squeeze_state(infinite, 2, 1.5), "OFF");
}

}  // namespace
