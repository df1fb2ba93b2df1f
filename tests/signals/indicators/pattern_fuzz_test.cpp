// Random and degenerate bars through every resampler, pattern, zone and cycle
// read: nothing may crash or trip the sanitizers, and the documented size
// limits hold whatever the input.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "signals/bars/bar_resampling.h"
#include "signals/indicators/bollinger.h"
#include "signals/indicators/cycle_block.h"
#include "signals/indicators/cycle_indicators.h"
#include "signals/indicators/ichimoku.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/price_patterns.h"
#include "signals/indicators/squeeze.h"
#include "signals/indicators/zones.h"

namespace {

using kestrune::Bar;

// About one draw in five is a special value and the rest fall between 1 and 200. The test uses it
// for volume as well as the four prices.
double wild_price(std::mt19937_64& rng) {
    static const double specials[] = {0.0,
                                      -1.0,
                                      -0.0,
                                      1e-300,
                                      1e308,
                                      -1e308,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::denorm_min()};
    std::uniform_int_distribution<int> pick(0, 9);
    // The index bounds 0 to 9 match the ten entries of the table, so a change in its length must
    // change them too.
    if (pick(rng) < 2) return specials[std::uniform_int_distribution<std::size_t>(0, 9)(rng)];
    return std::uniform_real_distribution<double>(1, 200)(rng);
}

// Mostly one-minute steps from `clock`, sometimes a missing, negative,
// extreme or out-of-order time.
std::int64_t wild_time(std::mt19937_64& rng, std::int64_t& clock) {
    // The clock moves on even when an odd time is returned, so the next ordinary bar is two
    // minutes after the last ordinary one and the series has a hole.
    clock += 60'000;
    std::uniform_int_distribution<int> pick(0, 19);
    switch (pick(rng)) {
        case 0: return 0;
        case 1: return -clock;
        case 2: return std::numeric_limits<std::int64_t>::max();
        case 3: return std::numeric_limits<std::int64_t>::min();
        // One hour is 60 steps, so this time equals the ordinary time of the bar 60 places
        // earlier, or falls before the first bar when there are fewer.
        case 4: return clock - 3'600'000;
        default: return clock;
    }
}

TEST(PatternFuzz, WildBarsNeverCrashAndLimitsHold) {
    // The fixed seed repeats the same bars on each run, so a failing round can be replayed.
    std::mt19937_64 rng(20261214);
    for (int round = 0; round < 300; ++round) {
        // Zero gives the empty series, and lengths up to 160 fall on both sides of the 60 bars
        // that the DRAGON pattern needs.
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 160)(rng);
        std::vector<Bar> bars;
        std::int64_t clock = 1'781'532'000'000;
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t t = wild_time(rng, clock);
            // The five values are drawn independently, so a high can lie below its low. Braces
            // evaluate from left to right, which keeps the order of the draws fixed.
            bars.push_back(Bar{t, wild_price(rng), wild_price(rng), wild_price(rng), wild_price(rng), wild_price(rng)});
        }
        const auto closes = kestrune::closes_of(bars);
        kestrune::IndicatorSnapshot snapshot;

        // The division rounds down: 7 bars may give one bar of four, and a leftover group of three
        // must not become a second.
        EXPECT_LE(kestrune::resample_bars_by_count(bars, 4).size(), count / 4);
        EXPECT_LE(kestrune::weekly_from_daily(bars).size(), count);
        EXPECT_LE(kestrune::resample_fixed_ms(bars, 300'000).size(), count);
        EXPECT_LE(kestrune::resample_session_minutes(bars, 900'000).size(), count);
        EXPECT_LE(kestrune::hourly_from_intraday(bars).size(), count);

        EXPECT_LE(kestrune::supply_demand_zones(bars).size(), 8u);
        EXPECT_LE(kestrune::fair_value_gaps(bars).size(), 6u);
        const int sweep = kestrune::liquidity_sweep(bars);
        EXPECT_TRUE(sweep >= -1 && sweep <= 1);
        // Either answer is valid for random bars, so the result is dropped and the call only has
        // to finish without a fault.
        kestrune::low_sweep_reclaim(bars);
        EXPECT_FALSE(kestrune::three_bar_play(bars).empty());
        EXPECT_FALSE(kestrune::dragon_pattern(bars).empty());
        EXPECT_FALSE(kestrune::squeeze_state(bars, 2, 1.5).empty());
        EXPECT_FALSE(kestrune::ichimoku_state(bars).label.empty());

        const double cycle = kestrune::dominant_cycle(closes);
        // A NaN fails both comparisons, so this also demands a real number for empty and broken
        // closes.
        EXPECT_TRUE(cycle >= 6 && cycle <= 50) << cycle;
        EXPECT_EQ(kestrune::roofing_filter(closes).size(), count);
        kestrune::fisher_transform(closes, 10);
        kestrune::cycle_block(snapshot, bars);
        kestrune::bollinger_block(snapshot, closes);
    }
}

}  // namespace
