/*
 * Pins the regime classifier, its weight table and its label hysteresis, along with the channel
 * indicators, using small hand-made inputs. A snapshot of indicator values goes in and one label
 * text comes out; the label picks a row of weights, and the hysteresis decides when a new label
 * replaces the held one. The classifier cases sit in pairs on either side of a threshold, so a
 * change from "greater" to "at least" shows up as a failure. The hysteresis keeps its memory in a
 * state object that the caller passes to each call, so the order of the calls matters.
 */
#include "signals/indicators/regime_classifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "signals/indicators/channel_indicators.h"

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RegimeCase {
    // Becomes the suffix of the generated test name, so it must be unique and hold just letters,
    // digits and underscores.
    const char* name;
    std::string squeeze;
    double adx;
    double hurst;
    double choppiness;
    double bandwidth_percentile;
    double atr_percentile;
    double volume_ratio;
    const char* expected;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// RegimeCase; a failure then prints the case name instead of raw bytes.
void PrintTo(const RegimeCase& c, std::ostream* os) { *os << c.name; }

class ClassifyRegime : public ::testing::TestWithParam<RegimeCase> {};

TEST_P(ClassifyRegime, FirstMatchWins) {
    const RegimeCase& c = GetParam();
    // Fields the case doesn't set keep their snapshot defaults.
    IndicatorSnapshot s;
    s.squeeze = c.squeeze;
    s.adx = c.adx;
    s.hurst = c.hurst;
    s.choppiness = c.choppiness;
    s.bandwidth_percentile = c.bandwidth_percentile;
    s.atr_percentile = c.atr_percentile;
    s.volume_ratio50 = c.volume_ratio;
    EXPECT_EQ(classify_regime(s), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyRegime,
    ::testing::Values(
        //        name                          squeeze      adx  hurst chop  bw   atr  vol
        RegimeCase{"fired_squeeze_beats_trend", "FIRED_SHORT", 40, 0.7, 50, 50, 50, 1, "VOL_EXPANSION"},
        RegimeCase{"fired_long", "FIRED_LONG", 0, 0.5, 50, 50, 50, 1, "VOL_EXPANSION"},
        RegimeCase{"squeeze_on_is_not_fired", "ON", 40, 0.7, 50, 50, 50, 1, "STRONG_TREND"},
        RegimeCase{"strong_trend", "OFF", 25.01, 0.56, 50, 50, 50, 1, "STRONG_TREND"},
        RegimeCase{"adx_25_is_not_strong", "OFF", 25, 0.7, 50, 50, 50, 1, "TRANSITION"},
        RegimeCase{"hurst_0_reads_half", "OFF", 30, 0, 50, 50, 50, 1, "TRANSITION"},
        RegimeCase{"trend_beats_wide_bands", "OFF", 30, 0.6, 50, 85, 50, 1, "STRONG_TREND"},
        RegimeCase{"wide_bands_without_persistence", "OFF", 30, 0.5, 50, 85, 50, 1, "VOL_EXPANSION"},
        RegimeCase{"range", "OFF", 17.9, 0.5, 60.1, 50, 50, 1, "RANGE"},
        RegimeCase{"adx_0_is_no_range", "OFF", 0, 0.5, 70, 50, 50, 1, "TRANSITION"},
        RegimeCase{"adx_18_is_no_range", "OFF", 18, 0.5, 70, 50, 50, 1, "TRANSITION"},
        RegimeCase{"atr_expansion", "OFF", 0, 0.5, 50, 50, 80, 1, "VOL_EXPANSION"},
        RegimeCase{"crush", "OFF", 0, 0.5, 50, 20, 50, 0.79, "VOL_CRUSH"},
        RegimeCase{"crush_needs_thin_volume", "OFF", 0, 0.5, 50, 20, 50, 0.8, "TRANSITION"},
        RegimeCase{"hurst_055_is_not_strong", "OFF", 30, 0.55, 50, 50, 50, 1, "TRANSITION"},
        RegimeCase{"chop_60_is_no_range", "OFF", 17.9, 0.5, 60, 50, 50, 1, "TRANSITION"},
        RegimeCase{"bandwidth_80_expands", "OFF", 0, 0.5, 50, 80, 50, 1, "VOL_EXPANSION"},
        RegimeCase{"bandwidth_under_80", "OFF", 0, 0.5, 50, 79.99, 50, 1, "TRANSITION"},
        RegimeCase{"atr_under_80", "OFF", 0, 0.5, 50, 50, 79.99, 1, "TRANSITION"},
        RegimeCase{"crush_needs_bandwidth_at_most_20", "OFF", 0, 0.5, 50, 20.01, 50, 0.79, "TRANSITION"},
        RegimeCase{"defaults", "OFF", 0, 0.5, 50, 50, 50, 1, "TRANSITION"},
        RegimeCase{"nan_fails_every_test", "OFF", kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, "TRANSITION"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyRegime, ADefaultSnapshotIsATransition) { EXPECT_EQ(classify_regime(IndicatorSnapshot{}), "TRANSITION"); }

TEST(RegimeWeights, EveryRowSumsToAHundredAndUnknownTextsReadAsTransition) {
    struct Row {
        const char* text;
        const char* regime_class;
        double trend, factor;
    };
    // The last three rows show that the text is matched exactly: a trailing space, an empty text
    // or lower case falls back to the TRANSITION row.
    for (const Row& row : {Row{"STRONG_TREND", "STRONG_TREND", 30, 1.0}, Row{"RANGE", "RANGE", 10, 0.8},
                           Row{"VOL_EXPANSION", "VOL_EXPANSION", 20, 0.7}, Row{"VOL_CRUSH", "VOL_CRUSH", 10, 0.4},
                           Row{"TRANSITION", "TRANSITION", 15, 0.6}, Row{"RANGE ", "TRANSITION", 15, 0.6},
                           Row{"", "TRANSITION", 15, 0.6}, Row{"range", "TRANSITION", 15, 0.6}}) {
        MarketRegime r;
        // Set beforehand so the last check of the loop can tell that regime_weights leaves it
        // alone.
        r.regime_name = "BEAR";
        regime_weights(r, row.text);
        EXPECT_EQ(r.regime_class, row.regime_class) << row.text;
        EXPECT_DOUBLE_EQ(r.weight_trend, row.trend) << row.text;
        EXPECT_DOUBLE_EQ(r.regime_factor, row.factor) << row.text;
        EXPECT_DOUBLE_EQ(r.weight_trend + r.weight_momentum + r.weight_pattern + r.weight_volatility + r.weight_flow +
                             r.weight_structure + r.weight_macro,
                         100)
            << row.text;
        EXPECT_EQ(r.regime_name, "BEAR") << "only the class and its row change";
    }
    MarketRegime crush;
    regime_weights(crush, "VOL_CRUSH");
    // The sum check would miss two swapped weights, so one row is pinned value by value: 10 + 5 +
    // 15 + 25 + 15 + 20 + 10 = 100.
    EXPECT_EQ(std::vector<double>({crush.weight_trend, crush.weight_momentum, crush.weight_pattern,
                                   crush.weight_volatility, crush.weight_flow, crush.weight_structure,
                                   crush.weight_macro}),
              std::vector<double>({10, 5, 15, 25, 15, 20, 10}));
}

TEST(LabelHysteresis, ANewLabelNeedsKSightingsInARow) {
    // The first RANGE is held at once. Two STRONG_TREND sightings bring the count to 2, the RANGE
    // after them clears it, and the next three reach 3, so the label changes on the eighth
    // sighting and not before.
    const std::vector<std::string> labels{"RANGE",        "RANGE", "STRONG_TREND", "STRONG_TREND",
                                          "RANGE",        "STRONG_TREND", "STRONG_TREND", "STRONG_TREND"};
    LabelHysteresis state;
    std::vector<std::string> held;
    for (const std::string& label : labels) held.push_back(label_hysteresis(state, label, 3));
    EXPECT_EQ(held, std::vector<std::string>({"RANGE", "RANGE", "RANGE", "RANGE", "RANGE", "RANGE", "RANGE",
                                              "STRONG_TREND"}));
    // A completed switch must clear the candidate and its count, or the next rival would start
    // with old sightings.
    EXPECT_TRUE(state.candidate.empty());
    EXPECT_EQ(state.count, 0);
}

TEST(LabelHysteresis, EmptyLabelsThirdLabelsAndShortDwells) {
    LabelHysteresis state;
    EXPECT_EQ(label_hysteresis(state, "", 3), "");
    // With nothing held yet, the first non-empty label is taken without waiting for three
    // sightings.
    EXPECT_EQ(label_hysteresis(state, "RANGE", 3), "RANGE");
    EXPECT_EQ(label_hysteresis(state, "VOL_CRUSH", 3), "RANGE");
    EXPECT_EQ(label_hysteresis(state, "VOL_CRUSH", 3), "RANGE");
    EXPECT_EQ(label_hysteresis(state, "", 3), "RANGE") << "an empty sighting changes nothing";
    EXPECT_EQ(state.count, 2);
    EXPECT_EQ(label_hysteresis(state, "TRANSITION", 3), "RANGE") << "a third label restarts the count";
    EXPECT_EQ(state.candidate, "TRANSITION");
    EXPECT_EQ(state.count, 1);
    // A dwell of one or less, negative included, switches on the first sighting.
    for (const int k : {0, 1, -4}) {
        LabelHysteresis quick{"RANGE", "", 0};
        EXPECT_EQ(label_hysteresis(quick, "VOL_CRUSH", k), "VOL_CRUSH") << k;
    }
}

// The time stays 0, as the indicators tested below are given prices and volumes that alone decide
// the expected values.
Bar bar(double open, double high, double low, double close, double volume = 100) {
    return Bar{0, open, high, low, close, volume};
}

TEST(ChannelIndicators, ChoppinessBetweenAStraightRunAndAFlatRange) {
    // Thirteen bars are one short of the window, which reads as the neutral 50.
    EXPECT_DOUBLE_EQ(choppiness_index(std::vector<Bar>(13, bar(10, 11, 9, 10))), 50);
    EXPECT_DOUBLE_EQ(choppiness_index(std::vector<Bar>(14, bar(10, 10, 10, 10))), 100) << "no range";
    // Fourteen bars each 1 wide, stepping up by 1: S = 14, range 14, log 1 = 0.
    std::vector<Bar> run;
    for (int i = 0; i < 14; ++i) run.push_back(bar(i, i + 1, i, i + 1));
    EXPECT_NEAR(choppiness_index(run), 0, 1e-12);
    // Every bar spans the whole range: S = 14 x range, the top of the scale.
    EXPECT_NEAR(choppiness_index(std::vector<Bar>(14, bar(10, 11, 9, 10))), 100, 1e-9);
    std::vector<Bar> broken(20, bar(10, 11, 9, 10));
    // Index 10 lies within the last 14 of 20 bars, so the missing high really reaches the
    // calculation.
    broken[10].high = kNaN;
    EXPECT_TRUE(std::isfinite(choppiness_index(broken)));
}

TEST(ChannelIndicators, MoneyFlowIndex) {
    // Fourteen bars give just 13 price changes, one too few, so the result is the neutral 50.
    EXPECT_DOUBLE_EQ(money_flow_index(std::vector<Bar>(14, bar(10, 11, 9, 10))), 50);
    EXPECT_DOUBLE_EQ(money_flow_index(std::vector<Bar>(15, bar(10, 11, 9, 10))), 50) << "no flow either way";
    std::vector<Bar> rising;
    for (int i = 0; i < 15; ++i) rising.push_back(bar(i, i + 1, i, i + 1));
    // No typical price falls, so negative flow is zero and the index reads 100 instead of dividing
    // by it.
    EXPECT_DOUBLE_EQ(money_flow_index(rising), 100);
    // One down step among the rises: positive / negative flow of known sizes.
    rising.push_back(bar(14, 15, 13, 13, 100));  // typical price 13.67 < 14.33
    // Sixteen bars hold 15 changes and the window takes the last 14, so the rise into bar 1 drops
    // out.
    double positive = 0;
    for (int i = 2; i < 15; ++i) positive += (3.0 * i + 2) / 3 * 100;  // bars 2..14 of the window
    const double negative = (15.0 + 13 + 13) / 3 * 100;
    // The flows are 11266.67 and 1366.67, a ratio of about 8.24, which gives an index near 89.18.
    EXPECT_NEAR(money_flow_index(rising), 100 - 100 / (positive / negative + 1), 1e-9);
}

TEST(ChannelIndicators, DonchianAndKeltner) {
    std::vector<Bar> bars;
    for (int i = 0; i < 25; ++i) bars.push_back(bar(10, 10 + i, 10 - i, 10));
    // The last 20 bars are i = 5 to 24. The newest is the widest and counts, giving 10 + 24 = 34
    // and 10 - 24 = -14; the close of 10 sits halfway.
    const DonchianRead wide = donchian_channel(bars, 20);
    EXPECT_DOUBLE_EQ(wide.upper, 34);
    EXPECT_DOUBLE_EQ(wide.lower, -14);
    EXPECT_DOUBLE_EQ(wide.position, 0.5);
    // A period longer than the 25 bars gives zero bounds and the middle position.
    const DonchianRead none = donchian_channel(bars, 26);
    EXPECT_DOUBLE_EQ(none.upper, 0);
    EXPECT_DOUBLE_EQ(none.position, 0.5);
    EXPECT_DOUBLE_EQ(donchian_channel(bars, 0).lower, 0);

    const std::vector<Bar> flat(20, bar(10, 11, 9, 10));
    // The bands lie 1.5 x 2 = 3 away from the middle of 10.
    const KeltnerRead k = keltner_channel(flat, 20, 1.5);
    EXPECT_DOUBLE_EQ(k.middle, 10);
    EXPECT_DOUBLE_EQ(k.upper, 13);  // ATR 2
    EXPECT_DOUBLE_EQ(k.lower, 7);
    // One bar fewer than the period gives a channel of zeros.
    const KeltnerRead short_series = keltner_channel(std::vector<Bar>(19, bar(10, 11, 9, 10)), 20, 1.5);
    EXPECT_DOUBLE_EQ(short_series.upper, 0);
    EXPECT_DOUBLE_EQ(short_series.middle, 0);
}

}  // namespace
}  // namespace kestrune
