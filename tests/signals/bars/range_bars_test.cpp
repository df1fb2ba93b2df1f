/*
 * Feeds prints into a RangeBarBuilder and checks when bars close, what they keep, and what
 * band_state and fibonacci_scalp read from them. Bars are built from a smoothed price, where each
 * print moves the average 30 % of the way to itself, so the expected ranges are smaller than the
 * raw moves. A bar closes once its smoothed range reaches a threshold, or earlier on a burst of
 * dollar volume. Prints must arrive in time order, since a later day clears the builder and an
 * earlier one is ignored. TagTracker is tested alone, as it needs only times and tags.
 */
#include "signals/bars/range_bars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "signals/bar_shapes.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

using testing::eastern_ms;

const std::int64_t kOpen = eastern_ms(2025, 3, 12, 10, 0);

// Feeds sized prints one second apart and returns the time after the last.
std::int64_t feed(RangeBarBuilder& b, const std::vector<double>& prices, std::int64_t t, double size = 100,
                  double bid = 0, double ask = 0) {
    for (double p : prices) {
        // The cumulative volume is passed as 0, so the explicit size is what counts. A bid and ask
        // of 0 stand for no quote. The returned time lets a later call carry on without going
        // back.
        b.on_print(t, p, bid, ask, 0, size);
        t += 1000;
    }
    return t;
}

TEST(RangeBars, ThresholdFollowsPriceAndSpreadWithinItsClamps) {
    // At 100 with a 1-cent spread the threshold is 0.12 of smoothed price.
    RangeBarBuilder b;
    // The smoothed price goes 100, 100.06, 100.102. Twice the 0.01 spread is just 0.02, so the
    // 0.12 % floor sets the threshold.
    std::int64_t t = feed(b, {100, 100.2, 100.2}, kOpen, 100, 99.995, 100.005);
    EXPECT_TRUE(b.bars().empty());  // smoothed range 0.102
    // 100.102 + 0.3 * (100.2 - 100.102) = 100.1314, which takes the range past 0.12.
    feed(b, {100.2}, t, 100, 99.995, 100.005);
    ASSERT_EQ(b.bars().size(), 1u);  // 0.1314 reaches 0.12
    EXPECT_NEAR(b.bars()[0].high - b.bars()[0].low, 0.1314, 1e-9);
}

TEST(RangeBars, WideSpreadThresholdIsCappedAtFiftyBasisPoints) {
    // A 0.40 spread would ask 0.80; the cap holds it at 0.50.
    RangeBarBuilder b;
    // Smoothed: 100, 100.3, 100.51 (range 0.51 >= 0.50 closes).
    std::int64_t t = feed(b, {100, 101}, kOpen, 100, 99.8, 100.2);
    // The range is only 0.3 here. Without the cap the next print's 0.51 would also fall short of
    // 0.80, and the bar would stay open.
    EXPECT_TRUE(b.bars().empty());
    feed(b, {101}, t, 100, 99.8, 100.2);
    EXPECT_EQ(b.bars().size(), 1u);
}

TEST(RangeBars, DollarVolumeBurstClosesATightBar) {
    RangeBarBuilder b;
    std::int64_t t = feed(b, {100, 100.01}, kOpen, 100);
    EXPECT_TRUE(b.bars().empty());
    // The smoothed price has moved only from 100 to about 100.005, far below the 0.12 % threshold,
    // so range alone could not close this bar.
    feed(b, {100.01}, t, 300);  // 40,000 dollars of a 0.006 range: a burst
    ASSERT_EQ(b.bars().size(), 1u);
    EXPECT_GE(b.bar_dollar_volumes()[0], 25'000);
}

TEST(RangeBars, KeepsThirtyTwoBarsAndTheirDollarVolumes) {
    RangeBarBuilder b;
    std::vector<double> prices;
    // After smoothing, each swing still moves the price by at least 0.18, more than the threshold
    // of about 0.12. So each print after the first closes one bar.
    for (int i = 0; i < 40; ++i) prices.push_back(i % 2 == 0 ? 100 : 102);
    feed(b, prices, kOpen);
    EXPECT_EQ(b.bars().size(), RangeBarBuilder::kMaxBars);
    EXPECT_EQ(b.bar_dollar_volumes().size(), b.bars().size());
    // A bar carries the time of the print that opened it, which is also the print that closed the
    // bar before. With 7 dropped, the oldest one left was opened by the print at 7 seconds.
    EXPECT_EQ(b.bars().front().t_ms, kOpen + 7 * 1000);  // 39 closed, the oldest 7 gone
}

TEST(RangeBars, RepeatedPrintWithoutSizeCountsOnce) {
    RangeBarBuilder b;
    b.on_print(kOpen, 100, 0, 0, 1'000, 0);
    b.on_print(kOpen + 1, 100, 0, 0, 1'500, 0);
    // Without a size, the traded amount is the rise in cumulative volume, here 1,500 - 1,000 =
    // 500. A repeat shows no rise and must not overwrite the last amount with 0.
    b.on_print(kOpen + 2, 100, 0, 0, 1'500, 0);  // a repeat
    EXPECT_DOUBLE_EQ(b.last_print_dollar_volume(), 100 * 500);
    b.on_print(kOpen + 3, 100, 0, 0, 1'700, 0);
    EXPECT_DOUBLE_EQ(b.last_print_dollar_volume(), 100 * 200);
}

TEST(RangeBars, ANewDayStartsAfreshAndAnOlderDayIsIgnored) {
    RangeBarBuilder b;
    std::vector<double> prices;
    for (int i = 0; i < 30; ++i) prices.push_back(i % 2 == 0 ? 100 : 102);
    feed(b, prices, kOpen);
    // 30 prints give 29 closed bars, enough for the bands. This makes the return to warming after
    // the new day a real change.
    ASSERT_GE(b.bars().size(), 21u);
    EXPECT_NE(b.band_state(101).text, "Micro bands warming");

    b.on_print(eastern_ms(2025, 3, 11, 15, 0), 50, 0, 0, 0, 100);  // yesterday: ignored
    EXPECT_DOUBLE_EQ(b.last_price(), 102);
    // If the old average had carried over, the smoothed price would be about 0.7 * 101.18 + 0.3 *
    // 50, or 86, instead of 50.
    b.on_print(eastern_ms(2025, 3, 13, 9, 30), 50, 0, 0, 0, 100);
    EXPECT_TRUE(b.bars().empty());
    EXPECT_DOUBLE_EQ(b.smoothed_price(), 50);  // the smoothing restarted
    EXPECT_EQ(b.band_state(50).text, "Micro bands warming");
}

TEST(RangeBars, APrintFromALaterDateThanTheClockIsRefused) {
    kestrune::testing::FakeClock clock(kOpen);
    RangeBarBuilder b(clock);
    std::vector<double> prices;
    for (int i = 0; i < 30; ++i) prices.push_back(i % 2 == 0 ? 100 : 102);
    // Starting a minute early keeps all 30 prints behind the clock, so none is refused while the
    // bars build up.
    const std::int64_t after = feed(b, prices, kOpen - 60'000);
    const std::size_t bars = b.bars().size();
    ASSERT_GE(bars, 21u);

    // If accepted, this would count as a new day, clear the bars and cause the rest of today's
    // prints to be ignored as older.
    b.on_print(eastern_ms(2025, 3, 13, 9, 30), 50, 0, 0, 0, 100);  // tomorrow, by a bad stamp
    b.on_print(kOpen + RangeBarBuilder::kMaxAheadMs + 1, 50, 0, 0, 0, 100);
    EXPECT_EQ(b.bars().size(), bars);
    EXPECT_DOUBLE_EQ(b.last_price(), 102);

    // This moves the clock back 30 seconds to the next print time. The last print below is then
    // exactly kMaxAheadMs ahead; with the clock still at kOpen it would fall well inside the
    // limit.
    clock.set(after);
    b.on_print(after, 101, 0, 0, 0, 100);  // today's prints still count
    EXPECT_DOUBLE_EQ(b.last_price(), 101);
    b.on_print(after + RangeBarBuilder::kMaxAheadMs, 101.5, 0, 0, 0, 100);  // at the limit
    EXPECT_DOUBLE_EQ(b.last_price(), 101.5);
}

TEST(RangeBars, BandStateTexts) {
    RangeBarBuilder b;
    std::vector<double> prices;
    for (int i = 0; i < 21; ++i) prices.push_back(i % 2 == 0 ? 100 : 102);
    std::int64_t t = feed(b, prices, kOpen);
    ASSERT_EQ(b.bars().size(), 20u);
    EXPECT_EQ(b.band_state(101).text, "Micro bands warming");
    // A second 100 in a row still closes a bar: the smoothed price falls from about 100.82 to
    // 100.58, twice the threshold. That 21st bar is what ends the warming.
    t = feed(b, {100}, t);
    ASSERT_EQ(b.bars().size(), 21u);
    EXPECT_EQ(b.band_state(101).text, "Micro bands quiet");

    // A climb widens the bands with price above them.
    feed(b, {104, 106, 108}, t);
    const MicroBandState up = b.band_state(108);
    EXPECT_TRUE(up.valid);
    EXPECT_GT(up.width_change, 0);
    EXPECT_TRUE(up.opening_above);
    EXPECT_EQ(up.text, "Hold — 20-bar bands still opening above");
    // A price that is not positive gets the warming text even though there are enough bars.
    EXPECT_EQ(b.band_state(-1).text, "Micro bands warming");
}

TEST(RangeBars, BandStateOpensBelowOnADrop) {
    RangeBarBuilder b;
    std::vector<double> prices;
    // 22 prints close the 21 bars the bands need before the drop begins.
    for (int i = 0; i < 22; ++i) prices.push_back(i % 2 == 0 ? 100 : 102);
    prices.insert(prices.end(), {98, 96, 94});
    feed(b, prices, kOpen);
    const MicroBandState down = b.band_state(94);
    EXPECT_TRUE(down.opening_below);
    EXPECT_EQ(down.text, "Hold — 20-bar bands still opening below");
}

struct TagCase {
    std::int64_t run_ms;
    double strength;
};

TEST(TagTracker, PullStrengthByRunLength) {
    // The middle step includes both its ends: 30 s and 120 s each give 0.15. A first tag with no
    // elapsed time already gives 0.05.
    for (const TagCase c : {TagCase{0, 0.05}, TagCase{29'000, 0.05}, TagCase{30'000, 0.15}, TagCase{60'000, 0.15},
                            TagCase{120'000, 0.15}, TagCase{121'000, 0.25}}) {
        TagTracker tag;
        for (std::int64_t t = 0; t <= c.run_ms; t += 1'000) tag.update(1'000'000 + t, true);
        EXPECT_DOUBLE_EQ(tag.pull_strength(), c.strength) << c.run_ms;
    }
    TagTracker tag;
    tag.update(1'000, true);
    tag.update(100'000, true);
    tag.update(101'000, false);  // one missed tag restarts the run
    EXPECT_DOUBLE_EQ(tag.pull_strength(), 0);
    // 101 seconds have passed since the first tag, yet the strength is back at 0.05, because the
    // run is timed from this update.
    tag.update(102'000, true);
    EXPECT_DOUBLE_EQ(tag.pull_strength(), 0.05);
}

// An up-swing from 100 to about 110 on closed range bars.
RangeBarBuilder up_swing() {
    RangeBarBuilder b;
    // The smoothed path ends near 109.72, not 114, so tests must take their levels from swing()
    // and not from these raw prices.
    feed(b, {100, 102, 104, 106, 108, 110, 112, 114}, kOpen);
    return b;
}

TEST(FibonacciScalp, BidsAtALevelWhoseRiskIsNoMoreThanItsReward) {
    const RangeBarBuilder b = up_swing();
    const RangeBarBuilder::SwingWindow& swing = b.swing();
    ASSERT_TRUE(swing.valid);
    ASSERT_TRUE(swing.low_before_high);
    const double range = swing.high - swing.low;

    // For a swing of 100 to 109.72 this is about 103.71: 3.71 down to the stop and 6.01 up to the
    // target.
    const double deep = swing.high - 0.618 * range;  // risk 0.382, reward 0.618 of the range
    const PlaybookSignal bid = fibonacci_scalp(b, deep, false);
    EXPECT_EQ(bid.name, "Fibonacci scalp");
    EXPECT_DOUBLE_EQ(bid.strength, 0.56);
    EXPECT_DOUBLE_EQ(bid.stop, swing.low);
    EXPECT_DOUBLE_EQ(bid.target, swing.high);
    EXPECT_EQ(bid.exit_kind, "atr_trail");
    EXPECT_EQ(bid.description, "Range-bar pullback tagged 61.8% after smoothing the live print");

    const double half = swing.high - 0.5 * range;  // risk equals reward: still a bid
    EXPECT_EQ(fibonacci_scalp(b, half, false).description,
              "Range-bar pullback tagged 50% after smoothing the live print");
    // The price is still well within 0.2 % of the 50 % level, so it is the risk rule that rejects
    // it, not the distance.
    EXPECT_EQ(fibonacci_scalp(b, half + 0.01, false).name, "None");  // a cent more risk than reward
    EXPECT_EQ(fibonacci_scalp(b, swing.high - 0.382 * range, false).name, "None");
    EXPECT_EQ(fibonacci_scalp(b, deep, true).name, "None");  // a short needs a down-swing
}

// A level counts within 0.2 % of it, either side.
TEST(FibonacciScalp, LevelBandOfTwoTenthsOfAPercent) {
    const RangeBarBuilder b = up_swing();
    const RangeBarBuilder::SwingWindow& swing = b.swing();
    const double level = swing.high - 0.618 * (swing.high - swing.low);
    // The 61.8 % level is near 103.71 and the 50 % level near 104.86. A price just outside the
    // first band therefore cannot be picked up by the second.
    for (const auto& [factor, bids] : {std::pair{0.9981, true}, std::pair{0.9979, false}, std::pair{1.0019, true},
                                       std::pair{1.0021, false}}) {
        EXPECT_EQ(fibonacci_scalp(b, level * factor, false).name, bids ? "Fibonacci scalp" : "None") << factor;
    }
}

TEST(FibonacciScalp, ShortsTheRallyOfADownSwing) {
    RangeBarBuilder b;
    feed(b, {114, 112, 110, 108, 106, 104, 102, 100}, kOpen);
    const RangeBarBuilder::SwingWindow& swing = b.swing();
    // Levels are measured up from the low for a short. The stop at the high risks 0.382 of the
    // range for a reward of 0.618.
    const double level = swing.low + 0.618 * (swing.high - swing.low);
    const PlaybookSignal bid = fibonacci_scalp(b, level, true);
    EXPECT_EQ(bid.description, "Range-bar rally tagged 61.8% after smoothing the live print");
    EXPECT_DOUBLE_EQ(bid.stop, swing.high);
    EXPECT_DOUBLE_EQ(bid.target, swing.low);
}

TEST(FibonacciScalp, NeedsASwingOfAtLeastFifteenBasisPoints) {
    RangeBarBuilder b;
    // Bursts of growing dollar volume close tight bars: a swing under 0.15 %.
    std::int64_t t = kOpen;
    double size = 1'000;
    // The raw prices span 0.16, which would pass the 0.15 % minimum, but smoothing keeps the swing
    // near 0.12.
    for (double p : {100.0, 100.04, 100.08, 100.12, 100.16}) {
        b.on_print(t, p, 0, 0, 0, size);
        b.on_print(t + 500, p, 0, 0, 0, size);
        t += 1000;
        size *= 4;
    }
    ASSERT_GE(b.bars().size(), 4u);
    const RangeBarBuilder::SwingWindow& swing = b.swing();
    ASSERT_LT(swing.high - swing.low, 0.0015 * swing.high);
    // The 50 % level gives a bid on a wider swing, so None here comes from the swing's size alone.
    const double level = swing.high - 0.5 * (swing.high - swing.low);
    EXPECT_EQ(fibonacci_scalp(b, level, false).name, "None");
}

TEST(RangeBars, DamagedPrintsNeverCrash) {
    RangeBarBuilder b;
    std::mt19937 rng(11);
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), 0, -5, 1e300,
                          std::numeric_limits<double>::infinity(), 100};
    std::int64_t t = kOpen;
    for (int i = 0; i < 5'000; ++i) {
        const double price = rng() % 4 == 0 ? odd[rng() % 6] : 100 + (rng() % 200) / 50.0;
        // C++ leaves the order in which arguments are evaluated open, so compilers may feed
        // different sequences from the same seed.
        b.on_print(rng() % 50 == 0 ? -1 : t, price, odd[rng() % 6], odd[rng() % 6], odd[rng() % 6],
                   odd[rng() % 6]);
        t += 250;
        (void)fibonacci_scalp(b, price, i % 2 == 0);
        (void)b.band_state(price);
    }
    // Whatever the input, the cap on stored bars must hold. All valid stamps fall within about 21
    // minutes of one day, so no day change clears the bars and hides a breach.
    EXPECT_LE(b.bars().size(), RangeBarBuilder::kMaxBars);
}

}  // namespace
}  // namespace kestrune
