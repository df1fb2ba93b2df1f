/*
 * Checks the rules that place, move and trigger stops, for longs and shorts, at prices on and just
 * beside each threshold. Most rules are plain calculations from an input struct to a price, a
 * distance or a yes/no. The location floor differs: it also keeps a start time that the caller
 * owns and hands back on the next call, so its tests check that time after the call as well.
 * Across the rules a result of 0 stands for "no stop" or "no target", and NaN input must not leak
 * into a result.
 */
#include "desk_core/stop_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <utility>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Base time in milliseconds for the location floor. It has to be nonzero, because a start time of
// 0 means the clock isn't running.
constexpr std::int64_t kT0 = 1'765'000'000'000;

// The first argument is the side, 1 long and 2 short: tighter means higher for a long, lower for a
// short. A NaN candidate is dropped, and with none left the result is 0. Touching the stop counts
// as a hit, so 9 hits a stop at 9 while 9.01 doesn't.
TEST(StopBasics, TighterStopAndStopHit) {
    EXPECT_EQ(kestrune::tighter_stop(1, 9, 9.5), 9.5);
    EXPECT_EQ(kestrune::tighter_stop(2, 11, 10.5), 10.5);
    EXPECT_EQ(kestrune::tighter_stop(1, 0, 9.5), 9.5);
    EXPECT_EQ(kestrune::tighter_stop(2, 11, kNaN), 11);
    EXPECT_EQ(kestrune::tighter_stop(2, kNaN, kNaN), 0);

    EXPECT_TRUE(kestrune::stop_hit(1, 9, 9));
    EXPECT_FALSE(kestrune::stop_hit(1, 9.01, 9));
    EXPECT_TRUE(kestrune::stop_hit(2, 11, 11));
    EXPECT_FALSE(kestrune::stop_hit(2, 10.99, 11));
    EXPECT_FALSE(kestrune::stop_hit(1, 9, 0));
    EXPECT_FALSE(kestrune::stop_hit(1, kNaN, 9));
}

// The multipliers behind the asserted distances differ, so a wrong pick shows in the result: with
// ATR 1, a day stop is 1 away and a swing stop 2. A planned price wins over both: 50 - 48.5 = 1.5.
TEST(BracketDistances, PlanFirstThenAtr) {
    kestrune::SettingsRecord settings;
    settings.atr_stop_mult = 2;
    settings.atr_profit_mult = 4;
    settings.day_atr_stop_mult = 1;
    settings.day_atr_profit_mult = 3;
    // Designated initialisers must follow the declaration order of the fields, and the ones left
    // out take their defaults. Later calls rely on that: leaving out stop and target means there
    // is no plan, so ATR decides.
    auto d =
        kestrune::bracket_distances({.entry = 50, .stop = 48.5, .target = 55, .atr = 1, .want_target = true}, settings);
    EXPECT_DOUBLE_EQ(d.stop, 1.5);
    EXPECT_DOUBLE_EQ(d.target, 5);
    d = kestrune::bracket_distances({.entry = 50, .atr = 1, .day = true, .want_target = true}, settings);
    EXPECT_DOUBLE_EQ(d.stop, 1);
    EXPECT_DOUBLE_EQ(d.target, 3);
    d = kestrune::bracket_distances({.entry = 50, .atr = 1}, settings);
    EXPECT_DOUBLE_EQ(d.stop, 2);
    EXPECT_EQ(d.target, 0) << "no target unless wanted";
    // With neither a plan nor a usable ATR, both distances are 0 instead of NaN.
    d = kestrune::bracket_distances({.entry = 50, .atr = kNaN, .want_target = true}, settings);
    EXPECT_EQ(d.stop, 0);
    EXPECT_EQ(d.target, 0);
}

struct FloorCase {
    const char* what;
    bool long_side;
    double price;
    std::int64_t since_before;  // 0 = not beyond yet
    std::int64_t now;
    bool day;
    bool hit;
    std::int64_t since_after;
};

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.what; }

class LocationFloor : public ::testing::TestWithParam<FloorCase> {};

// Anchor 10, entry 10.5, basis stop 9.5: one R of 1 for a long. A short
// mirrors it with anchor 10, entry 9.5, basis 10.5.
TEST_P(LocationFloor, RatchetsFromTheBasisTowardTheEntry) {
    const FloorCase& c = GetParam();
    // The rule takes the start time by reference and rewrites it, so each row works on its own
    // copy.
    std::int64_t since = c.since_before;
    const double entry = c.long_side ? 10.5 : 9.5;
    const double basis = c.long_side ? 9.5 : 10.5;
    const kestrune::LocationFloorInput input{.long_side = c.long_side,
                                             .anchor = 10,
                                             .entry = entry,
                                             .basis_stop = basis,
                                             .price = c.price,
                                             .now_ms = c.now,
                                             .day = c.day};
    EXPECT_EQ(kestrune::location_floor_hit(since, input), c.hit);
    // Has to come after the call, which is what updates the start time: 0 once the price is back
    // at the anchor, otherwise the moment it first went beyond.
    EXPECT_EQ(since, c.since_after);
}

// Only whole periods count. A day period is 300,000 ms and moves the floor 5 % of R: after 959,999
// ms three have passed, so the floor is 9.5 + 3 * 0.05 = 9.65 and a price of 9.64 hits. A swing
// period is 14,400,000 ms and moves it 3 %, to 9.53. For a short the floor comes down, 10.5 to
// 10.45, and touching it counts. On the first pass beyond the anchor no time has elapsed, so the
// basis itself is tested at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocationFloor,
    ::testing::Values(
        FloorCase{"exactly at the anchor clears", true, 10, kT0, kT0 + 900'000, true, false, 0},
        FloorCase{"above the anchor clears", true, 10.2, kT0, kT0, true, false, 0},
        FloorCase{"first pass beyond starts the clock", true, 9.9, 0, kT0, true, false, kT0},
        FloorCase{"first pass beyond, already at the basis", true, 9.5, 0, kT0, true, true, kT0},
        FloorCase{"one day period lifts the floor 5%", true, 9.54, kT0, kT0 + 300'000, true, true, kT0},
        FloorCase{"one day period, above the lifted floor", true, 9.56, kT0, kT0 + 300'000, true, false, kT0},
        FloorCase{"three day periods", true, 9.64, kT0, kT0 + 959'999, true, true, kT0},
        FloorCase{"swing needs four hours", true, 9.55, kT0, kT0 + 14'399'999, false, false, kT0},
        FloorCase{"swing period lifts 3%", true, 9.52, kT0, kT0 + 14'400'000, false, true, kT0},
        FloorCase{"short mirrors", false, 10.46, kT0, kT0 + 300'000, true, true, kT0},
        FloorCase{"short exactly at the lowered floor", false, 10.45, kT0, kT0 + 300'000, true, true, kT0},
        FloorCase{"short just under the lowered floor", false, 10.44, kT0, kT0 + 300'000, true, false, kT0},
        FloorCase{"short before its first period keeps the basis", false, 10.49, kT0, kT0 + 299'999, true, false,
                  kT0},
        FloorCase{"short below its anchor clears", false, 9.9, kT0, kT0, true, false, 0},
        FloorCase{"NaN price clears", true, kNaN, kT0, kT0, true, false, 0}));

TEST(LocationFloorRisk, WithoutRiskTheBasisItselfIsTheFloor) {
    std::int64_t since = kT0;
    // basis above entry for a long: no positive risk
    kestrune::LocationFloorInput input{.long_side = true,
                                       .anchor = 10,
                                       .entry = 9.4,
                                       .basis_stop = 9.5,
                                       .price = 9.6,
                                       .now_ms = kT0 + 3'000'000,
                                       .day = true};
    EXPECT_FALSE(kestrune::location_floor_hit(since, input));
    // Both prices are beyond the anchor at 10, so the clock from the first call is still running
    // here.
    input.price = 9.5;
    EXPECT_TRUE(kestrune::location_floor_hit(since, input));
}

struct BandCase {
    const char* what;
    bool short_side;
    double peak;
    double stop;
    // Outer limit when the rule gives room: the stop may loosen towards this price but not past
    // it.
    double entry_stop;
    bool valid;
    bool opening;
    // Change in band width. Zero or below counts as flat and tightens the stop, even when the
    // opening flag is set.
    double change;
    double price;
    double expected;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.what; }

class BandTrail : public ::testing::TestWithParam<BandCase> {};

// ATR 1 throughout.
TEST_P(BandTrail, GivesRoomWhileOpeningAndTightensWhenFlat) {
    const BandCase& c = GetParam();
    kestrune::MicroBandState bands;
    bands.valid = c.valid;
    bands.opening_above = c.opening && !c.short_side;
    bands.opening_below = c.opening && c.short_side;
    bands.width_change = c.change;
    const kestrune::BandTrailInput position{.short_side = c.short_side,
                                            .peak = c.peak,
                                            .atr = 1,
                                            .stop = c.stop,
                                            .entry_stop = c.entry_stop,
                                            .price = c.price};
    EXPECT_DOUBLE_EQ(kestrune::band_trail_stop(position, bands), c.expected);
    // Bands opening on the other side never give room.
    std::swap(bands.opening_above, bands.opening_below);
    // After the swap the flags point to the other side, which must give the same stop as no flag
    // at all. Rows that don't open, don't widen or aren't valid are left out, since there the flag
    // isn't what decides.
    if (c.opening && c.change > 0 && c.valid) {
        const kestrune::MicroBandState unopened{.valid = true, .width_change = c.change};
        EXPECT_EQ(kestrune::band_trail_stop(position, bands), kestrune::band_trail_stop(position, unopened));
    }
}

// Opening moves a stop of 18.5 back to 20 - 2 * ATR = 18, or just to 18.2 when the entry stop is
// there; a stop already looser is left alone. Flat aims at 20 - 0.75 = 19.25 but stays 0.05 under
// the price, so a price of 19.2 gives 19.15. A stop of 19.4 is already tighter and stays. A
// missing price, given as 0, drops the price limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandTrail,
    ::testing::Values(
        BandCase{"invalid bands change nothing", false, 20, 18, 17, false, true, 0.1, 19.5, 18},
        BandCase{"opening: room to 2 ATR", false, 20, 18.5, 17, true, true, 0.1, 19.5, 18},
        BandCase{"opening: never beyond the entry stop", false, 20, 18.5, 18.2, true, true, 0.1, 19.5, 18.2},
        BandCase{"opening: a looser stop stays", false, 20, 17, 16, true, true, 0.1, 19.5,
                 17},
        BandCase{"opening short", true, 20, 21.5, 23, true, true, 0.1, 20.5, 22},
        BandCase{"flat: 0.75 ATR under the peak", false, 20, 18, 17, true, true, 0, 19.5, 19.25},
        BandCase{"flat: kept a step under the price", false, 20, 18, 17, true, false, -0.1, 19.2, 19.15},
        BandCase{"flat: never loosens", false, 20, 19.4, 17, true, false, -0.1, 19.6, 19.4},
        BandCase{"flat short", true, 20, 22, 23, true, false, 0, 20.1, 20.75},
        BandCase{"flat short, no stop", true, 20, 0, 23, true, false, 0, 0, 20.75},
        BandCase{"widening against the side: unchanged", false, 20, 18, 17, true, false, 0.2, 19.5, 18},
        BandCase{"NaN peak", false, kNaN, 18, 17, true, true, 0.1, 19.5, 18},
        BandCase{"NaN stop is no stop", false, 20, kNaN, 17, false, true, 0.1, 19.5, 0},
        BandCase{"negative stop is no stop", false, 20, -3, 17, true, false, 0, 19.5, 19.25}));

// Invalid bands answer true even with a shrinking width; valid ones need a change strictly above
// 0.
TEST(BandTrail, CompanionTest) {
    EXPECT_TRUE(kestrune::bands_opening_or_invalid(kestrune::MicroBandState{.valid = false, .width_change = -1}));
    EXPECT_TRUE(kestrune::bands_opening_or_invalid(kestrune::MicroBandState{.valid = true, .width_change = 0.01}));
    EXPECT_FALSE(kestrune::bands_opening_or_invalid(kestrune::MicroBandState{.valid = true, .width_change = 0}));
}

struct SnugCase {
    const char* what;
    bool short_side;
    double stop;
    double mid;
    double price;
    double expected;
};

void PrintTo(const SnugCase& c, std::ostream* os) { *os << c.what; }

class SnugToMid : public ::testing::TestWithParam<SnugCase> {};

// ATR 2: the step from the price is max(0.01, 0.1) = 0.1.
TEST_P(SnugToMid, PullsTheStopToTheMidNeverLooser) {
    const SnugCase& c = GetParam();
    const kestrune::SnugStopInput position{
        .short_side = c.short_side, .stop = c.stop, .mid = c.mid, .price = c.price, .atr = 2};
    EXPECT_DOUBLE_EQ(kestrune::snug_stop_to_mid(position), c.expected);
}

// A long's stop goes to the mid but no closer than 0.1 to the price: mid 49.95 with price 50 gives
// 49.9. A mid on the wrong side of the price, an unset mid or a NaN price leaves the stop as it
// was, and a NaN stop comes back as 0.
INSTANTIATE_TEST_SUITE_P(Cases, SnugToMid,
                         ::testing::Values(SnugCase{"long up to the mid", false, 45, 48, 50, 48},
                                           SnugCase{"long mid too close to the price", false, 45, 49.95, 50, 49.9},
                                           SnugCase{"long stop already tighter", false, 48.5, 48, 50, 48.5},
                                           SnugCase{"long mid above the price", false, 45, 51, 50, 45},
                                           SnugCase{"long without stop", false, 0, 48, 50, 48},
                                           SnugCase{"short down to the mid", true, 55, 52, 50, 52.1},
                                           SnugCase{"short stop already tighter", true, 51, 52, 50, 51},
                                           SnugCase{"unset mid", false, 45, 0, 50, 45},
                                           SnugCase{"NaN price", false, 45, 48, kNaN, 45},
                                           SnugCase{"NaN stop, unset mid", false, kNaN, 0, 50, 0}));

}  // namespace
