// Volume reads against tools/indicator_reference.py (Granville's OBV and the
// signed-volume imbalance) and the cases that decide a label.

#include "signals/indicators/volume_indicators.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "signals/indicator_fixtures.h"

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The running total is compared bar by bar with exact equality, so a different starting value or
// one wrong sign shows at the index where it first appears.
TEST(VolumeGolden, ObvMatchesReference) {
    for (const auto& [bars_file, ref_file] : {std::pair{"daily_bars.csv", "daily_reference.csv"},
                                              std::pair{"intraday_bars.csv", "intraday_reference.csv"}}) {
        const std::vector<double> obv = obv_series(testing::load_bars(bars_file));
        const auto reference = testing::load_reference(ref_file);
        const std::vector<double>& expected = reference.at("obv");
        ASSERT_EQ(obv.size(), expected.size());
        for (std::size_t i = 0; i < obv.size(); ++i) EXPECT_EQ(obv[i], expected[i]) << bars_file << " " << i;
    }
}

// Each summary row holds the reading for the first `length` daily bars, so the function is run on
// that prefix and sees no later bar.
TEST(VolumeGolden, FlowImbalanceMatchesReference) {
    const std::vector<Bar> bars = testing::load_bars("daily_bars.csv");
    for (const auto& row : testing::load_summaries()) {
        const std::vector<Bar> prefix(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(row.length));
        const FlowImbalance flow = compute_flow_imbalance(prefix);
        EXPECT_NEAR(flow.imbalance, row.values.at("flow_imbalance"), 1e-12) << row.length;
        EXPECT_NEAR(flow.percentile, row.values.at("flow_percentile"), 1e-12) << row.length;
    }
}

// With 49 bars both fields stay at 0. With 60 rising bars all the volume is on one side, so the
// imbalance is 1, and equal readings rank in the middle at 0.5.
TEST(FlowImbalance, ShortSeriesAndDojiBars) {
    std::vector<Bar> up(60, Bar{1, 10, 11, 9, 10.5, 100});
    const FlowImbalance short_read = compute_flow_imbalance(std::vector<Bar>(up.begin(), up.begin() + 49));
    EXPECT_EQ(short_read.imbalance, 0.0);
    EXPECT_EQ(short_read.percentile, 0.0);
    EXPECT_EQ(compute_flow_imbalance(up).imbalance, 1.0);
    EXPECT_EQ(compute_flow_imbalance(up).percentile, 0.5);

    // The dojis halve the reading from 1 to 0.5. Counting them as up volume, or dropping them from
    // the total, would leave it at 1.
    for (std::size_t i = 50; i < 60; ++i) up[i].close = up[i].open;  // ten doji bars
    EXPECT_DOUBLE_EQ(compute_flow_imbalance(up).imbalance, 0.5);
    // Zero volume leaves nothing to divide by, and the result must be 0 rather than NaN.
    EXPECT_EQ(compute_flow_imbalance(std::vector<Bar>(60, Bar{1, 10, 11, 9, 10.5, 0})).imbalance, 0.0);
}

std::vector<Bar> quiet_bars(std::size_t n) { return std::vector<Bar>(n, Bar{1, 10.0, 10.5, 9.5, 10.2, 100}); }

// The labels follow from the last bar against nine quiet ones of volume 100 and range 1. A volume
// of 2,000 makes the average 290 and the ratio about 6.9; a volume of 10 makes it 91 and about
// 0.11. Heavy volume then needs a small body, and light volume needs a wide range, here 3 against
// 1.
TEST(AbsorptionCheck, LabelsFromVolumeBodyAndRange) {
    struct Case {
        const char* name;
        Bar last;
        const char* label;
    } cases[] = {
        {"heavy volume, small body", Bar{1, 10.0, 10.5, 9.5, 10.1, 2000}, "ABSORPTION"},
        {"heavy volume, no range", Bar{1, 10.0, 10.0, 10.0, 10.0, 2000}, "ABSORPTION"},
        {"heavy volume, full body", Bar{1, 9.5, 10.5, 9.5, 10.5, 2000}, "NONE"},
        {"light volume, wide range", Bar{1, 10.0, 11.5, 8.5, 9.0, 10}, "VACUUM"},
        {"light volume, usual range", Bar{1, 10.0, 10.5, 9.5, 10.2, 10}, "NONE"},
    };
    for (const Case& c : cases) {
        std::vector<Bar> bars = quiet_bars(9);
        bars.push_back(c.last);
        EXPECT_EQ(absorption_check(bars).label, c.label) << c.name;
    }
    std::vector<Bar> flat = quiet_bars(9);
    flat.push_back(Bar{1, 10, 10, 10, 10, 2000});
    const AbsorptionRead read = absorption_check(flat);
    EXPECT_EQ(read.body_ratio, 0.0);
    EXPECT_DOUBLE_EQ(read.absorption_rvol, 2000.0 / 290.0);  // the average includes the last bar
}

// A single bar gets neutral defaults: its own body ratio would be about 0.2, not 0.5.
TEST(AbsorptionCheck, DefaultsForShortOrMissingVolume) {
    const AbsorptionRead one = absorption_check(quiet_bars(1));
    EXPECT_EQ(one.absorption_rvol, 1.0);
    EXPECT_EQ(one.body_ratio, 0.5);
    EXPECT_EQ(one.label, "NONE");

    std::vector<Bar> holed = quiet_bars(30);
    // The gap is five bars from the end, and it must give the neutral ratio instead of passing NaN
    // on.
    holed[25].volume = kNaN;
    EXPECT_EQ(absorption_check(holed).absorption_rvol, 1.0);
    EXPECT_EQ(absorption_check(std::vector<Bar>(5, Bar{1, 1, 1, 1, 1, 0})).absorption_rvol, 1.0);
}

}  // namespace
}  // namespace kestrune
