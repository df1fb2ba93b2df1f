/*
 * Checks how a trade request becomes a share count, or a block with a reason. Tests start from one
 * request and one set of settings that pass, then change a few fields, so the result can be traced
 * to that change. The risk budget is equity times a percentage times a factor from score and
 * regime; dividing it by the risk per share gives a count, which the position and buying power
 * caps may lower. The factor has its own table, as a zero there blocks the whole trade.
 */
#include "signals/position_sizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrune {
namespace {

// Percentages are whole numbers, so 1 means 1%. Both costs are zero, which makes the risk per
// share equal to the stop distance until a test adds a cost.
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

SizingRequest plain_request() {
    SizingRequest r;
    r.equity = 100'000;
    // At or above min_score 60 plus the premium of 10, so the reward-to-risk check does not block
    // the request although its reward distance is 0. Tests of that check lower the score to 65.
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
    // 1,562.5 / 2 is 781.25, rounded down so that the budget is not exceeded. Dollar risk and
    // notional follow from the whole shares, and the 25% position cap would allow 2,500.
    EXPECT_EQ(size.shares, 781);
    EXPECT_DOUBLE_EQ(size.per_share_risk, 2);
    EXPECT_DOUBLE_EQ(size.dollar_risk, 781 * 2);
    EXPECT_DOUBLE_EQ(size.notional, 7810);
    EXPECT_TRUE(size.reason.empty());
}

struct FactorCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, hence `score39_9`.
    std::string name;
    double score;
    std::string regime;
    double size_mult;
    bool short_side;
    bool fade_rally;
    double factor;
};

class RegimeRiskFactor : public testing::TestWithParam<FactorCase> {};

TEST_P(RegimeRiskFactor, FollowsTheFirstMatchingRow) {
    const FactorCase& c = GetParam();
    EXPECT_DOUBLE_EQ(regime_risk_factor(c.score, c.regime, c.size_mult, c.short_side, c.fade_rally), c.factor);
}

// The first three rows fix the score steps, 1.25 from 75, 1.0 from 40 and 0.5 below, each halved
// by CHOPPY. Most later rows use score 60, whose step is 1.0, so they show the regime's part
// alone. A short that fades a rally in BULL_VOLATILE gets 0 where a plain short gets 0.5, so the
// fade rule has to be tested before the regime's own row.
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
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(SizingRequest&, SizingSettings&);
    std::string_view reason;
};

class PositionSizingBlocks : public testing::TestWithParam<BlockCase> {};

// The unchanged request is not blocked, so the block and its reason come from the case's own
// change.
TEST_P(PositionSizingBlocks, GiveZeroSharesAndTheirReason) {
    SizingRequest request = plain_request();
    SizingSettings settings = plain_settings();
    GetParam().change(request, settings);
    const PositionSize size = size_position(request, settings);
    EXPECT_TRUE(size.blocked);
    EXPECT_EQ(size.shares, 0);
    EXPECT_EQ(size.reason, GetParam().reason);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A NaN size counts as a missing input while a size of 0 has its own reason, so the finite check
// has to come before the zero check. The price of 30,000 is over the 25,000 position cap although
// the risk budget would allow 781 shares.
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
                      // The cost takes the ratio below the minimum of 2: even a single 0.01 off
                      // the reward and onto the risk gives 4.00 / 2.01, about 1.99.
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
                      // Well within the position cap, so only the buying power of 500 can stop it.
                      r.entry_price = 600;
                      r.buying_power = 500;
                  },
                  kSizeNoBuyingPower}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(PositionSizing, NetRewardToRiskKeepsItsTolerance) {
    SizingRequest request = plain_request();
    request.score = 65;  // below the score premium
    request.stop_distance = 1;
    // Short of 2 by 5e-10, which passes; the next value is short by 2e-9 and is blocked, so the
    // tolerance lies between the two.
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
    // At a price of 10 these are 100, 50, 40, 30 and 30 percent of equity. A limit of 0 therefore
    // means no lowering, and limits of 3 and 4 share one step.
    const int expected[] = {10'000, 5'000, 4'000, 3'000, 3'000};
    for (int limit = 0; limit <= 4; ++limit) {
        request.open_position_limit = limit;
        EXPECT_EQ(size_position(request, settings).shares, expected[limit]) << "limit " << limit;
    }
}

// 99% of 1,000 buys 99 shares at 10. A percentage of 0 does not block the trade but falls back to
// 98%, giving 98 shares.
TEST(PositionSizing, BuyingPowerCapsTheNotional) {
    SizingRequest request = plain_request();
    request.stop_distance = 0.01;
    request.buying_power = 1'000;
    SizingSettings settings = plain_settings();
    EXPECT_EQ(size_position(request, settings).shares, 99);
    settings.buying_power_pct = 0;
    EXPECT_EQ(size_position(request, settings).shares, 98);
}

// The position cap alone allows 2.5e11 / 1e-7 = 2.5e18 shares, far over the int range. Converting
// such a double to int is undefined in C++, so the clamp has to come before the conversion.
TEST(PositionSizing, AbsurdShareCountsAreClampedNotOverflowed) {
    SizingRequest request = plain_request();
    request.equity = 1e12;
    request.entry_price = 1e-7;
    request.stop_distance = 1e-12;
    const PositionSize size = size_position(request, plain_settings());
    EXPECT_FALSE(size.blocked);
    EXPECT_EQ(size.shares, std::numeric_limits<int>::max());
    EXPECT_TRUE(std::isfinite(size.notional));
}

}  // namespace
}  // namespace kestrune
