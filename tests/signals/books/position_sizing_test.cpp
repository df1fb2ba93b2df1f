/*
 * Pins size_position, which turns equity, score, regime and price distances into whole shares or a
 * block with a reason, and regime_risk_factor, which scales the risk budget. Tests start from
 * plain_settings and plain_request, change a few values and compare with shares worked out by
 * hand. Tables carry most cases: regime factors, block reasons, and values on either side of a
 * limit. The two builders feed nearly all the expected numbers, so a change in them means working
 * the tables out again.
 */
#include "signals/books/position_sizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace kestrune {
namespace {

// On an equity of 100,000 these give a base risk of 1,000, a trade cap of 2,000 and a position cap
// of 25,000. Costs are zero, and cases about costs set their own.
SizingSettings plain_settings() {
    SizingSettings s;
    s.max_dollar_risk_pct = 1;
    s.max_trade_risk_pct = 2;
    s.max_position_pct = 25;
    s.buying_power_pct = 99;
    s.min_rr = 2;
    s.min_rr_score_premium = 10;
    s.min_score = 60;
    s.slippage_bps = 0;
    s.commission_per_share = 0;
    return s;
}

// A score of 80 is above min_score plus the premium, 70, so the reward-to-risk test is waived and
// a reward distance of 0 does not block. Cases that need that test lower the score to 65.
SizingRequest plain_request() {
    SizingRequest r;
    r.equity = 100'000;
    r.score = 80;
    r.stop_distance = 2;
    r.reward_distance = 0;
    r.entry_price = 10;
    r.regime = "BULL_QUIET";
    r.size_mult = 1;
    return r;
}

TEST(PositionSizing, WorkedExampleScalesTheBudgetByScoreAndRegime) {
    const PositionSize size = size_position(plain_request(), plain_settings());
    // 1.25 (score) x 1.25 (BULL_QUIET long) x 1,000 = 1,562.5, under the 2,000 trade cap.
    EXPECT_FALSE(size.blocked);
    // 1,562.5 / 2 is 781.25, rounded down so that the risk stays within the budget. Dollar risk
    // and notional then follow from the whole shares.
    EXPECT_EQ(size.shares, 781);
    EXPECT_DOUBLE_EQ(size.per_share_risk, 2);
    EXPECT_DOUBLE_EQ(size.dollar_risk, 781 * 2);
    EXPECT_DOUBLE_EQ(size.notional, 7810);
    EXPECT_TRUE(size.reason.empty());
}

// The expected factor is a product of score step, regime weight and size. A score from 75 gives
// 1.25, from 40 it gives 1, and below that 0.5.
struct FactorCase {
    std::string name;
    double score;
    std::string regime;
    // Scales the result directly: the 0.5 expected for a long in BEAR comes from this value, with
    // score and regime both at 1.
    double size_mult;
    bool short_side;
    // Turns the BULL_VOLATILE short from 0.5 into 0.
    bool fade_rally;
    double factor;
};

class RegimeRiskFactor : public testing::TestWithParam<FactorCase> {};

TEST_P(RegimeRiskFactor, FollowsTheFirstMatchingRow) {
    const FactorCase& c = GetParam();
    EXPECT_DOUBLE_EQ(regime_risk_factor(c.score, c.regime, c.size_mult, c.short_side, c.fade_rally), c.factor);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RegimeRiskFactor,
    testing::Values(
        FactorCase{"score75", 75, "CHOPPY", 1, false, false, 1.25 * 0.5},
        FactorCase{"score40", 40, "CHOPPY", 1, false, false, 1.0 * 0.5},
        FactorCase{"score39_9", 39.9, "CHOPPY", 1, false, false, 0.5 * 0.5},
        FactorCase{"unknown", 60, "UNKNOWN", 1, false, false, 0},
        FactorCase{"empty", 60, "", 1, false, false, 0},
        FactorCase{"no_size", 80, "BULL_QUIET", 0, false, false, 0},
        FactorCase{"long_bull_quiet", 60, "BULL_QUIET", 1, false, false, 1.25},
        FactorCase{"long_bull_volatile", 60, "BULL_VOLATILE", 1, false, false, 0.8},
        FactorCase{"long_bear_volatile", 60, "BEAR_VOLATILE", 1, false, false, 0},
        FactorCase{"long_bear", 60, "BEAR", 0.5, false, false, 0.5},
        FactorCase{"short_fade_bull", 60, "BULL_VOLATILE", 1, true, true, 0},
        FactorCase{"short_bear_volatile", 60, "BEAR_VOLATILE", 1, true, false, 0.8},
        FactorCase{"short_bear", 60, "BEAR", 1, true, false, 1.25},
        FactorCase{"short_bull_volatile", 60, "BULL_VOLATILE", 1, true, false, 0.5},
        FactorCase{"short_bull_quiet", 60, "BULL_QUIET", 1, true, false, 0},
        FactorCase{"short_choppy", 60, "CHOPPY", 1, true, false, 0.5},
        FactorCase{"short_other", 60, "SIDEWAYS", 1, true, false, 1.0}),
    [](const testing::TestParamInfo<FactorCase>& info) { return info.param.name; });

struct BlockCase {
    std::string name;
    // A plain function pointer is enough because the table's lambdas capture nothing.
    void (*change)(SizingRequest&, SizingSettings&);
    std::string_view reason;
};

class PositionSizingBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(PositionSizingBlocks, GiveZeroSharesAndTheirReason) {
    SizingRequest request = plain_request();
    SizingSettings settings = plain_settings();
    GetParam().change(request, settings);
    const PositionSize size = size_position(request, settings);
    EXPECT_TRUE(size.blocked);
    EXPECT_EQ(size.shares, 0);
    // The order of the checks shows here: a size of 0 also makes the factor 0, yet it reports
    // kSizeNoCommitteeSize and not kSizeZeroBudget.
    EXPECT_EQ(size.reason, GetParam().reason);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Reasons, PositionSizingBlocks,
    testing::Values(
        BlockCase{"no_price", [](SizingRequest& r, SizingSettings&) { r.entry_price = 0; }, kSizeMissingInputs},
        BlockCase{"no_stop", [](SizingRequest& r, SizingSettings&) { r.stop_distance = -1; }, kSizeMissingInputs},
        BlockCase{"no_equity", [](SizingRequest& r, SizingSettings&) { r.equity = 0; }, kSizeMissingInputs},
        BlockCase{"nan_price", [](SizingRequest& r, SizingSettings&) { r.entry_price = kNaN; }, kSizeMissingInputs},
        BlockCase{"nan_score", [](SizingRequest& r, SizingSettings&) { r.score = kNaN; }, kSizeMissingInputs},
        BlockCase{"nan_size", [](SizingRequest& r, SizingSettings&) { r.size_mult = kNaN; }, kSizeMissingInputs},
        BlockCase{"infinite_equity",
                  [](SizingRequest& r, SizingSettings&) { r.equity = std::numeric_limits<double>::infinity(); },
                  kSizeMissingInputs},
        BlockCase{"wait", [](SizingRequest& r, SizingSettings&) { r.size_mult = 0; }, kSizeNoCommitteeSize},
        BlockCase{"rr_after_costs",
                  [](SizingRequest& r, SizingSettings& s) {
                      // Costs take 0.02 off the reward and add 0.02 to the risk: 3.99 / 2.02 is
                      // about 1.98, under the minimum of 2.
                      r.reward_distance = 4.01;  // 2.005 R before costs
                      r.score = 65;
                      s.commission_per_share = 0.01;
                  },
                  kSizeRrAfterCosts},
        BlockCase{"unknown_regime", [](SizingRequest& r, SizingSettings&) { r.regime = "UNKNOWN"; }, kSizeZeroBudget},
        BlockCase{"long_in_bear_volatile",
                  [](SizingRequest& r, SizingSettings&) { r.regime = "BEAR_VOLATILE"; }, kSizeZeroBudget},
        BlockCase{"rounded_to_zero",
                  [](SizingRequest& r, SizingSettings&) {
                      r.equity = 1'000;  // budget 15.6, a share risks 20
                      r.stop_distance = 20;
                  },
                  kSizeRoundedToZero},
        BlockCase{"price_above_position_cap",
                  [](SizingRequest& r, SizingSettings&) { r.entry_price = 30'000; }, kSizeNoBuyingPower},
        BlockCase{"price_above_buying_power",
                  [](SizingRequest& r, SizingSettings&) {
                      // The position cap would still allow 41 shares, but 99 % of 500 is 495, less
                      // than the price of one.
                      r.entry_price = 600;
                      r.buying_power = 500;
                  },
                  kSizeNoBuyingPower}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(PositionSizing, NetRewardToRiskKeepsItsTolerance) {
    SizingRequest request = plain_request();
    request.score = 65;  // below the score premium
    request.stop_distance = 1;
    // A shortfall of 5e-10 is forgiven and one of 2e-9 is not, so the tolerance lies between them.
    // It keeps rounding from blocking a trade that sits exactly at the minimum.
    request.reward_distance = 1.9999999995;
    EXPECT_FALSE(size_position(request, plain_settings()).blocked);
    request.reward_distance = 1.999999998;
    EXPECT_EQ(size_position(request, plain_settings()).reason, kSizeRrAfterCosts);
    request.score = 70;  // min_score 60 + premium 10
    EXPECT_FALSE(size_position(request, plain_settings()).blocked);
}

TEST(PositionSizing, OpenPositionLimitLowersThePositionCap) {
    SizingRequest request = plain_request();
    request.stop_distance = 0.01;  // the risk budget alone would buy far more
    SizingSettings settings = plain_settings();
    settings.max_position_pct = 100;
    // Indexed by the limit, so the table and the loop's end must change together. A limit of 0
    // leaves the full 100,000, or 10,000 shares at 10.00; limits 1 to 4 allow 50, 40, 30 and 30 %
    // of it.
    const int expected[] = {10'000, 5'000, 4'000, 3'000, 3'000};
    for (int limit = 0; limit <= 4; ++limit) {
        request.open_position_limit = limit;
        EXPECT_EQ(size_position(request, settings).shares, expected[limit]) << "limit " << limit;
    }
}

TEST(PositionSizing, BuyingPowerCapsTheNotional) {
    SizingRequest request = plain_request();
    request.stop_distance = 0.01;
    request.buying_power = 1'000;
    SizingSettings settings = plain_settings();
    EXPECT_EQ(size_position(request, settings).shares, 99);
    // Zero does not mean that nothing may be spent. The 98 shares fit a fallback of 98 % of the
    // 1,000, against 990 at the 99 % above.
    settings.buying_power_pct = 0;
    EXPECT_EQ(size_position(request, settings).shares, 98);
}

TEST(PositionSizing, AbsurdShareCountsAreClampedNotOverflowed) {
    SizingRequest request = plain_request();
    // Risk alone would allow about 1.6e22 shares and the position cap 2.5e18, both far beyond an
    // int. Converting such a double to int is undefined, so the count has to be limited first.
    request.equity = 1e12;
    request.entry_price = 1e-7;
    request.stop_distance = 1e-12;
    const PositionSize size = size_position(request, plain_settings());
    EXPECT_FALSE(size.blocked);
    EXPECT_EQ(size.shares, std::numeric_limits<int>::max());
    EXPECT_TRUE(std::isfinite(size.notional));
}

// Each money threshold of sizing, pinned by a case just inside and one just
// outside it. The base is the worked example: a 1,000 budget before factors,
// a 2,000 per-trade cap, a 2.00 stop on a 10.00 price.
struct ThresholdCase {
    const char* name;
    void (*change)(SizingRequest&, SizingSettings&);
    int shares;
    // Includes costs both ways, and is 0 when the request is blocked.
    double per_share_risk;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class SizingThresholds : public testing::TestWithParam<ThresholdCase> {};

TEST_P(SizingThresholds, HoldAtTheirBoundary) {
    const ThresholdCase& c = GetParam();
    SizingRequest request = plain_request();
    // Replaces the stop of 2 before the case runs, so a case can still set its own. With a risk of
    // 1 a share, the count equals the budget in whole dollars: 1,562 if nothing else changes.
    request.stop_distance = 1;
    SizingSettings settings = plain_settings();
    c.change(request, settings);
    const PositionSize size = size_position(request, settings);
    EXPECT_EQ(size.shares, c.shares);
    EXPECT_NEAR(size.per_share_risk, c.per_share_risk, 1e-12);
}

// Counts are rounded down. In the position cap pair, 1,562.5 / 0.6251 is about 2,499.6, just under
// the cap of 2,500, while a stop of 0.5 would give 3,125 and is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizingThresholds,
    testing::Values(
        // Per-trade risk: 1,562.5 x size; the 2% cap (2,000) binds from a size of 1.28.
        ThresholdCase{"trade_cap_inside", [](SizingRequest& r, SizingSettings&) { r.size_mult = 1.27; }, 1984, 1},
        ThresholdCase{"trade_cap_outside", [](SizingRequest& r, SizingSettings&) { r.size_mult = 1.29; }, 2000, 1},
        // Without a per-trade setting the cap falls back to 2% of equity.
        ThresholdCase{"fallback_cap_inside",
                      [](SizingRequest& r, SizingSettings& s) {
                          // 1,562.5 x 1.27 is 1,984.375, under the fallback of 2,000; at 1.29 the
                          // budget would be 2,015.6 and is cut.
                          r.size_mult = 1.27;
                          s.max_trade_risk_pct = 0;
                      },
                      1984, 1},
        ThresholdCase{"fallback_cap_outside",
                      [](SizingRequest& r, SizingSettings& s) {
                          r.size_mult = 1.29;
                          s.max_trade_risk_pct = 0;
                      },
                      2000, 1},
        ThresholdCase{"score_just_under_75",
                      [](SizingRequest& r, SizingSettings&) { r.score = 74.99; }, 1250, 1},
        // Slippage in basis points of the price, paid both ways: 50 bps of 10.00 is 0.05 a side.
        ThresholdCase{"slippage_scale", [](SizingRequest&, SizingSettings& s) { s.slippage_bps = 50; }, 1420, 1.1},
        // Commission per share, paid both ways.
        ThresholdCase{"commission_in_risk",
                      [](SizingRequest&, SizingSettings& s) { s.commission_per_share = 0.05; }, 1420, 1.1},
        // Net reward to risk after costs: 0.1 round trip, so a 2.3 reward is 2.2 / 1.1 = 2.
        ThresholdCase{"net_rr_inside",
                      [](SizingRequest& r, SizingSettings& s) {
                          // This score keeps the ratio test active and lowers the score step to 1,
                          // so the budget is 1,250 and 1,250 / 1.1 gives 1,136 shares.
                          r.score = 65;
                          s.commission_per_share = 0.05;
                          r.reward_distance = 2.3;
                      },
                      1136, 1.1},
        ThresholdCase{"net_rr_outside",
                      [](SizingRequest& r, SizingSettings& s) {
                          r.score = 65;
                          s.commission_per_share = 0.05;
                          // 2.19 / 1.1 is about 1.99, so the request is blocked and both expected
                          // values are 0.
                          r.reward_distance = 2.29;
                      },
                      0, 0},
        // The position cap: 25% of 100,000 is 2,500 shares at 10.00.
        ThresholdCase{"position_cap_inside",
                      [](SizingRequest& r, SizingSettings&) { r.stop_distance = 0.6251; }, 2499, 0.6251},
        ThresholdCase{"position_cap_outside",
                      [](SizingRequest& r, SizingSettings&) { r.stop_distance = 0.5; }, 2500, 0.5}),
    [](const testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrune
