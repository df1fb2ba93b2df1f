/*
 * Checks when a playbook's exit kind says to leave a position, and which price level that kind
 * rests on. A signal carrying a kind and a target is asked through exit_rule_hit about a bar
 * series, a side and an optional VWAP level. The table judges every bar series for both a long and
 * a short; the later tests build a trading day or a volume spike for kinds whose level comes from
 * the session or from an anchor. A level of 0 stands for no level, both as an argument and as a
 * result.
 */
#include "signals/books/exit_kinds.h"

#include <gtest/gtest.h>

#include <string>

#include "signals/bar_shapes.h"
#include "signals/books/playbooks.h"

namespace kestrune {
namespace {

using testing::bar_at;
using testing::daily_closes;
using testing::eastern_ms;
using testing::flat_bars;

// A target of 0 means that there is none: prior_swing stays quiet on it, although a close of 100
// is far above 0.
PlaybookSignal exit_of(const std::string& kind, double target = 0) {
    PlaybookSignal s;
    s.exit_kind = kind;
    s.target = target;
    return s;
}

// Flat at 100 with the last close moved to `last`.
std::vector<Bar> flat_then(int count, double last) {
    // The parentheses ask for count closes of 100, where braces would list two elements. The count
    // includes the moved close and must be at least 1, as back() needs an element.
    std::vector<double> closes(count, 100);
    closes.back() = last;
    return daily_closes(closes);
}

struct ExitCase {
    std::string name;
    std::string kind;
    std::vector<Bar> bars;
    double target;
    bool long_hit;
    bool short_hit;
};

class ExitRuleHit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitRuleHit, FiresOnlyOnItsOwnSide) {
    const ExitCase& c = GetParam();
    const PlaybookSignal signal = exit_of(c.kind, c.target);
    // Both sides may fire on the same bars: prior_swing with its close exactly on the target of
    // 100 hits for the long and for the short.
    EXPECT_EQ(signal.exit_rule_hit(c.bars, true, 0), c.long_hit);
    EXPECT_EQ(signal.exit_rule_hit(c.bars, false, 0), c.short_hit);
}

// The last close is from + step * (count - 1), so ramp(40, 200, -1) ends at 161.
std::vector<double> ramp(int count, double from, double step) {
    std::vector<double> closes;
    for (int i = 0; i < count; ++i) closes.push_back(from + step * i);
    return closes;
}

// Closes that rise, then the last five cross back above their average.
std::vector<Bar> cross_above_sma5() {
    std::vector<double> closes = ramp(12, 120, -2);  // falling to 98
    // The close before this one, 98, lies under its five-close average of 102. Adding 110 lifts
    // the average to 102.8 and ends above it.
    closes.push_back(110);
    return daily_closes(closes);
}

// Bar counts probe the history a channel needs: donchian_10 stays quiet on 11 bars even with a
// drop to 50, and fires on 12. The kinds marked never stay quiet on a fall from 100 to 1. Row
// names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExitRuleHit,
    ::testing::Values(
        ExitCase{"eleven_bars_never", "donchian_10", flat_then(11, 50), 0, false, false},
        ExitCase{"donchian10_breaks_low", "donchian_10", flat_then(12, 90), 0, true, false},
        ExitCase{"donchian10_breaks_high", "donchian_10", flat_then(12, 110), 0, false, true},
        ExitCase{"donchian10_inside", "donchian_10", flat_then(12, 100), 0, false, false},
        ExitCase{"donchian20_short_history", "donchian_20", flat_then(16, 50), 0, false, false},
        ExitCase{"donchian20_breaks_low", "donchian_20", flat_then(21, 50), 0, true, false},
        ExitCase{"macd_falling", "two_counter_bars", daily_closes(ramp(40, 200, -1)), 0, true, false},
        ExitCase{"macd_rising", "two_counter_bars", daily_closes(ramp(40, 100, 1)), 0, false, true},
        // Constant closes of 1 keep every average exactly 1, so the histogram is exactly 0.
        ExitCase{"macd_exactly_zero", "two_counter_bars", daily_closes(std::vector<double>(40, 1.0)), 0, false, false},
        ExitCase{"sma5_cross_up", "close_above_sma5", cross_above_sma5(), 0, true, false},
        ExitCase{"sma5_cross_down", "close_above_sma5", daily_closes([] {
                     // Mirror of the cross up: 102 lies over its five-close average of 98, then 70
                     // ends under the new one of 93.2.
                     std::vector<double> c = ramp(12, 80, 2);
                     c.push_back(70);
                     return c;
                 }()),
                 0, false, true},
        ExitCase{"prior_swing_no_target", "prior_swing", flat_then(12, 100), 0, false, false},
        ExitCase{"prior_swing_at_target", "prior_swing", flat_then(12, 100), 100, true, true},
        ExitCase{"range_mid_below_target", "range_mid", flat_then(12, 99), 100, false, true},
        ExitCase{"lose_anchor_never", "lose_anchor", flat_then(40, 1), 0, false, false},
        ExitCase{"atr_trail_never", "atr_trail", flat_then(40, 1), 0, false, false},
        ExitCase{"unknown_never", "trailing_stop", flat_then(40, 1), 0, false, false}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// 09:30 onwards on 2025-03-12 (daylight time), three opening bars 100..102.
std::vector<Bar> opening_day(int opening_bars, double last_close) {
    std::vector<Bar> bars = flat_bars(eastern_ms(2025, 3, 11, 14, 0), 12, 101);  // the day before
    for (int i = 0; i < opening_bars; ++i) {
        // Starts fall at 9:30, 9:40 and 9:50, and a fourth bar would push the minute to 60. Each
        // bar reaches 1 either side of its close.
        bars.push_back(bar_at(eastern_ms(2025, 3, 12, 9, 30 + 10 * i), 100 + i, 1));
    }
    // This bar starts at 10:30 and must not count towards the opening range. With a close of 98
    // its low of 97.9 would otherwise become the level, and the long exit would not fire.
    bars.push_back(bar_at(eastern_ms(2025, 3, 12, 10, 30), last_close, 0.1));
    return bars;
}

TEST(OpeningRangeExit, NeedsThreeOpeningBars) {
    // A long rests on the low of the opening bars, 100 - 1 = 99, and a short on their high, 102 +
    // 1 = 103.
    EXPECT_DOUBLE_EQ(opening_range_level(opening_day(3, 101), true), 99);
    EXPECT_DOUBLE_EQ(opening_range_level(opening_day(3, 101), false), 103);
    EXPECT_DOUBLE_EQ(opening_range_level(opening_day(2, 101), true), 0);
    EXPECT_TRUE(exit_of("lose_or_level").exit_rule_hit(opening_day(3, 98), true, 0));
    EXPECT_FALSE(exit_of("lose_or_level").exit_rule_hit(opening_day(2, 98), true, 0));
    EXPECT_TRUE(exit_of("lose_or_level").exit_rule_hit(opening_day(3, 104), false, 0));
    EXPECT_DOUBLE_EQ(exit_kind_level("lose_or_level", opening_day(3, 101), true), 99);
}

TEST(SessionVwapExit, UsesTheCallersLevelWhenGiven) {
    const std::vector<Bar> bars = opening_day(3, 101);
    const PlaybookSignal signal = exit_of("lose_session_vwap");
    // The last close is 101, so a given level of 101.5 is lost and one of 100.5 still holds.
    EXPECT_TRUE(signal.exit_rule_hit(bars, true, 101.5));
    EXPECT_FALSE(signal.exit_rule_hit(bars, true, 100.5));
    // Without a level the session VWAP of the day's bars (about 101) decides.
    const double vwap = exit_kind_level("lose_session_vwap", bars, true);
    EXPECT_GT(vwap, 100);
    EXPECT_LT(vwap, 102);
    // The expected result is worked out from the level, because the VWAP lies too near the close
    // of 101 to write down true or false.
    EXPECT_EQ(signal.exit_rule_hit(bars, true, 0), 101 < vwap);
}

TEST(AnchorExit, HasALevelButNeverFires) {
    std::vector<Bar> bars = flat_then(30, 100);
    bars[10].volume = 1e6;  // the anchor
    // Close, high and low move together so that the bar trades at 90 throughout. Its volume then
    // outweighs the bars near 100 and holds the average between 89 and 91.
    bars[10].close = 90;
    bars[10].high = 90;
    bars[10].low = 90;
    const double level = exit_kind_level("lose_anchor", bars, true);
    EXPECT_DOUBLE_EQ(level, anchored_vwap(bars));
    EXPECT_GT(level, 89);
    EXPECT_LT(level, 91);
    EXPECT_FALSE(exit_of("lose_anchor").exit_rule_hit(bars, true, 0));
    // The level lookup gives 0 for a channel kind, even though exit_rule_hit does judge that kind.
    EXPECT_DOUBLE_EQ(exit_kind_level("donchian_10", bars, true), 0);
}

}  // namespace
}  // namespace kestrune
