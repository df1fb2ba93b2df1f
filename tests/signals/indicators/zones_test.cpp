/*
 * Checks how price zones are found in a bar series and when they stop counting. The first half
 * drives `zone_spent` directly with a table of short price paths after a formation bar. The rest
 * builds whole series for `supply_demand_zones` and `fair_value_gaps`, whose results depend on the
 * same age, trade-through and touch-then-leave rules. Filler bars are therefore placed clear of
 * the zone under test, or they would retire it and hide what the test is about.
 */
#include "signals/indicators/zones.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using kestrune::Bar;
using kestrune::Zone;

// Takes prices in open, high, low, close order; time and volume are fixed, as no test here varies
// them.
Bar bar(double open, double high, double low, double close) { return Bar{0, open, high, low, close, 1000}; }

// A quiet bar that never reaches below `floor`.
Bar quiet_above(double floor) { return bar(floor + 1, floor + 1.5, floor + 0.5, floor + 1); }
// The mirror of `quiet_above`: its high stays 0.5 under `ceiling`, so it cannot reach a supply
// zone that starts there.
Bar quiet_below(double ceiling) { return bar(ceiling - 1, ceiling - 0.5, ceiling - 1.5, ceiling - 1); }

// One path for the table below. The test itself puts the formation bar at index 0, so `after`
// starts at index 1.
struct SpentCase {
    const char* what;
    Zone zone;
    std::vector<Bar> after;  // bars that follow the formation bar
    // Counted in bars from the formation bar to the last one, so it is compared with the size of
    // `after`.
    std::ptrdiff_t max_age;
    bool spent;
};

// GoogleTest finds this overload by the argument's namespace and prints the description in place
// of the raw bytes.
void PrintTo(const SpentCase& c, std::ostream* os) { *os << c.what; }

class ZoneSpent : public ::testing::TestWithParam<SpentCase> {};

TEST_P(ZoneSpent, RetiresZonesByAgeTradeThroughAndTouchThenLeave) {
    const auto& c = GetParam();
    std::vector<Bar> bars{bar(10, 10, 10, 10)};
    bars.insert(bars.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(kestrune::zone_spent(bars, 0, c.zone, c.max_age), c.spent) << c.what;
}

// The upper edge comes before the lower one. The gap zones share their edges with the demand and
// supply zones, so a differing result could only come from the name.
const Zone demand{"DEMAND", 10, 9};
const Zone fvg_bull{"FVG_BULL", 10, 9};
const Zone supply{"SUPPLY", 11, 10};
const Zone fvg_bear{"FVG_BEAR", 11, 10};

// The edges matter most here. A demand zone from 9 to 10 survives a low of exactly 9 but not 8.9.
// A low of 9.6 touches it, and a later bar with low 10.5 and close 10.8 has left it, while a close
// of 9.9 has not. Touch and leave need separate bars. With a limit of 20, twenty later bars are
// allowed and the twenty-first retires the zone. An unknown name has no direction, so only age can
// spend it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneSpent,
    ::testing::Values(
        SpentCase{"untouched demand", demand, {quiet_above(10.5), quiet_above(10.5)}, 50, false},
        SpentCase{"demand traded through", demand, {bar(9.5, 9.8, 8.9, 9.5)}, 50, true},
        SpentCase{"demand low exactly at bottom", demand, {bar(9.5, 9.8, 9, 9.5)}, 50, false},
        SpentCase{"demand touched then left above", demand, {bar(10.2, 10.4, 9.6, 10.2), bar(10.6, 11, 10.5, 10.8)}, 50, true},
        SpentCase{"demand touched, leaves with close inside", demand,
                  {bar(10.2, 10.4, 9.6, 10.2), bar(10.6, 11, 10.5, 9.9)}, 50, false},
        SpentCase{"demand touch and leave in one bar is not spent", demand, {bar(9.5, 11, 9.5, 10.8)}, 50, false},
        SpentCase{"fvg bull traded through", fvg_bull, {quiet_above(10.5), bar(9, 9.5, 8, 9)}, 20, true},
        SpentCase{"supply untouched", supply, {quiet_below(9.5)}, 50, false},
        SpentCase{"supply traded through", supply, {bar(10.5, 11.2, 10.4, 10.5)}, 50, true},
        SpentCase{"supply touched then left below", supply, {bar(10, 10.4, 9.6, 10), bar(9.5, 9.8, 9, 9.2)}, 50, true},
        SpentCase{"fvg bear touched then left below", fvg_bear, {bar(10, 10.4, 9.6, 10), bar(9.5, 9.8, 9, 9.2)}, 20, true},
        SpentCase{"unknown name survives a trade through", Zone{"OTHER", 10, 9}, {bar(5, 20, 1, 5)}, 50, false},
        SpentCase{"age at the limit", demand, std::vector<Bar>(20, quiet_above(10.5)), 20, false},
        SpentCase{"age past the limit", demand, std::vector<Bar>(21, quiet_above(10.5)), 20, true},
        SpentCase{"unknown name still ages", Zone{"OTHER", 10, 9}, std::vector<Bar>(3, quiet_above(10.5)), 2, true},
        SpentCase{"NaN bar neither spends nor touches", demand, {bar(NAN, NAN, NAN, NAN), quiet_above(10.5)}, 50, false}));

// A start past the end or an empty series leaves nothing to scan, so the zone is unspent. A
// negative start still scans the real bars: their low of 11 is under the bottom of 19, and the age
// is far below 50, so the trade-through decides.
TEST(ZoneSpent, FormationIndexOutsideTheSeriesDoesNotReadOutOfBounds) {
    std::vector<Bar> bars(5, quiet_above(10.5));
    EXPECT_FALSE(kestrune::zone_spent(bars, 10, demand, 50));
    EXPECT_TRUE(kestrune::zone_spent(bars, -3, Zone{"DEMAND", 20, 19}, 50));
    EXPECT_FALSE(kestrune::zone_spent({}, 0, demand, 50));
}

// A strong bearish base at price p, a bar closing above the base's open and a
// higher confirming close; every later bar stays above the base's open.
void append_demand_block(std::vector<Bar>& bars, double p) {
    bars.push_back(bar(p, p + 0.1, p - 1.1, p - 1));
    // This bar dips to p - 1, inside the zone from p - 1.1 to p, and the next one leaves it. A
    // scan starting right after the base would see a touch and a leave and drop the zone, so its
    // life has to start later.
    bars.push_back(bar(p - 1, p + 0.6, p - 1, p + 0.5));
    bars.push_back(bar(p + 0.5, p + 1.1, p + 0.5, p + 1));
    bars.push_back(bar(p + 1.5, p + 2, p + 1.2, p + 1.8));
}

std::vector<Bar> padding(std::size_t count, double floor) { return std::vector<Bar>(count, quiet_above(floor)); }

TEST(SupplyDemandZones, ShortSeriesGivesNothing) {
    EXPECT_TRUE(kestrune::supply_demand_zones(padding(29, 0)).empty());
    EXPECT_TRUE(kestrune::supply_demand_zones({}).empty());
}

TEST(SupplyDemandZones, DemandBaseGivesZoneFromOpenToLow) {
    // Padding bars open and close at the same price, so none has the strong body a base needs.
    auto bars = padding(30, 50);
    append_demand_block(bars, 100);
    bars.push_back(quiet_above(102));
    const auto zones = kestrune::supply_demand_zones(bars);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].name, "DEMAND");
    EXPECT_DOUBLE_EQ(zones[0].high, 100);
    EXPECT_DOUBLE_EQ(zones[0].low, 98.9);
}

TEST(SupplyDemandZones, SupplyBaseGivesZoneFromHighToOpen) {
    auto bars = padding(30, 200);
    bars.push_back(bar(100, 101.1, 99.9, 101));   // strong bullish base
    bars.push_back(bar(101, 101, 99.4, 99.5));    // closes below the base's open
    bars.push_back(bar(99.5, 99.5, 98.9, 99));    // lower close
    bars.push_back(bar(98.5, 98.8, 98, 98.2));    // never back up to the zone
    const auto zones = kestrune::supply_demand_zones(bars);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].name, "SUPPLY");
    EXPECT_DOUBLE_EQ(zones[0].high, 101.1);
    EXPECT_DOUBLE_EQ(zones[0].low, 100);
}

// The confirming bar is at index 32. With 50 bars after it the last index is 82 and the age is
// exactly 50, which is kept; one more bar drops the zone.
TEST(SupplyDemandZones, ZoneWhoseConfirmingBarIsFiftyOneBarsBackIsDropped) {
    for (std::size_t after : {50u, 51u}) {
        auto bars = padding(30, 50);
        append_demand_block(bars, 100);
        bars.pop_back();  // the confirming bar is now the last of the block
        const auto tail = padding(after, 102);
        bars.insert(bars.end(), tail.begin(), tail.end());
        EXPECT_EQ(kestrune::supply_demand_zones(bars).size(), after == 50u ? 1u : 0u) << after;
    }
}

TEST(SupplyDemandZones, KeepsTheNewestEightOldestFirst) {
    auto bars = padding(30, 50);
    // Blocks three points apart leave older zones alone: the next base has its low at p + 1.9,
    // above the top at p. All 44 bars fit within the age limit, so only the cap of eight removes
    // zones, leaving tops 109 to 130.
    for (int k = 0; k < 11; ++k) append_demand_block(bars, 100 + 3 * k);
    const auto zones = kestrune::supply_demand_zones(bars);
    ASSERT_EQ(zones.size(), 8u);
    for (std::size_t k = 0; k < zones.size(); ++k) EXPECT_DOUBLE_EQ(zones[k].high, 100 + 3 * (k + 3));
}

TEST(FairValueGaps, ShortSeriesGivesNothing) {
    EXPECT_TRUE(kestrune::fair_value_gaps({bar(1, 2, 0.5, 1), bar(3, 4, 3, 4)}).empty());
    EXPECT_TRUE(kestrune::fair_value_gaps({}).empty());
}

// A bull gap runs from the first bar's high, 10.5, to the third bar's low, 11. The bear gap runs
// from the third bar's high to the first bar's low, which gives the same edges.
TEST(FairValueGaps, BullAndBearGapsTakeTheOuterBarsEdges) {
    std::vector<Bar> bull{bar(10, 10.5, 9.5, 10.4), bar(10.4, 12, 10.4, 11.9), bar(12, 12.5, 11, 12.4)};
    auto gaps = kestrune::fair_value_gaps(bull);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].name, "FVG_BULL");
    EXPECT_DOUBLE_EQ(gaps[0].high, 11);
    EXPECT_DOUBLE_EQ(gaps[0].low, 10.5);

    std::vector<Bar> bear{bar(12, 12.5, 11, 11.1), bar(11, 11, 9.5, 9.6), bar(9.6, 10.5, 9, 9.2)};
    gaps = kestrune::fair_value_gaps(bear);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].name, "FVG_BEAR");
    EXPECT_DOUBLE_EQ(gaps[0].high, 11);
    EXPECT_DOUBLE_EQ(gaps[0].low, 10.5);
}

TEST(FairValueGaps, GapFilledBelowItsBottomIsNeverListed) {
    std::vector<Bar> bars{bar(10, 10.5, 9.5, 10.4), bar(10.4, 12, 10.4, 11.9), bar(12, 12.5, 11, 12.4),
                          bar(12, 12.2, 10.4, 10.6)};
    for (const auto& gap : kestrune::fair_value_gaps(bars)) EXPECT_NE(gap.name, "FVG_BULL");
}

// The third bar is at index 2, so 20 more bars put the last at index 22 and the age at the limit.
// The filler low of 11.9 is above the gap's top of 11 but below the second bar's high of 12, so it
// neither touches nor adds a gap.
TEST(FairValueGaps, GapWhoseThirdBarIsTwentyOneBarsBackIsDropped) {
    for (std::size_t after : {20u, 21u}) {
        std::vector<Bar> bars{bar(10, 10.5, 9.5, 10.4), bar(10.4, 12, 10.4, 11.9), bar(12, 12.5, 11, 12.4)};
        // Bars above the gap that open no gap of their own and never touch it.
        bars.insert(bars.end(), after, bar(12, 12.3, 11.9, 12.1));
        EXPECT_EQ(kestrune::fair_value_gaps(bars).size(), after == 20u ? 1u : 0u) << after;
    }
}

TEST(FairValueGaps, KeepsTheNewestSixOldestFirst) {
    // A staircase of gapping bars: each bar's low is above the high of the bar two before.
    std::vector<Bar> bars;
    // Bar i has its low at 9.6 + i and bar i - 2 its high at 8.4 + i, so bars 2 to 11 open ten
    // gaps, and the cap drops the oldest four.
    for (int k = 0; k < 12; ++k) bars.push_back(bar(10 + k, 10.4 + k, 9.6 + k, 10 + k));
    const auto gaps = kestrune::fair_value_gaps(bars);
    ASSERT_EQ(gaps.size(), 6u);
    for (std::size_t k = 0; k < gaps.size(); ++k) {
        EXPECT_EQ(gaps[k].name, "FVG_BULL");
        EXPECT_DOUBLE_EQ(gaps[k].high, 9.6 + 6 + k);  // low of bar i = 6 + k
    }
}

TEST(Zones, DegenerateBarsNeverCrash) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Bar> bars;
    for (int k = 0; k < 150; ++k) {
        switch (k % 5) {
            case 0: bars.push_back(bar(nan, nan, nan, nan)); break;
            case 1: bars.push_back(bar(0, 0, 0, 0)); break;
            case 2: bars.push_back(bar(-5, inf, -inf, 1e308)); break;
            // High minus low overflows to infinity here, while the all-zero bar has no range at
            // all, so ratios of body to range get both extremes.
            case 3: bars.push_back(bar(1e308, 1e308, -1e308, -1e308)); break;
            default: bars.push_back(bar(10, 11, 9, 10.5)); break;
        }
    }
    // Only the caps are asserted, since the point is that such input is survived, not which zones
    // it gives.
    EXPECT_LE(kestrune::supply_demand_zones(bars).size(), 8u);
    EXPECT_LE(kestrune::fair_value_gaps(bars).size(), 6u);
}

}  // namespace
