/*
 * Checks how position size and portfolio ceilings are worked out, comparing results with
 * hand-computed figures. Each table row becomes one test: the test body copies the row into an
 * input struct, calls the rule and compares the result with the row's last column. The ceiling
 * check returns a status whose message tells which ceiling stopped the trade, while the edge rule
 * returns an adjusted size. No state passes between rows, so they can be reordered or extended
 * freely.
 */
#include "desk_core/sizing_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace {

// NaN makes an ordinary comparison false, so a bare "total > cap" would let it through. The rows
// using it pin the outcome chosen for it: a ceiling refuses, while the edge rule leaves the size
// alone for a NaN probability and gives 0 for a NaN size.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets just the three ceilings, in percent of equity; the remaining settings keep their defaults.
// A ceiling of 0 is switched off.
kestrune::SettingsRecord ceilings(double risk_pct, double gross_pct, double net_pct) {
    kestrune::SettingsRecord desk;
    desk.max_portfolio_risk_pct = risk_pct;
    desk.max_gross_exposure_pct = gross_pct;
    desk.max_net_exposure_pct = net_pct;
    return desk;
}

struct CeilingCase {
    const char* what;
    double equity;
    double added_risk;
    // Signed: a short is negative. Gross adds its magnitude, net adds it with its sign, so one
    // trade can raise gross while lowering net.
    double added_exposure;
    double current_risk;
    double gross;
    double net;
    const char* message;  // "" passes
};

// GoogleTest finds this overload through argument-dependent lookup, so it has to stay in the
// namespace of the case type. Without it a failing row is shown as raw bytes instead of its name.
void PrintTo(const CeilingCase& c, std::ostream* os) { *os << c.what; }

class PortfolioCeiling : public ::testing::TestWithParam<CeilingCase> {};

// Equity 100,000 with 4 % stop risk (4,000), 100 % gross and 50 % net.
TEST_P(PortfolioCeiling, ChecksRiskThenGrossThenNet) {
    const CeilingCase& c = GetParam();
    kestrune::PortfolioCeilingInput book;
    book.equity = c.equity;
    book.added_stop_risk = c.added_risk;
    book.added_exposure = c.added_exposure;
    book.current_stop_risk = c.current_risk;
    book.gross_exposure = c.gross;
    book.net_exposure = c.net;
    const kestrune::Status status = kestrune::portfolio_ceiling_check(book, ceilings(4, 100, 50));
    // One column fixes both verdict and wording, so a row also fails when the right refusal comes
    // from the wrong ceiling.
    EXPECT_EQ(status.ok(), std::string(c.message).empty());
    EXPECT_EQ(status.message(), c.message);
}

// Caps are inclusive: 3,000 + 1,000 = 4,000 passes, one cent more fails. Gross 80,000 with a
// 20,000 short lands on 100,000 and passes; 20,001 fails. Net 20,001 + 30,000 = 50,001 breaks the
// 50,000 cap although gross is fine. A net of 70,000 is already over, yet a 30,000 short passes
// because the check looks at the result, 40,000.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortfolioCeiling,
    ::testing::Values(
        CeilingCase{"no equity passes", 0, 1e9, 1e9, 1e9, 1e9, 1e9, ""},
        CeilingCase{"risk exactly at the cap", 100'000, 1'000, 0, 3'000, 0, 0, ""},
        CeilingCase{"risk a cent over", 100'000, 1'000.01, 0, 3'000, 0, 0, "Portfolio stop-risk is at the ceiling"},
        CeilingCase{"negative added risk counts 0", 100'000, -5'000, 0, 4'000, 0, 0, ""},
        CeilingCase{"gross at the cap", 100'000, 0, -20'000, 0, 80'000, 0, ""},
        CeilingCase{"gross over", 100'000, 0, -20'001, 0, 80'000, 0, "Gross exposure is at the ceiling"},
        CeilingCase{"risk is checked first", 100'000, 5'000, 200'000, 0, 0, 0, "Portfolio stop-risk is at the ceiling"},
        CeilingCase{"net over", 100'000, 0, 30'000, 0, 0, 20'001, "Net exposure is at the ceiling"},
        CeilingCase{"a short brings net back", 100'000, 0, -30'000, 0, 60'000, 70'000, ""},
        CeilingCase{"NaN added risk fails", 100'000, kNaN, 0, 0, 0, 0, "Portfolio stop-risk is at the ceiling"},
        CeilingCase{"NaN exposure fails", 100'000, 0, kNaN, 0, 0, 0, "Gross exposure is at the ceiling"}));

// Shares its name with the fixture but doesn't use it; the table rows run under
// "Cases/PortfolioCeiling", so the two don't collide.
TEST(PortfolioCeiling, AllSettingsOffAlwaysPasses) {
    const kestrune::PortfolioCeilingInput book{100'000, 1e9, 1e9, 1e9, 1e9, 1e9};
    EXPECT_TRUE(kestrune::portfolio_ceiling_check(book, ceilings(0, 0, 0)).ok());
}

struct EdgeCase {
    const char* what;
    double size;
    double p;
    int samples;
    bool has_win_loss;
    double win_r;
    double loss_r;
    double price;
    double risk;
    // Weight of the edge score around the 0.7 base. At 0 the rule is off and the size comes back
    // unchanged, not cut to 70 %.
    double tilt;
    bool short_side;
    bool day;
    double expected;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.what; }

class EdgeSizeFactor : public ::testing::TestWithParam<EdgeCase> {};

// probability_min_samples 20 throughout.
TEST_P(EdgeSizeFactor, TiltsSizeByCalibratedEdge) {
    const EdgeCase& c = GetParam();
    kestrune::EdgeSizeInput input;
    input.size = c.size;
    input.p_win = c.p;
    input.samples = c.samples;
    input.probability_min_samples = 20;
    input.has_win_loss = c.has_win_loss;
    input.win_r = c.win_r;
    input.loss_r = c.loss_r;
    input.price = c.price;
    input.risk_per_share = c.risk;
    input.tilt = c.tilt;
    input.short_side = c.short_side;
    input.day = c.day;
    // Compares the adjusted size, not the bare multiplier. The tolerance absorbs rounding of
    // decimal fractions such as 0.55.
    EXPECT_NEAR(kestrune::edge_size_factor(input), c.expected, 1e-9);
}

// The edge in R is p * win - (1 - p) * loss, less borrow; times 4 and capped at 1 it becomes the
// score. For p 0.55 and 1 R each way: 0.10 * 4 = 0.4, then 0.7 + 0.4 * 0.5 = 0.9, so 100 becomes
// 90. For p 0.9 and a 2 R win the edge is 1.7, the score stops at 1 and tilt 0.35 gives 105, so a
// size can grow.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeSizeFactor,
    ::testing::Values(
        EdgeCase{"no edge: 0.7", 100, 0.5, 40, true, 1, 1, 50, 1, 0.35, false, true, 70},
        EdgeCase{"edge clamps at 1: 0.7 + tilt", 100, 0.9, 40, true, 2, 1, 50, 1, 0.35, false, true, 105},
        EdgeCase{"small edge", 100, 0.55, 40, true, 1, 1, 50, 1, 0.5, false, true, 100 * (0.7 + 0.4 * 0.5)},
        EdgeCase{"bad edge floored at 0.2", 100, 0.1, 40, true, 1, 1, 50, 1, 1, false, true, 20},
        EdgeCase{"too few samples", 100, 0.9, 19, true, 2, 1, 50, 1, 0.35, false, true, 100},
        EdgeCase{"no win/loss figures", 100, 0.9, 40, false, 2, 1, 50, 1, 0.35, false, true, 100},
        EdgeCase{"no tilt", 100, 0.9, 40, true, 2, 1, 50, 1, 0, false, true, 100},
        EdgeCase{"no size", 0, 0.9, 40, true, 2, 1, 50, 1, 0.35, false, true, 0},
        // borrow: 73 * 0.003 * 5 / 365 / 0.3 = 0.01 R; edge = (0.5 - 0.5 - 0.01) * 4 = -0.04
        EdgeCase{"short swing pays borrow", 100, 0.5, 40, true, 1, 1, 73, 0.3, 0.5, true, false, 100 * (0.7 - 0.02)},
        EdgeCase{"short day pays none", 100, 0.5, 40, true, 1, 1, 73, 0.3, 0.5, true, true, 70},
        EdgeCase{"p clamps to 1", 100, 3, 40, true, 0.05, 1, 50, 1, 0.5, false, true, 100 * (0.7 + 0.2 * 0.5)},
        EdgeCase{"NaN p leaves size", 100, kNaN, 40, true, 1, 1, 50, 1, 0.5, false, true, 100},
        EdgeCase{"NaN size is no size", kNaN, 0.5, 40, true, 1, 1, 50, 1, 0.5, false, true, 0}));

// A negative factor simply loses to the other one, and the cap applies after the larger is picked:
// 0 and 3 give 1.
TEST(CombinedSizeFactor, LargerOfTwoCappedAtOne) {
    EXPECT_DOUBLE_EQ(kestrune::combined_size_factor(0.5, 0.8), 0.8);
    EXPECT_DOUBLE_EQ(kestrune::combined_size_factor(1.5, 0.8), 1);
    EXPECT_DOUBLE_EQ(kestrune::combined_size_factor(0, 0.6), 0.6);
    EXPECT_DOUBLE_EQ(kestrune::combined_size_factor(0.6, -1), 0.6);
    EXPECT_DOUBLE_EQ(kestrune::combined_size_factor(0, 3), 1);
}

}  // namespace
