/*
 * Checks how single votes are merged, step by step, into one committee view. Votes carry a value
 * from -1 to 1 and a weight; they are paired or grouped by direction inside a panel, the cluster
 * votes are then reordered and merged where they repeat each other, and a weighted mean and a
 * spread summarise the rest. Votes that agree do not add their full weights, so related evidence
 * is not counted twice. The regime tests cover the row of cluster weights, taken from a named
 * class or from a class worked out from the tape. Unusable numbers are expected to count as no
 * vote.
 */
#include "signals/committee/votes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "signals/committee/committee_adjustments.h"
#include "signals/indicators/regime_classifier.h"

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CombineVotes, EmptyOrWeightlessIsNeutral) {
    // Three ways to have nothing to combine: no votes, votes of zero weight, and votes with NaN as
    // value or weight.
    for (const std::vector<Vote>& votes : {std::vector<Vote>{}, std::vector<Vote>{{0.5, 0, "A"}, {-1, 0, "B"}},
                                           std::vector<Vote>{{kNaN, 1, "A"}, {0.5, kNaN, "B"}}}) {
        const Vote v = combine_votes(votes);
        EXPECT_DOUBLE_EQ(v.value, 0);
        EXPECT_DOUBLE_EQ(v.weight, 0);
        EXPECT_EQ(v.label, "NEUTRAL");
    }
}

// Strength is the size of the value times the weight, so A and B tie at 0.5 and the first one
// names the result. The value is (0.5 - 0.5) / 1.5 = 0 and the weight is the average, 1.5 / 2 =
// 0.75.
TEST(CombineVotes, StrongestLabelledVoteNamesTheResultFirstOnATie) {
    const Vote v = combine_votes({{0.5, 1, "A"}, {-1, 0.5, "B"}});
    EXPECT_DOUBLE_EQ(v.value, 0);
    EXPECT_DOUBLE_EQ(v.weight, 0.75);
    EXPECT_EQ(v.label, "A");
    // Skipped votes still count in the weight's denominator.
    EXPECT_DOUBLE_EQ(combine_votes({{0.4, 1, ""}, {0.9, 0, "X"}}).weight, 0.5);
}

// The skipped vote X does not lend its name to the result. An empty label therefore means that a
// vote counted but had no name, while NEUTRAL means that none counted.
TEST(CombineVotes, AWeightedResultWithoutALabelStaysUnlabelled) {
    const Vote v = combine_votes({{0.4, 1, ""}, {0.9, 0, "X"}});
    EXPECT_DOUBLE_EQ(v.value, 0.4);
    EXPECT_EQ(v.label, "");
    EXPECT_EQ(combine_votes({{0.4, 2e-9, ""}}).label, "");
    EXPECT_EQ(combine_votes({{0.4, 1e-9, ""}}).label, "NEUTRAL") << "no weight above 1e-9";
}

struct PairCase {
    double v1, w1, v2, w2, value, weight;
};

// Agreeing votes average to (0.4 + 0.3) / 1.5, but the weight is 1 plus half of 0.5. Opposing
// votes keep the full weight of 1.5. A vote of 0.05 lies inside the 0.08 band and leaves the other
// to stand alone; two such votes give nothing, and NaN is dropped in the same way.
TEST(CombineVotePair, AgreeingAndOpposingWeights) {
    for (const PairCase& c : {PairCase{0.4, 1, 0.6, 0.5, 1.4 / 3, 1.25}, PairCase{0.4, 1, -0.6, 0.5, 0.1 / 1.5, 1.5},
                              PairCase{0.05, 1, 0.6, 0.5, 0.6, 0.5}, PairCase{0.05, 1, 0.07, 1, 0, 0},
                              PairCase{0.5, 1, kNaN, 1, 0.5, 1}}) {
        const VotePair p = combine_vote_pair(c.v1, c.w1, c.v2, c.w2, 0.08);
        EXPECT_NEAR(p.value, c.value, 1e-12) << c.v1 << " " << c.v2;
        EXPECT_NEAR(p.weight, c.weight, 1e-12) << c.v1 << " " << c.v2;
    }
}

TEST(FinishPanel, GroupsVotesByDirection) {
    // Two up votes: 0.5 weight 1 and 0.3 weight 0.5 -> mean 0.4333, weight 1.25;
    // one down vote kept as it is; a flat pair adds (0, 0).
    const Vote v = finish_panel({{0.5, 1, "UP"}, {0.3, 0.5, ""}, {-0.6, 1, "DOWN"}, {0.01, 1, ""}, {0.02, 1, ""}},
                                0.08);
    const double up = (0.5 + 0.15) / 1.5;
    EXPECT_NEAR(v.value, (up * 1.25 - 0.6 * 1) / 2.25, 1e-12);
    // Up, down and flat make three groups. The flat group brings no weight but still counts in the
    // divisor, so two flat votes dilute the panel.
    EXPECT_NEAR(v.weight, 2.25 / 3, 1e-12);
    EXPECT_EQ(v.label, "DOWN");  // the strongest labelled vote
    // A single flat vote keeps its small value and full weight.
    const Vote flat = finish_panel({{0.05, 0.8, "FLAT"}}, 0.08);
    EXPECT_DOUBLE_EQ(flat.value, 0.05);
    EXPECT_DOUBLE_EQ(flat.weight, 0.8);
    EXPECT_EQ(flat.label, "FLAT");
}

struct OscillatorCase {
    double value;
    std::string regime;
    bool up, down;
    double expected;
};

// Most of the figures match (value - 52) / 25 held within -1 and 1: 70 gives 0.72 and 82 would
// give 1.2 but stops at 1. RANGE turns the sign, so a high reading argues for a fall. In a strong
// trend, a pullback to 45 while going up scores 0.5 instead of -0.28, but 41 is too deep and falls
// back to -0.44. NaN gives 0.
TEST(OscillatorVote, ReadsTheRegime) {
    for (const OscillatorCase& c :
         {OscillatorCase{45, "STRONG_TREND", true, false, 0.5}, OscillatorCase{41, "STRONG_TREND", true, false, -0.44},
          OscillatorCase{70, "STRONG_TREND", true, false, 0.72}, OscillatorCase{60, "STRONG_TREND", false, true, -0.5},
          OscillatorCase{70, "RANGE", false, false, -0.72}, OscillatorCase{82, "TRANSITION", true, false, 1.0},
          OscillatorCase{10, "RANGE", false, false, 1.0}, OscillatorCase{kNaN, "RANGE", false, false, 0}}) {
        EXPECT_NEAR(oscillator_vote(c.value, c.regime, c.up, c.down, 52), c.expected, 1e-12)
            << c.value << " " << c.regime;
    }
}

// The cluster values are all different, so a value alone identifies its cluster after reordering.
// Structure opposes the trend here, which keeps those two from merging.
ClusterVotes clusters() {
    ClusterVotes c;
    c.trend = {0.5, 1};
    c.momentum = {0.4, 0.9};
    c.pattern = {-0.3, 0.8};
    c.volatility = {0.2, 0.7};
    c.flow = {0.6, 0.6};
    c.structure = {-0.5, 0.5};
    c.macro = {0.1, 0.4};
    return c;
}

// The expected order is trend, structure, pattern, momentum, flow, volatility, macro, which
// differs from the order of assignment in the helper.
TEST(ReworkVotes, KeepsTheFixedOrderWithoutPairings) {
    const std::vector<VotePair> out = rework_votes(clusters(), "NONE", "NEUTRAL", CommitteeVerdict{}, BookTape{}, 0.08);
    const double expected[] = {0.5, -0.5, -0.3, 0.4, 0.6, 0.2, 0.1};
    ASSERT_EQ(out.size(), 7u);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i].value, expected[i]) << i;
}

TEST(ReworkVotes, MergesAgreeingContext) {
    ClusterVotes c = clusters();
    c.structure = {0.5, 0.5};  // now agrees with the trend
    CommitteeVerdict volatility_panel;
    volatility_panel.structure_label = "AT UPPER BAND";
    const std::vector<VotePair> out = rework_votes(c, "NONE", "VOL SURGE", volatility_panel, BookTape{}, 0.08);
    ASSERT_EQ(out.size(), 5u);  // trend+structure, pattern, momentum+flow, volatility, macro
    // Trend keeps its weight of 1 and structure adds half of its 0.5. Momentum and flow merge
    // under VOL SURGE into (0.36 + 0.36) / 1.5 = 0.48.
    EXPECT_NEAR(out[0].weight, 1.25, 1e-12);
    EXPECT_DOUBLE_EQ(out[1].value, -0.3);
    EXPECT_NEAR(out[2].value, (0.4 * 0.9 + 0.6 * 0.6) / 1.5, 1e-12);

    // With the pattern now positive and an OVERBOUGHT momentum label, three votes become one of
    // weight 1 + 1.3 x 0.5 = 1.65. The flow label is NEUTRAL, so momentum and flow stay apart and
    // the count is five again.
    c.pattern = {0.3, 0.8};
    const std::vector<VotePair> all = rework_votes(c, "OVERBOUGHT", "NEUTRAL", volatility_panel, BookTape{}, 0.08);
    ASSERT_EQ(all.size(), 5u);  // trend+structure+pattern as one vote
    EXPECT_NEAR(all[0].weight, 1 + (0.5 + 0.8) * 0.5, 1e-12);
}

// The zero-weight and NaN votes are skipped. The other two each lie 1 away from their mean of 0,
// so the spread is 1.
TEST(WeightedVotes, MeanAndDispersion) {
    const std::vector<VotePair> votes = {{1, 1}, {-1, 1}, {0.5, 0}, {kNaN, 1}};
    EXPECT_DOUBLE_EQ(weighted_vote_mean(votes), 0);
    EXPECT_DOUBLE_EQ(vote_dispersion(votes), 1);
    EXPECT_DOUBLE_EQ(weighted_vote_mean({}), 0);
    EXPECT_DOUBLE_EQ(vote_dispersion({}), 0);
}

// A score is 50 plus 50 times the clamped vote, so 0.2 becomes 60, 2 is cut to 1 and becomes 100,
// and NaN counts as 0 and becomes 50.
TEST(VoteHelpers, ClampAndScore) {
    EXPECT_DOUBLE_EQ(clamp_unit(1.5), 1);
    EXPECT_DOUBLE_EQ(clamp_unit(-3), -1);
    EXPECT_DOUBLE_EQ(clamp_unit(kNaN), 0);
    EXPECT_DOUBLE_EQ(vote_to_score(0.2), 60);
    EXPECT_DOUBLE_EQ(vote_to_score(2), 100);
    EXPECT_DOUBLE_EQ(vote_to_score(kNaN), 50);
    MarketRegime regime;
    // An empty class name reads as TRANSITION, so callers still get a usable class.
    regime.regime_class = "";
    EXPECT_EQ(regime_class_name(regime), "TRANSITION");
    regime.regime_class = "RANGE";
    EXPECT_EQ(regime_class_name(regime), "RANGE");
}

TEST(RegimeWeightRow, TakesTheTapesClassOrClassifiesTheReference) {
    BookTape tape;
    tape.regime.regime_name = "BULL_QUIET";
    tape.daily.valid = true;
    tape.daily.squeeze = "OFF";
    tape.daily.choppiness = 50;
    tape.trigger.squeeze = "FIRED_LONG";  // fills the daily gap: a fired squeeze
    tape.trigger.choppiness = 38;

    // A class set on the tape is used as given, but the gap filling still runs: choppiness comes
    // back as the trigger's 38, not the daily 50.
    tape.regime_class = "RANGE";
    const MarketRegime given = regime_weight_row(tape);
    EXPECT_EQ(given.regime_class, "RANGE");
    EXPECT_EQ(given.regime_name, "BULL_QUIET");
    EXPECT_DOUBLE_EQ(given.choppiness, 38);
    const double sum = given.weight_trend + given.weight_momentum + given.weight_pattern + given.weight_volatility +
                       given.weight_flow + given.weight_structure + given.weight_macro;
    EXPECT_NEAR(sum, 100, 1e-9);

    tape.regime_class.clear();
    // Rebuilds the filled-in snapshot by hand, so the result can be compared with classifying it
    // directly.
    IndicatorSnapshot reference = tape.daily;
    reference.squeeze = "FIRED_LONG";
    reference.choppiness = 38;
    EXPECT_EQ(regime_weight_row(tape).regime_class, classify_regime(reference));
}

TEST(RegimeClassWeights, MatchesTheWeightRowOfTheTape) {
    BookTape tape;
    // Gives the tape a leader, so the empty list expected from the smaller row shows that it was
    // left out.
    tape.regime.sector_leaders = {"XLK"};
    tape.daily.valid = true;
    tape.daily.adx = 30;
    tape.daily.hurst = 0.6;
    // Covers no class, two known ones and an unknown name. Weights are compared exactly and not
    // within a tolerance, so both functions must reach the very same numbers.
    for (const char* given : {"", "RANGE", "VOL_CRUSH", "no such class"}) {
        tape.regime_class = given;
        const MarketRegime full = regime_weight_row(tape);
        const MarketRegime row = regime_class_weights(tape);
        EXPECT_EQ(row.regime_class, full.regime_class) << given;
        EXPECT_EQ(row.regime_factor, full.regime_factor) << given;
        EXPECT_EQ(row.weight_trend, full.weight_trend) << given;
        EXPECT_EQ(row.weight_momentum, full.weight_momentum) << given;
        EXPECT_EQ(row.weight_pattern, full.weight_pattern) << given;
        EXPECT_EQ(row.weight_volatility, full.weight_volatility) << given;
        EXPECT_EQ(row.weight_flow, full.weight_flow) << given;
        EXPECT_EQ(row.weight_structure, full.weight_structure) << given;
        EXPECT_EQ(row.weight_macro, full.weight_macro) << given;
        EXPECT_TRUE(row.sector_leaders.empty()) << given;
    }
    // With no class given, a daily ADX of 30 and a Hurst value of 0.6 classify as STRONG_TREND.
    tape.regime_class.clear();
    EXPECT_EQ(regime_class_weights(tape).regime_class, "STRONG_TREND");
}

}  // namespace
}  // namespace kestrune
