/*
 * Builds small hourly bar series by hand and checks what is read from them: a pattern on the last
 * bar, a volume profile, a size rule from hourly order flow, and a size rule from four-hour and
 * daily context. Bars go in oldest first and the last one is the bar being judged, so the helpers
 * lay down a quiet background before the bars of interest. The results are size hints and notes,
 * with a flag where flow opposes the side. A final loop feeds damaged bars through the same
 * functions to show that they return.
 */
#include "signals/committee/footprint.h"
#include "signals/committee/htf_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Bar times are in milliseconds.
constexpr std::int64_t kHour = 3'600'000;

// Takes low before high, while Bar stores high before low. The close also fills the field before
// the high, so these bars carry no separate opening price.
Bar hour_bar(std::size_t i, double low, double high, double close, double volume = 1'000) {
    return Bar{1'741'780'800'000 + static_cast<std::int64_t>(i) * kHour, close, high, low, close, volume};
}

// 20 bars between 99 and 101 closing at `close`, then the bars given.
std::vector<Bar> after_twenty(double close, const std::vector<Bar>& tail) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < 20; ++i) bars.push_back(hour_bar(i, 99, 101, close));
    // Tail bars are given new times from their position, so the zero time set by shape never
    // reaches a series built here.
    for (const Bar& b : tail) bars.push_back(hour_bar(bars.size(), b.low, b.high, b.close, b.volume));
    return bars;
}

Bar shape(double low, double high, double close) { return Bar{0, close, high, low, close, 1'000}; }

struct PatternCase {
    std::string name;
    std::vector<Bar> bars;
    int direction;
    std::string label;
};

class FootprintPatterns : public ::testing::TestWithParam<PatternCase> {};

// A pattern is judged at an index, and here that is the last bar.
TEST_P(FootprintPatterns, ReadTheLastBar) {
    const PatternCase& c = GetParam();
    const FootprintPattern p = footprint_pattern(c.bars, c.bars.size() - 1);
    EXPECT_EQ(p.direction, c.direction);
    EXPECT_EQ(p.label, c.label);
}

// The background close sets what the last bar is compared with. The divergence bar reaches 102,
// above the earlier 101, yet closes at 99.6, only 0.1 above its low in a range of 2.5. The
// absorption bar closes on its low of 99 without breaking the earlier lows. In the last row the
// two readings of -1 and 1 add up to 0, and the label is empty as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, FootprintPatterns,
    ::testing::Values(
        PatternCase{"bar_19", [] {
                        // Uses the same bar as the divergence case, but at index 19 instead of 20.
                        // With one background bar fewer in front of it nothing is reported, which
                        // marks where reading starts.
                        std::vector<Bar> bars = after_twenty(100, {shape(99.5, 102, 99.6)});
                        bars.erase(bars.begin());  // the divergence bar is bar 19
                        return bars;
                    }(),
                    0, ""},
        // A new high closed on its low against balanced bars.
        PatternCase{"divergence", after_twenty(100, {shape(99.5, 102, 99.6)}), -1, "delta divergence"},
        // Heavy selling inside the range that price absorbed.
        PatternCase{"absorption", after_twenty(100.1, {shape(99, 101, 99)}), 1, "absorption"},
        // A quiet close back inside the value area below the last close.
        PatternCase{"value_area_failure", after_twenty(100.5, {shape(99.5, 100.5, 100)}), -1,
                    "value-area failure"},
        // Divergence down and absorption up cancel.
        PatternCase{"divergence_against_absorption", after_twenty(100.1, {shape(99.5, 101.5, 99.5)}), 0, ""}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

// The range from 99 to 101 is cut into 32 bins of 0.0625. The heavy bar from 100 to 100.05 fits
// inside bin 16, which starts at 100, and its 10,000 outweighs the 1,000 spread by the other bars.
// The point of control is the middle of that bin, 99 + 16.5 x 0.0625 = 100.03125. Four bars are
// too few for a profile.
TEST(VolumeProfile, ValueAreaAroundTheFullestBin) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < 10; ++i) bars.push_back(hour_bar(i, 99, 101, 100, 100));
    bars.push_back(hour_bar(10, 100, 100.05, 100, 10'000));  // a heavy bar in one bin
    const VolumeProfile p = volume_profile(bars, 0, bars.size());
    ASSERT_TRUE(p.valid);
    EXPECT_NEAR(p.point_of_control, 99 + 16.5 * (2.0 / 32), 1e-12);
    EXPECT_LE(p.value_area_low, p.point_of_control);
    EXPECT_GE(p.value_area_high, p.point_of_control);
    EXPECT_FALSE(volume_profile(bars, 0, 4).valid);
}

// One absorption bar points up, so it helps a long by 0.09, shown as 9%. Read for a short, the
// same bars set the veto and the score drops to 0 rather than going negative.
TEST(HourlyFlowRule, FirstBarWithTheSideIsASmallSizeHelp) {
    const std::vector<Bar> bars = after_twenty(100.1, {shape(99, 101, 99)});
    const MicroCheck check = hourly_flow_size_rule(bars, false);
    EXPECT_NEAR(check.score, 0.09, 1e-12);
    EXPECT_FALSE(check.veto);
    EXPECT_EQ(check.text, "1H absorption is 9% of this swing long (first bar)");

    const MicroCheck against = hourly_flow_size_rule(bars, true);
    EXPECT_TRUE(against.veto);
    EXPECT_DOUBLE_EQ(against.score, 0);
    EXPECT_EQ(against.text, "1H order flow opposes this short — half size");
}

// A second absorption bar in a row raises the score to 0.3 x exp(-0.2), about 0.2456, which the
// text rounds to 25%. Twenty quiet bars alone produce no text.
TEST(HourlyFlowRule, ARunOfTwoIsConfirmed) {
    const std::vector<Bar> bars = after_twenty(100.1, {shape(99, 101, 99), shape(99, 101, 99)});
    const MicroCheck check = hourly_flow_size_rule(bars, false);
    EXPECT_NEAR(check.score, 0.3 * std::exp(-1.0 / 5), 1e-12);
    EXPECT_EQ(check.text, "1H absorption is 25% of this swing long (confirmed)");
    EXPECT_TRUE(hourly_flow_size_rule(after_twenty(100, {}), false).text.empty());
}

// 160 hourly bars: 4-hour groups climbing from 100 to 110, then 20 flat
// groups at 105 (a coil).
std::vector<Bar> swing_then_coil() {
    std::vector<Bar> bars;
    for (int g = 0; g < 40; ++g) {
        // Dividing by 19 makes group 0 close at 100 and group 19 at exactly 110. The start time is
        // a multiple of four hours, so these groups of four match clock-aligned four-hour blocks.
        const double c = g < 20 ? 100 + g * (10.0 / 19) : 105;
        for (int k = 0; k < 4; ++k) bars.push_back(hour_bar(bars.size(), c - 1, c + 1, c));
    }
    return bars;
}

struct ContextCase {
    std::string name;
    double price;
    std::vector<double> daily_closes;
    bool boost;
    bool reduce;
    std::string note;
};

class HtfContextRule : public ::testing::TestWithParam<ContextCase> {};

// The hourly series is the same in each case, so the differences come from the price and the daily
// closes. The coil is present throughout, and the case at 107 shows that it earns no boost alone.
TEST_P(HtfContextRule, SizesAndNotes) {
    const ContextCase& c = GetParam();
    std::vector<Bar> daily;
    for (std::size_t i = 0; i < c.daily_closes.size(); ++i) {
        daily.push_back(hour_bar(i * 24, c.daily_closes[i] - 1, c.daily_closes[i] + 1, c.daily_closes[i]));
    }
    const HtfContext ctx = htf_context_size_rule(swing_then_coil(), daily, c.price, false);
    EXPECT_TRUE(ctx.valid);
    EXPECT_TRUE(ctx.coiled);
    EXPECT_EQ(ctx.boost, c.boost);
    EXPECT_EQ(ctx.reduce, c.reduce);
    EXPECT_EQ(ctx.note, c.note);
}

// The last close of 90 lies under the average of the fifty, which is (49 x 100 + 90) / 50 = 99.8.
std::vector<double> falling_daily() {
    std::vector<double> closes(50, 100);
    closes.back() = 90;
    return closes;
}

// The first two rows share the price 104.5: adverse daily closes replace the boost with a
// reduction. The extended row is priced at 115, above the highest bar high of 111. An empty daily
// list is accepted and raises no objection.
INSTANTIATE_TEST_SUITE_P(
    Notes, HtfContextRule,
    ::testing::Values(
        ContextCase{"golden_pocket_coil", 104.5, {}, true, false,
                    "4H golden pocket inside a Bollinger/Keltner coil — size help only, the book still decides"},
        ContextCase{"daily_against", 104.5, falling_daily(), false, true,
                    "Daily trend is the other way — smaller size, the committee still decides"},
        ContextCase{"extended", 115, {}, false, true,
                    "Price is already at the swing extension — smaller size, the committee still decides"},
        ContextCase{"nothing_to_say", 107, {}, false, false, ""}),
    [](const ::testing::TestParamInfo<ContextCase>& info) { return info.param.name; });

// The limit counts whole four-hour groups: 84 bars make 21 of them, while 83 leave the last one a
// bar short. A price of 0 is refused even with plenty of bars.
TEST(HtfContextRule, NeedsEnoughBarsAndGroups) {
    const std::vector<Bar> bars = swing_then_coil();
    EXPECT_FALSE(htf_context_size_rule(std::vector<Bar>(bars.begin(), bars.begin() + 23), {}, 105, false).valid);
    EXPECT_FALSE(htf_context_size_rule(std::vector<Bar>(bars.begin(), bars.begin() + 83), {}, 105, false).valid);
    EXPECT_TRUE(htf_context_size_rule(std::vector<Bar>(bars.begin(), bars.begin() + 84), {}, 105, false).valid);
    EXPECT_FALSE(htf_context_size_rule(bars, {}, 0, false).valid);
}

TEST(FootprintRules, DamagedBarsNeverCrash) {
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng(9);
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), 0, -1, 1e300,
                          std::numeric_limits<double>::infinity(), 100};
    for (int round = 0; round < 100; ++round) {
        std::vector<Bar> bars = swing_then_coil();
        for (Bar& b : bars) {
            // About one value in nine is replaced. The low stays as it was, so a high of 0 or -1
            // also produces bars whose high is below their low.
            if (rng() % 9 == 0) b.high = odd[rng() % 6];
            if (rng() % 9 == 0) b.close = odd[rng() % 6];
            if (rng() % 9 == 0) b.volume = odd[rng() % 6];
        }
        (void)hourly_flow_size_rule(bars, round % 2 == 0);
        (void)htf_context_size_rule(bars, bars, odd[rng() % 6], round % 2 == 1);
        (void)volume_profile(bars, 0, bars.size());
    }
    // Results are discarded on purpose; reaching this point is the whole check.
    SUCCEED();
}

}  // namespace
}  // namespace kestrune
