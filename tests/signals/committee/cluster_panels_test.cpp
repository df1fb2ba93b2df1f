/*
 * Feeds hand-shaped tapes to the six committee panels and checks the bloc score and label each one
 * writes into its verdict. Each table row starts from the same quiet tape, changes a few fields,
 * runs one panel and reads one score and one label back through accessor functions. The rows
 * mostly pin which label wins when several conditions hold together. Two plain tests then pin the
 * reason texts, and a random sweep with NaN, infinite and huge inputs checks that scores stay
 * finite and labels stay within a known set.
 */
#include "signals/committee/cluster_panels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Shared by the whole suite and const, so no case can change the thresholds another case relies
// on.
const SettingsRecord kSettings = make_default_settings();

// A tape with a valid trigger snapshot and nothing else that votes.
BookTape quiet_tape() {
    BookTape tape;
    // Momentum reads an invalid trigger as NO DATA with score 0, so the baseline must be valid for
    // other cases to get past that.
    tape.trigger.valid = true;
    tape.price = 100;
    // The regime class changes results: the same Donchian high scores 100 here and 0 under RANGE.
    // Cases that need a ranging market overwrite it.
    tape.regime_class = "STRONG_TREND";
    return tape;
}

// One table row. shape edits the quiet tape, panel judges it, and bloc and label pick which part
// of the verdict to compare, because a verdict has fields for every bloc and a panel may fill more
// than one.
struct PanelCase {
    std::string name;
    std::function<void(BookTape&)> shape;
    std::function<CommitteeVerdict(const BookTape&, const SettingsRecord&)> panel;
    std::function<double(const CommitteeVerdict&)> bloc;
    std::function<std::string(const CommitteeVerdict&)> label;
    double score;  // NaN: not checked
    std::string expected_label;
};

// The parameter is a whole PanelCase, so a new scenario needs only another row in one of the
// suites below. The row's name becomes part of the test name, so it must be unique within its
// suite and use only letters, digits and underscores.
class Panels : public ::testing::TestWithParam<PanelCase> {};

TEST_P(Panels, ScoreAndLabel) {
    const PanelCase& c = GetParam();
    BookTape tape = quiet_tape();
    c.shape(tape);
    const CommitteeVerdict v = c.panel(tape, kSettings);
    // NaN compares unequal to everything, itself included, so a row marked kAny has to skip the
    // comparison or it would fail whatever the panel returned.
    if (!std::isnan(c.score)) {
        EXPECT_NEAR(c.bloc(v), c.score, 1e-9);
    }
    EXPECT_EQ(c.label(v), c.expected_label);
}

// Marks rows where only the label is pinned, which leaves the exact score free to move when
// weights are tuned.
const double kAny = std::numeric_limits<double>::quiet_NaN();

// Plain functions rather than member pointers, so that rows can pass them straight to the
// std::function fields of PanelCase. Pairing a score reader with the label reader of another bloc
// would compile, so keep the pairs together.
double mom(const CommitteeVerdict& v) { return v.momentum; }
std::string mom_label(const CommitteeVerdict& v) { return v.momentum_label; }
double trend(const CommitteeVerdict& v) { return v.trend; }
std::string trend_label(const CommitteeVerdict& v) { return v.trend_label; }
double vol(const CommitteeVerdict& v) { return v.volatility; }
std::string vol_label(const CommitteeVerdict& v) { return v.volatility_label; }
double structure(const CommitteeVerdict& v) { return v.structure; }
std::string struct_label(const CommitteeVerdict& v) { return v.structure_label; }
double flow(const CommitteeVerdict& v) { return v.flow; }
std::string flow_label(const CommitteeVerdict& v) { return v.flow_label; }
double pattern(const CommitteeVerdict& v) { return v.pattern; }
std::string pattern_label(const CommitteeVerdict& v) { return v.pattern_label; }
double macro(const CommitteeVerdict& v) { return v.macro; }
std::string macro_label(const CommitteeVerdict& v) { return v.macro_label; }

// Bull structure only: price above a daily 50-day average.
void bull_structure(BookTape& t) {
    // The daily average of 90 lies under the tape's price of 100. With this in place an RSI of 47
    // reads as PULLBACK.
    t.daily.valid = true;
    t.daily.sma50 = 90;
    t.daily.adx = 30;
}

// Missing data and abstention are kept apart: an invalid trigger scores 0, while a signal quality
// of 40 scores the neutral 50. The range case swaps the regime class, since its RSI of 18 is meant
// to be read in a ranging market.
INSTANTIATE_TEST_SUITE_P(
    Momentum, Panels,
    ::testing::Values(
        PanelCase{"no_data", [](BookTape& t) { t.trigger.valid = false; }, momentum_panel, mom, mom_label, 0,
                  "NO DATA"},
        PanelCase{"incoherent", [](BookTape& t) { t.trigger.signal_quality = 40; }, momentum_panel, mom, mom_label,
                  50, "INCOHERENT"},
        PanelCase{"pullback", [](BookTape& t) { bull_structure(t), t.trigger.rsi = 47; }, momentum_panel, mom,
                  mom_label, kAny, "PULLBACK"},
        PanelCase{"range_hyper_oversold", [](BookTape& t) { t.regime_class = "RANGE", t.trigger.rsi = 18; },
                  momentum_panel, mom, mom_label, kAny, "HYPER-OVERSOLD"},
        PanelCase{"fisher_turn_up_overrides",
                  [](BookTape& t) {
                      // Fisher crosses zero upwards, from -0.3 to 0.1, while the MACD histogram on
                      // the next line worsens from -4 to -5. The two disagree on purpose: the
                      // expected TURN UP shows that the Fisher turn decides the label.
                      t.trigger.fisher = 0.1, t.trigger.fisher_prev = -0.3;
                      t.trigger.macd_hist = -5, t.trigger.macd_hist_prev = -4, t.trigger.atr = 1;
                  },
                  momentum_panel, mom, mom_label, kAny, "TURN UP"}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return info.param.name; });

// Distances are taken from the quiet tape's price of 100. A Kalman level of 100 leaves no distance
// and gives exactly 50, while 98 puts the price above it. The chaos case keeps that same 98 and
// adds a Hurst value of 0.4, which is enough to replace the trend label.
INSTANTIATE_TEST_SUITE_P(
    Trend, Panels,
    ::testing::Values(
        PanelCase{"at_kalman_level", [](BookTape& t) { t.daily.valid = true, t.daily.kalman = 100; }, trend_panel,
                  trend, trend_label, 50, "WEAK/CHOP"},
        PanelCase{"strong_up",
                  [](BookTape& t) {
                      // Everything points up together: price 100 is above both the Kalman level of
                      // 98 and the 50-day average of 95, ADX is 30, and plus DI leads minus DI by
                      // 25.
                      t.daily.valid = true, t.daily.kalman = 98, t.daily.adx = 30;
                      t.daily.plus_di = 35, t.daily.minus_di = 10, t.daily.sma50 = 95;
                  },
                  trend_panel, trend, trend_label, kAny, "STRONG UP"},
        PanelCase{"chaos",
                  [](BookTape& t) { t.daily.valid = true, t.daily.kalman = 98, t.daily.hurst = 0.4; },
                  trend_panel, trend, trend_label, kAny, "CHAOS"},
        PanelCase{"dip_buyer_below_200",
                  [](BookTape& t) {
                      // The price is above the Kalman level of 95 but under the 200-day average of
                      // 110. For this dip-buying strategy the long average names the label, even
                      // though the shorter measure points up.
                      t.daily.valid = true, t.daily.kalman = 95, t.daily.sma200 = 110;
                      t.strategy = "Buy The Dip Uptrend";
                  },
                  trend_panel, trend, trend_label, kAny, "BELOW 200"}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return info.param.name; });

// One panel fills two blocs here, volatility and structure, so the same quiet tape appears twice
// with different readers. When a row is added, choose the readers for the bloc it is meant to pin.
INSTANTIATE_TEST_SUITE_P(
    VolatilityStructure, Panels,
    ::testing::Values(
        PanelCase{"quiet", [](BookTape&) {}, volatility_structure_panel, vol, vol_label, 50, "STABLE"},
        PanelCase{"quiet_structure", [](BookTape&) {}, volatility_structure_panel, structure, struct_label, 50,
                  "NONE"},
        PanelCase{"coil_at_lower_band",
                  [](BookTape& t) {
                      t.trigger.squeeze = "ON";
                      // The price of 100 is already under the lower band of 100.5. The band label
                      // replaces the coil label from the squeeze, yet the volatility score stays
                      // at 50, so the label carries no vote of its own.
                      t.trigger.bb_upper = 110, t.trigger.bb_lower = 100.5, t.trigger.bb_percent_b = 0.02;
                  },
                  volatility_structure_panel, vol, vol_label, 50, "AT LOWER BAND"},
        PanelCase{"day_above_vwap_after_lower_band",
                  [](BookTape& t) {
                      // With VWAP at 99 the price of 100 is above it. The lower band at 100.5 is
                      // also breached, and the VWAP label is the one that has to survive in the
                      // structure bloc.
                      t.day_book = true, t.trigger.vwap = 99;
                      t.trigger.bb_upper = 110, t.trigger.bb_lower = 100.5;
                  },
                  volatility_structure_panel, structure, struct_label, kAny, "ABOVE VWAP"},
        PanelCase{"demand_zone_holds_over_vwap",
                  [](BookTape& t) {
                      t.day_book = true, t.trigger.vwap = 99;
                      // The zone from 99 to 101 contains the price, while VWAP at 99 would give
                      // ABOVE VWAP as in the case before. The zone label keeps its place.
                      t.trigger.zones = {Zone{"DEMAND", 101, 99}};
                  },
                  volatility_structure_panel, structure, struct_label, kAny, "AT DEMAND"},
        PanelCase{"donchian_high_in_trend",
                  [](BookTape& t) {
                      // The price remains 100, the middle of 90 to 110, while the stored position
                      // says 1. The expected score of 100 therefore follows the position field,
                      // not the price.
                      t.trigger.range_high20 = 110, t.trigger.range_low20 = 90, t.trigger.range_position20 = 1;
                  },
                  volatility_structure_panel, structure, struct_label, 100, "NONE"},
        PanelCase{"donchian_high_fades_in_range",
                  [](BookTape& t) {
                      // Same range inputs as the trend case, only the regime class differs. A high
                      // is followed in a trend and faded in a range, so the score flips from 100
                      // to 0 while the label stays NONE.
                      t.regime_class = "RANGE";
                      t.trigger.range_high20 = 110, t.trigger.range_low20 = 90, t.trigger.range_position20 = 1;
                  },
                  volatility_structure_panel, structure, struct_label, 0, "NONE"}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return info.param.name; });

// The rows fix an order of precedence for the label: TOXIC beats the rest, ABSORPTION replaces VOL
// SURGE, a sweep does not, and VACUUM leaves QUIET alone. High volume has no direction by itself,
// so a surge without a sweep still scores 50.
INSTANTIATE_TEST_SUITE_P(
    Flow, Panels,
    ::testing::Values(
        PanelCase{"normal", [](BookTape&) {}, flow_panel, flow, flow_label, 50, "NORMAL"},
        PanelCase{"toxic_is_never_replaced",
                  [](BookTape& t) {
                      // The surge, sweep and absorption inputs are all set beside the toxic
                      // reading, so a later label step that overwrote TOXIC would be caught here.
                      t.trigger.vpin_cdf = 0.99, t.trigger.vpin = 0.4, t.trigger.rvol = 3;
                      t.trigger.sweep_signal = 1, t.trigger.absorption = "ABSORPTION";
                  },
                  flow_panel, flow, flow_label, kAny, "TOXIC"},
        PanelCase{"surge_yields_only_to_absorption",
                  [](BookTape& t) { t.trigger.rvol = 3, t.trigger.sweep_signal = 1; }, flow_panel, flow,
                  flow_label, kAny, "VOL SURGE"},
        PanelCase{"absorption_replaces_surge",
                  [](BookTape& t) { t.trigger.rvol = 3, t.trigger.absorption = "ABSORPTION"; }, flow_panel, flow,
                  flow_label, kAny, "ABSORPTION"},
        PanelCase{"surge_without_sweep_votes_zero", [](BookTape& t) { t.trigger.rvol = 3; }, flow_panel, flow,
                  flow_label, 50, "VOL SURGE"},
        PanelCase{"iv_rich", [](BookTape& t) { t.iv_rank = 80; }, flow_panel, flow, flow_label, kAny, "IV RICH"},
        PanelCase{"quiet_then_vacuum_keeps_quiet",
                  [](BookTape& t) { t.trigger.rvol = 0.5, t.trigger.absorption = "VACUUM"; }, flow_panel, flow,
                  flow_label, kAny, "QUIET"}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return info.param.name; });

// The Connors reading depends on the side: a two-period RSI of 3 labels a long tape CONNORS, but
// the same value on a short tape leaves NONE. The oversold row sets no RSI at all and gets its
// label from the band position and close location, both at 0.
INSTANTIATE_TEST_SUITE_P(
    Pattern, Panels,
    ::testing::Values(
        PanelCase{"neutral", [](BookTape&) {}, pattern_panel, pattern, pattern_label, kAny, "NONE"},
        PanelCase{"oversold_from_vote", [](BookTape& t) { t.trigger.bb_percent_b = 0, t.trigger.close_location = 0; },
                  pattern_panel, pattern, pattern_label, kAny, "OVERSOLD"},
        PanelCase{"connors_long", [](BookTape& t) { t.trigger.rsi2 = 3; }, pattern_panel, pattern, pattern_label,
                  kAny, "CONNORS"},
        PanelCase{"no_connors_short", [](BookTape& t) { t.trigger.rsi2 = 3, t.short_side = true; }, pattern_panel,
                  pattern, pattern_label, kAny, "NONE"},
        PanelCase{"dragon_beats_three_bar",
                  [](BookTape& t) {
                      // Both patterns are present and bullish, so only the precedence between them
                      // decides the label.
                      t.trigger.dragon = "DRAGON_BULL_CONFIRMED", t.trigger.three_bar_play = "3_BAR_PLAY_BULL";
                  },
                  pattern_panel, pattern, pattern_label, kAny, "DRAGON"}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return info.param.name; });

// Unlike momentum, a tape without macro data is neutral at 50. Full stress gives about 10, which
// matches 50 + 50 x -0.8 for the signed score pinned further down. The ten-year yield index is
// quoted at ten times the yield, so 45 means 4.5 percent.
INSTANTIATE_TEST_SUITE_P(
    Macro, Panels,
    ::testing::Values(
        PanelCase{"systemic_risk", [](BookTape& t) { t.regime.stress = 1; }, macro_panel, macro, macro_label,
                  9.999999999999998, "SYSTEMIC RISK"},
        PanelCase{"no_data", [](BookTape&) {}, macro_panel, macro, macro_label, 50, "NEUTRAL"},
        PanelCase{"risk_on", [](BookTape& t) { t.regime.stress = -1; }, macro_panel, macro, macro_label, kAny,
                  "RISK ON"},
        PanelCase{"rates_read_tenfold", [](BookTape& t) { t.regime.tnx = 45; }, macro_panel, macro, macro_label,
                  kAny, "RATES HIGH"},
        PanelCase{"sector_lag_overrides",
                  [](BookTape& t) {
                      // A stress of -1 alone reads RISK ON, as an earlier row shows. The tape's
                      // sector is second in the laggard list, so the whole list has to be
                      // searched.
                      t.sector = "XLE", t.regime.sector_laggards = {"XLU", "XLE"}, t.regime.stress = -1;
                  },
                  macro_panel, macro, macro_label, kAny, "SECTOR LAG"}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return info.param.name; });

TEST(MomentumPanel, ReasonsAreTheRsiAndMacdLabels) {
    BookTape tape = quiet_tape();
    bull_structure(tape);
    tape.trigger.rsi = 47;
    tape.trigger.macd = 1;
    tape.trigger.macd_signal = 0.5;
    const CommitteeVerdict v = momentum_panel(tape, kSettings);
    // The order matters to the comparison: the RSI reason comes first, then the MACD one. MACD at
    // 1 over its signal at 0.5 gives MOMENTUM UP.
    EXPECT_EQ(v.reasons, (std::vector<std::string>{"PULLBACK", "MOMENTUM UP"}));
    const CommitteeVerdict incoherent = [&] {
        // A fresh tape, so the RSI and MACD values set above cannot add reasons. Abstaining must
        // leave exactly one reason in the list.
        BookTape t = quiet_tape();
        t.trigger.signal_quality = 40;
        return momentum_panel(t, kSettings);
    }();
    EXPECT_EQ(incoherent.reasons,
              std::vector<std::string>{"RSI extended without confirming volume — momentum abstains"});
}

TEST(MacroPanel, SystemicRiskReason) {
    BookTape tape = quiet_tape();
    tape.regime.stress = 1;
    const CommitteeVerdict v = macro_panel(tape, kSettings);
    EXPECT_EQ(v.reasons, std::vector<std::string>{"BLOCKED: market stress — downtrend with ATR at least 2.5% of price"});
    // The signed score behind the macro score of about 10.
    EXPECT_DOUBLE_EQ(v.signed_s, -0.8);
}

// Random snapshots: every bloc score finite within 0-100 and every label
// from its panel's vocabulary.
TEST(Panels, RandomTapesStayInRange) {
    // These sets are the full list of allowed labels per panel. A panel that gains a new label
    // needs it added here, or the sweep fails as soon as a tape reaches it.
    const std::set<std::string> mom_words = {"NO DATA", "INCOHERENT", "PULLBACK", "RALLY", "BULLISH", "BEARISH",
                                             "NEUTRAL", "OVERSOLD", "OVERBOUGHT", "HYPER-OVERSOLD",
                                             "HYPER-OVERBOUGHT", "MOMENTUM UP", "MOMENTUM DOWN", "TURN UP",
                                             "TURN DOWN"};
    const std::set<std::string> trend_words = {"UPTREND", "DOWNTREND", "WEAK/CHOP", "ABOVE 200", "BELOW 200",
                                               "STRONG UP", "STRONG DOWN", "CHAOS"};
    const std::set<std::string> vol_words = {"STABLE", "EXPLOSION", "COILING", "WALKING BANDS", "CHAOS",
                                             "AT DEMAND", "AT SUPPLY", "AT LOWER BAND", "AT UPPER BAND",
                                             "ABOVE VWAP", "BELOW VWAP"};
    const std::set<std::string> flow_words = {"NORMAL", "TOXIC", "VOL SURGE", "QUIET", "OHLCV REV", "ABSORPTION",
                                              "VACUUM", "IV RICH", "IV CHEAP", "CALL HEAVY", "PUT HEAVY"};
    const std::set<std::string> pattern_words = {"NONE", "OVERSOLD", "OVERBOUGHT", "CONNORS", "SQUEEZE SHORT",
                                                 "DRAGON", "3-BAR PLAY", "POCKET PIVOT"};
    const std::set<std::string> macro_words = {"SYSTEMIC RISK", "NEUTRAL", "RISK ON", "BREADTH ON", "BREADTH OFF",
                                               "BREADTH MIXED", "SECTOR LEAD", "SECTOR LAG", "VIX INVERT",
                                               "VIX HIGH", "VIX LOW", "RATES HIGH", "RATES LOW"};
    // The fixed seed repeats the same engine output on each run, so a failing index can be
    // reproduced. Adding, removing or reordering a draw changes all the tapes after it.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0,
                          -1e300, 1e300};
    // About one draw in ten is a bad or extreme value, the rest lie within scale of the offset:
    // value(50, 100) gives 50 to 150.
    auto value = [&](double scale, double offset) {
        return rng() % 10 == 0 ? odd[rng() % 5] : offset + scale * u(rng);
    };
    const char* squeezes[] = {"OFF", "ON", "FIRED_LONG", "FIRED_SHORT"};
    const char* classes[] = {"", "RANGE", "TRANSITION", "STRONG_TREND", "VOL_EXPANSION", "VOL_CRUSH"};
    for (int i = 0; i < 400; ++i) {
        BookTape t;
        t.price = value(50, 100);
        t.short_side = rng() % 2 == 0;
        t.day_book = rng() % 2 == 0;
        t.regime_class = classes[rng() % 6];
        // Pointers, so the tape's own three snapshots are filled in place rather than copies.
        for (IndicatorSnapshot* s : {&t.trigger, &t.daily, &t.weekly}) {
            s->valid = rng() % 4 != 0;
            s->rsi = value(50, 50);
            s->adx = value(30, 30);
            s->plus_di = value(20, 20);
            s->minus_di = value(20, 20);
            s->sma50 = value(50, 100);
            s->sma200 = value(50, 100);
            s->kalman = value(50, 100);
            s->hurst = value(0.5, 0.5);
            s->macd_hist = value(2, 0);
            s->macd_hist_prev = value(2, 0);
            s->fisher = value(2, 0);
            s->fisher_prev = value(2, 0);
            s->cycle_rsi = value(50, 50);
            // The bands are drawn independently, 90 to 130 for the upper and 70 to 110 for the
            // lower, so they can cross. The panels must cope with a zero or negative width.
            s->bb_upper = value(20, 110);
            s->bb_lower = value(20, 90);
            s->bb_percent_b = value(1, 0.5);
            s->range_high20 = value(20, 110);
            s->range_low20 = value(20, 90);
            // Runs from -0.5 to 1.5, so positions outside the normal 0 to 1 are covered too.
            s->range_position20 = value(1, 0.5);
            s->rvol = value(2, 1);
            s->vpin_cdf = value(0.5, 0.5);
            s->mfi = value(50, 50);
            s->close_z20 = value(3, 0);
            s->squeeze = squeezes[rng() % 4];
            s->zones = {Zone{"DEMAND", value(5, 100), value(5, 95)}};
        }
        t.regime.stress = value(1, 0);
        t.regime.breadth = value(1, 0.5);
        t.regime.vix = value(20, 20);
        t.regime.tnx = value(30, 20);
        t.iv_rank = value(50, 50);
        // Each tuple holds a verdict, the member pointers to its score and label, and the word set
        // to check against. The sets go in by address to avoid copying them, and the tuples must
        // share one type for the braced list to compile.
        for (const auto& [v, bloc, words, label] :
             {std::tuple{momentum_panel(t, kSettings), &CommitteeVerdict::momentum, &mom_words,
                         &CommitteeVerdict::momentum_label},
              std::tuple{trend_panel(t, kSettings), &CommitteeVerdict::trend, &trend_words,
                         &CommitteeVerdict::trend_label},
              std::tuple{volatility_structure_panel(t, kSettings), &CommitteeVerdict::volatility, &vol_words,
                         &CommitteeVerdict::volatility_label},
              std::tuple{flow_panel(t, kSettings), &CommitteeVerdict::flow, &flow_words,
                         &CommitteeVerdict::flow_label},
              std::tuple{pattern_panel(t, kSettings), &CommitteeVerdict::pattern, &pattern_words,
                         &CommitteeVerdict::pattern_label},
              std::tuple{macro_panel(t, kSettings), &CommitteeVerdict::macro, &macro_words,
                         &CommitteeVerdict::macro_label}}) {
            const double score = v.*bloc;
            ASSERT_TRUE(std::isfinite(score)) << i;
            ASSERT_GE(score, 0);
            ASSERT_LE(score, 100);
            // Stops at the first bad tape and prints its index and label.
            ASSERT_TRUE(words->count(v.*label)) << i << " " << v.*label;
            ASSERT_TRUE(std::isfinite(v.signed_s)) << i;
        }
        // The loop above reads only the volatility half of this panel, so its structure score
        // needs a separate look.
        const CommitteeVerdict vs = volatility_structure_panel(t, kSettings);
        ASSERT_TRUE(std::isfinite(vs.structure));
    }
}

}  // namespace
}  // namespace kestrune
