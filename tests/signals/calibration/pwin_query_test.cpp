/*
 * Pins down three functions that turn market data into win-probability lookups: one sorts a
 * BookTape into the buckets of a PwinQuery, one spells a query as a text key at levels 0 to 4, and
 * one computes a probability from the query alone. The tests build their own query or tape and
 * share no mutable state, so their order does not matter. The two parameterised suites hold the
 * thresholds as rows, so moving a threshold means moving the rows on both sides of it.
 */
#include "signals/calibration/pwin_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "signals/pwin_test_queries.h"

namespace {

using kestrune::BookTape;
using kestrune::PwinQuery;

using kestrune::testing::swing_query;

TEST(PwinBucketKey, LevelsFromBroadestToMostSpecific) {
    const PwinQuery q = swing_query();
    EXPECT_EQ(kestrune::pwin_bucket_key(q, 0), "swing_long|BULL_QUIET");
    // The strategy enters in the middle, so the level 0 key is not a prefix of this one. From here
    // on each level extends the key before it.
    EXPECT_EQ(kestrune::pwin_bucket_key(q, 1), "swing_long|Buy The Dip Uptrend|BULL_QUIET");
    EXPECT_EQ(kestrune::pwin_bucket_key(q, 2), "swing_long|Buy The Dip Uptrend|BULL_QUIET|6");
    EXPECT_EQ(kestrune::pwin_bucket_key(q, 3), "swing_long|Buy The Dip Uptrend|BULL_QUIET|6|STRONG_TREND|NORMAL");
    EXPECT_EQ(kestrune::pwin_bucket_key(q, 4), "swing_long|Buy The Dip Uptrend|BULL_QUIET|6|STRONG_TREND|NORMAL|1");
}

TEST(PwinBucketKey, EmptyPartsKeepTheirPlaceButTrailingSeparatorsGo) {
    PwinQuery q = swing_query();
    q.strategy.clear();
    EXPECT_EQ(kestrune::pwin_bucket_key(q, 1), "swing_long||BULL_QUIET");
    // A blank regime counts as empty: the trailing blank and both separators are cut, which leaves
    // the book alone.
    q.market_regime = " ";
    EXPECT_EQ(kestrune::pwin_bucket_key(q, 1), "swing_long");
    // The trimming also eats bars and blanks that came from a field, so a key can end up empty.
    q.book = "| |";
    EXPECT_EQ(kestrune::pwin_bucket_key(q, 0), "");
}

struct QueryCase {
    const char* name;
    double score;
    int minutes_from_open;
    double spread_pct;
    double rvol;
    double price;
    double vwap;
    // Expected buckets. NaN lands in the middle bucket 1 for spread, rvol and VWAP side, and in 5
    // for the score.
    int score_bucket;
    int time_bucket;
    int spread_bucket;
    int rvol_bucket;
    int vwap_side;
};

// GoogleTest finds this through argument-dependent lookup and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class PwinMakeQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(PwinMakeQuery, BucketsTheTape) {
    const QueryCase& c = GetParam();
    BookTape tape;
    tape.minutes_from_open = c.minutes_from_open;
    tape.spread_pct = c.spread_pct;
    tape.trigger.rvol = c.rvol;
    tape.price = c.price;
    tape.trigger.vwap = c.vwap;
    const PwinQuery q = kestrune::pwin_make_query(tape, c.score, "");
    EXPECT_EQ(q.score_bucket, c.score_bucket);
    EXPECT_EQ(q.time_bucket, c.time_bucket);
    EXPECT_EQ(q.spread_bucket, c.spread_bucket);
    EXPECT_EQ(q.rvol_bucket, c.rvol_bucket);
    EXPECT_EQ(q.vwap_side, c.vwap_side);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Score buckets are ten points wide and clamped to 0 to 9: 79.99 gives 7, 100 gives 9, -20 gives
// 0. Minutes 0 to 59 give time bucket 0, 60 to 330 give 1, later ones 2, and a negative count
// gives 1. Spreads of 0.05 and 0.12 still belong to the lower bucket. Against a VWAP of 100, a
// price of 100.14 counts as level, 100.16 as above and 99.84 as below; a VWAP that is zero,
// negative or infinite gives side 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwinMakeQuery,
    ::testing::Values(
        //         name                score minutes spread rvol price vwap | score time spread rvol vwap
        QueryCase{"defaults", 55, -1, 0, 1.0, 0, 0, 5, 1, 0, 1, 1},
        QueryCase{"first_minute", 0, 0, 0.05, 0.89, 100, 100, 0, 0, 0, 0, 1},
        QueryCase{"end_first_hour", 99.9, 59, 0.051, 0.9, 100.16, 100, 9, 0, 1, 1, 2},
        QueryCase{"midday", 100, 60, 0.12, 1.8, 99.84, 100, 9, 1, 1, 1, 0},
        QueryCase{"last_midday", 79.99, 330, 0.1201, 1.81, 100.14, 100, 7, 1, 2, 2, 1},
        QueryCase{"last_hour", 80, 331, 5, 3, 100, 0, 8, 2, 2, 2, 1},
        QueryCase{"score_out_of_range", -20, 400, 0, 1, 0, 100, 0, 2, 0, 1, 1},
        QueryCase{"score_huge", 1e300, -5, 0, 1, 100, -1, 9, 1, 0, 1, 1},
        QueryCase{"nan_everywhere", kNan, -1, kNan, kNan, kNan, kNan, 5, 1, 1, 1, 1},
        QueryCase{"infinities", kInf, 10, kInf, kInf, kInf, 100, 9, 0, 2, 2, 2},
        QueryCase{"minus_infinity", -kInf, 10, -kInf, -kInf, 100, kInf, 0, 0, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PwinMakeQuery, TakesTheContextAndFallsBackOnEmptyTexts) {
    BookTape tape;
    PwinQuery q = kestrune::pwin_make_query(tape, 50, "");
    EXPECT_EQ(q.book, "book");
    EXPECT_EQ(q.strategy, "");
    EXPECT_EQ(q.market_regime, "UNKNOWN");
    EXPECT_EQ(q.regime_class, "TRANSITION");
    EXPECT_EQ(q.flow, "NORMAL");
    // A negative breadth means it was not computed, and the prior then applies no breadth shift
    // instead of reading it as very thin.
    EXPECT_DOUBLE_EQ(q.breadth, -1);

    tape.book = kestrune::BookKind::day_short;
    tape.strategy = "Fade Rally";
    // Only the name falls back to UNKNOWN; the breadth set in the same regime is still taken over.
    tape.regime.regime_name = "";
    tape.regime.breadth = 0.4;
    tape.regime_class = "RANGE";
    tape.short_side = true;
    q = kestrune::pwin_make_query(tape, 50, "TOXIC");
    EXPECT_EQ(q.book, "day_short");
    EXPECT_EQ(q.strategy, "Fade Rally");
    EXPECT_EQ(q.market_regime, "UNKNOWN");
    EXPECT_EQ(q.regime_class, "RANGE");
    EXPECT_EQ(q.flow, "TOXIC");
    EXPECT_TRUE(q.is_short);
    EXPECT_DOUBLE_EQ(q.breadth, 0.4);
}

// The prior's lines, each pinned just inside and just outside. The base is
// a long book in "BULL_QUIET" with every bucket neutral: 0.54.
struct PriorCase {
    const char* name;
    void (*change)(PwinQuery&);
    double prior;
};

void PrintTo(const PriorCase& c, std::ostream* os) { *os << c.name; }

class PwinPrior : public ::testing::TestWithParam<PriorCase> {};

TEST_P(PwinPrior, HoldsItsBoundaries) {
    // The rows build on the defaults of PwinQuery, so changing a default there can shift many
    // expected values here.
    PwinQuery q;
    q.market_regime = "BULL_QUIET";
    GetParam().change(q);
    EXPECT_NEAR(kestrune::pwin_regime_prior(q), GetParam().prior, 1e-12);
}

// Side and regime set the starting value and the other fields shift it. From 0.54, breadth under
// 0.38 takes off 0.05 and breadth over 0.62 adds 0.03, while both limits themselves change
// nothing. Spread bucket 2 takes off 0.06 and rvol bucket 2 adds 0.02, with no opposite shift for
// bucket 0. Score bucket 8 adds 0.05 and bucket 2 takes off 0.05.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwinPrior,
    ::testing::Values(
        PriorCase{"base", [](PwinQuery&) {}, 0.54},
        PriorCase{"long_bear", [](PwinQuery& q) { q.market_regime = "BEAR_VOLATILE"; }, 0.40},
        PriorCase{"long_other", [](PwinQuery& q) { q.market_regime = "CHOPPY"; }, 0.50},
        PriorCase{"short_bull", [](PwinQuery& q) { q.is_short = true; }, 0.42},
        PriorCase{"short_bear", [](PwinQuery& q) {
                      q.is_short = true;
                      q.market_regime = "BEAR";
                  },
                  0.56},
        PriorCase{"short_other", [](PwinQuery& q) {
                      q.is_short = true;
                      q.market_regime = "UNKNOWN";
                  },
                  0.50},
        PriorCase{"breadth_just_under_038", [](PwinQuery& q) { q.breadth = 0.3799; }, 0.49},
        PriorCase{"breadth_038", [](PwinQuery& q) { q.breadth = 0.38; }, 0.54},
        PriorCase{"breadth_0", [](PwinQuery& q) { q.breadth = 0; }, 0.49},
        PriorCase{"breadth_not_computed", [](PwinQuery& q) { q.breadth = -0.01; }, 0.54},
        PriorCase{"breadth_062", [](PwinQuery& q) { q.breadth = 0.62; }, 0.54},
        PriorCase{"breadth_just_over_062", [](PwinQuery& q) { q.breadth = 0.6201; }, 0.57},
        PriorCase{"short_thin_breadth", [](PwinQuery& q) {
                      // Thin breadth costs a short the same 0.05 as a long: 0.42 - 0.05 = 0.37.
                      q.is_short = true;
                      q.breadth = 0.2;
                  },
                  0.37},
        PriorCase{"wide_spread", [](PwinQuery& q) { q.spread_bucket = 2; }, 0.48},
        PriorCase{"tight_spread", [](PwinQuery& q) { q.spread_bucket = 0; }, 0.54},
        PriorCase{"heavy_volume", [](PwinQuery& q) { q.rvol_bucket = 2; }, 0.56},
        PriorCase{"thin_volume", [](PwinQuery& q) { q.rvol_bucket = 0; }, 0.54},
        PriorCase{"long_above_vwap", [](PwinQuery& q) { q.vwap_side = 2; }, 0.56},
        PriorCase{"long_below_vwap", [](PwinQuery& q) { q.vwap_side = 0; }, 0.52},
        PriorCase{"short_ignores_vwap", [](PwinQuery& q) {
                      // The VWAP side moves a long by 0.02 either way but leaves a short at 0.42.
                      q.is_short = true;
                      q.vwap_side = 0;
                  },
                  0.42},
        PriorCase{"score_bucket_8", [](PwinQuery& q) { q.score_bucket = 8; }, 0.59},
        PriorCase{"score_bucket_7", [](PwinQuery& q) { q.score_bucket = 7; }, 0.54},
        PriorCase{"score_bucket_3", [](PwinQuery& q) { q.score_bucket = 3; }, 0.54},
        PriorCase{"score_bucket_2", [](PwinQuery& q) { q.score_bucket = 2; }, 0.49}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
