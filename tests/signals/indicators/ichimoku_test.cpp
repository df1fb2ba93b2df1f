/*
 * Checks ichimoku_state and range_midpoint on synthetic price paths whose window midpoints can be
 * worked out by hand. bars_along turns a price formula into bars, and ramp_mid gives the midpoint
 * expected on the rising ramp, so the case table can state lines and spans as formulas. That table
 * steps through the lengths where the result changes: 26, 52 and 78 bars. Separate tests cover the
 * cloud labels, the window bounds and missing prices, and the last one recomputes each window by
 * brute force and compares bit patterns.
 */
#include "signals/indicators/ichimoku.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <ostream>
#include <vector>

namespace {

using kestrune::Bar;

// Bar i spans price(i) - 1 .. price(i) + 1 and closes at price(i).
template <typename Price>
std::vector<Bar> bars_along(std::size_t count, Price price) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < count; ++i) {
        const double p = price(static_cast<double>(i));
        // High and low lie 1 either side of the price, so on a steady ramp the 1s cancel in a
        // midpoint: rising bars 17 to 25 give (126 + 116) / 2 = 121.
        bars.push_back(Bar{0, p, p + 1, p - 1, p, 1000});
    }
    return bars;
}

std::vector<Bar> rising(std::size_t count) {
    return bars_along(count, [](double i) { return 100 + i; });
}
// Starting at 300 keeps prices positive over 78 bars (the last close is 223), because spans at or
// below zero take a different label path.
std::vector<Bar> falling(std::size_t count) {
    return bars_along(count, [](double i) { return 300 - i; });
}

// On the rising ramp, the midpoint of the L bars ending at e is 100 + e - (L - 1) / 2.
double ramp_mid(double e, double length) { return 100 + e - (length - 1) / 2; }

struct IchimokuCase {
    const char* what;
    std::vector<Bar> bars;
    double tenkan, kijun, senkou_a, senkou_b;
    const char* label;
};

// googletest finds this overload by argument type, so it must stay in the namespace of
// IchimokuCase; failures then show the case name.
void PrintTo(const IchimokuCase& c, std::ostream* os) { *os << c.what; }

class IchimokuState : public ::testing::TestWithParam<IchimokuCase> {};

TEST_P(IchimokuState, LinesAndLabelByLength) {
    const auto& c = GetParam();
    const auto read = kestrune::ichimoku_state(c.bars);
    EXPECT_DOUBLE_EQ(read.tenkan, c.tenkan);
    EXPECT_DOUBLE_EQ(read.kijun, c.kijun);
    EXPECT_DOUBLE_EQ(read.senkou_a, c.senkou_a);
    EXPECT_DOUBLE_EQ(read.senkou_b, c.senkou_b);
    EXPECT_EQ(read.label, c.label);
}

// At 78 bars the last bar is 77 and the spans come from bar 77 - 26 = 51: (147 + 138.5) / 2 =
// 142.75 and 125.5, both below the close of 177. On the falling ramp a midpoint lies above its
// last price, hence the added 4, 12.5 and 25.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, IchimokuState,
    ::testing::Values(
        IchimokuCase{"25 bars: defaults", rising(25), 0, 0, 0, 0, "NONE"},
        IchimokuCase{"26 bars: lines only", rising(26), ramp_mid(25, 9), ramp_mid(25, 26), 0, 0, "TK_BULL"},
        IchimokuCase{"51 bars: lines only", rising(51), ramp_mid(50, 9), ramp_mid(50, 26), 0, 0, "TK_BULL"},
        IchimokuCase{"52 bars: spans of the last bar", rising(52), ramp_mid(51, 9), ramp_mid(51, 26),
                     (ramp_mid(51, 9) + ramp_mid(51, 26)) / 2, ramp_mid(51, 52), "TK_BULL"},
        IchimokuCase{"77 bars: spans of the last bar, still no cloud", rising(77), ramp_mid(76, 9), ramp_mid(76, 26),
                     (ramp_mid(76, 9) + ramp_mid(76, 26)) / 2, ramp_mid(76, 52), "TK_BULL"},
        IchimokuCase{"78 bars: the cloud projected from bar 51", rising(78), ramp_mid(77, 9), ramp_mid(77, 26),
                     (ramp_mid(51, 9) + ramp_mid(51, 26)) / 2, ramp_mid(51, 52), "ABOVE_CLOUD"},
        IchimokuCase{"52 falling bars", falling(52), 300 - 51 + 4, 300 - 51 + 12.5, (300 - 51 + 4 + 300 - 51 + 12.5) / 2,
                     300 - 51 + 25.5, "TK_BEAR"},
        IchimokuCase{"78 falling bars", falling(78), 300 - 77 + 4, 300 - 77 + 12.5,
                     (300 - 51 + 4 + 300 - 51 + 12.5) / 2, 300 - 51 + 25.5, "BELOW_CLOUD"}));

TEST(IchimokuCloud, CloseBetweenTheSpansIsInTheCloud) {
    // Up for 52 bars, then back down so the last close sits inside the cloud
    // projected from bar 51 (spans 125.5 and 142.75).
    auto bars = bars_along(78, [](double i) { return i <= 51 ? 100 + i : 151 - 0.6 * (i - 51); });
    // Changing only the close leaves every midpoint as it was, since those come from highs and
    // lows.
    bars.back().close = 135;
    EXPECT_EQ(kestrune::ichimoku_state(bars).label, "IN_CLOUD");
}

TEST(IchimokuCloud, SpansAtOrBelowZeroFallBackToTheCrossLabel) {
    // The cloud projected from bar 53 has both spans at 0.
    auto bars = bars_along(80, [](double i) { return i < 60 ? 0 : 50 + i; });
    // The last 9 bars have midpoint 125, while the last 26 still reach back to a low of -1 and
    // give 64.5, so the cross is bullish. Using the zero spans would put the close of 129 above
    // the cloud instead.
    EXPECT_EQ(kestrune::ichimoku_state(bars).label, "TK_BULL");
    auto zero = bars_along(80, [](double) { return 0.0; });
    EXPECT_EQ(kestrune::ichimoku_state(zero).label, "NONE");
}

TEST(RangeMidpoint, OutsideTheSeriesIsZero) {
    const auto bars = rising(30);
    EXPECT_DOUBLE_EQ(kestrune::range_midpoint(bars, 29, 9), ramp_mid(29, 9));
    // Nine bars ending at bar 7 would have to start at bar -1; bar 8 is the first end with a full
    // window.
    EXPECT_DOUBLE_EQ(kestrune::range_midpoint(bars, 7, 9), 0);
    EXPECT_DOUBLE_EQ(kestrune::range_midpoint(bars, 8, 9), ramp_mid(8, 9));
    EXPECT_DOUBLE_EQ(kestrune::range_midpoint(bars, 30, 9), 0);
    EXPECT_DOUBLE_EQ(kestrune::range_midpoint(bars, -1, 0), 0);
    EXPECT_DOUBLE_EQ(kestrune::range_midpoint({}, 0, 1), 0);
}

TEST(IchimokuState, MissingPricesNeverCrash) {
    auto bars = rising(90);
    // Bar 84 falls in the last 9-bar window, so tenkan stays finite only if missing prices are
    // skipped.
    for (std::size_t i = 0; i < bars.size(); i += 7) bars[i] = Bar{0, NAN, NAN, NAN, NAN, NAN};
    bars.back().close = NAN;
    const auto read = kestrune::ichimoku_state(bars);
    EXPECT_TRUE(std::isfinite(read.tenkan));
    EXPECT_FALSE(read.label.empty());
}

// The midpoint of the highest high and lowest low as std::fmax and std::fmin
// give them, to the bit, over windows of ties, signed zeros, infinities and
// missing prices.
TEST(RangeMidpoint, IsTheMidpointOfTheLibraryMaximumAndMinimum) {
    const double specials[] = {0.0, -0.0, 1.0, -1.0, 2.5, NAN, INFINITY, -INFINITY};
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < 600; ++i) {
        // High and low are drawn independently, so a bar's high may be below its low; the i / 8
        // and i / 3 terms shift the pattern so that windows differ.
        const double high = specials[(i * 7 + i / 8) % 8];
        const double low = specials[(i * 5 + i / 3) % 8];
        bars.push_back(Bar{0, 0, high, low, 0, 0});
    }
    for (const std::ptrdiff_t length : {1, 2, 3, 9, 26, 52}) {
        for (std::ptrdiff_t end = length - 1; end < static_cast<std::ptrdiff_t>(bars.size()); ++end) {
            // std::fmax and std::fmin return the other operand when one is NaN, so these starting
            // values survive only if no price in the window replaces them.
            double highest = -INFINITY;
            double lowest = INFINITY;
            for (std::ptrdiff_t i = end - length + 1; i <= end; ++i) {
                highest = std::fmax(highest, bars[static_cast<std::size_t>(i)].high);
                lowest = std::fmin(lowest, bars[static_cast<std::size_t>(i)].low);
            }
            const double expected = (highest + lowest) / 2;
            const double actual = kestrune::range_midpoint(bars, end, length);
            // Comparing bits tells 0.0 from -0.0 and lets a NaN match an identical NaN, neither of
            // which == would do.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected))
                << "end " << end << " length " << length;
        }
    }
}

}  // namespace
