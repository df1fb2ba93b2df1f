// The single-pass indicator kernels against the window-by-window reference
// they replaced (reference_indicators.h), over long seeded random walks with
// overnight gaps, trading halts, flat stretches and the odd missing value, at
// three price levels. Every output must agree to 1e-12 relative, or 1e-9 of
// the walk's price unit where the value is near zero. A second test shows the
// running sums keep their accuracy through a large change of level, where a
// plain running sum does not.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "signals/indicators/bollinger.h"
#include "signals/indicators/cycle_indicators.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/indicators/price_patterns.h"
#include "signals/indicators/rsi_indicators.h"
#include "signals/indicators/session_indicators.h"
#include "signals/indicators/squeeze.h"
#include "signals/indicators/statistical_indicators.h"
#include "signals/indicators/volume_indicators.h"
#include "signals/reference_indicators.h"
#include "signals/signal_records.h"

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kBars = 100'000;
constexpr std::int64_t kFirstOpen = 1'748'871'000'000;  // 2025-06-02 09:30 Eastern
constexpr std::int64_t kFiveMinutes = 300'000;

struct Walk {
    const char* name;
    double start;
    double unit;  // the price unit: cents are rounded to it, and "near zero" is 1e-9 of it
    bool cents;
    std::uint64_t seed;
};

struct WalkBars {
    std::vector<Bar> bars;
    std::vector<std::size_t> events;  // where a gap, halt, flat stretch or missing value begins
};

// Five-minute bars, 78 to a session, on a multiplicative random walk.
WalkBars random_walk(const Walk& walk) {
    std::mt19937_64 rng(walk.seed);
    std::normal_distribution<double> step(0.0, 0.002);
    std::uniform_real_distribution<double> unit_interval(0.0, 1.0);
    std::uniform_int_distribution<int> stretch(5, 300);
    const auto chance = [&](double p) { return unit_interval(rng) < p; };
    const auto price = [&](double p) { return walk.cents ? std::max(0.01, std::round(p * 100) / 100) : p; };

    WalkBars out;
    double level = walk.start;
    double close = price(level);
    int halted = 0;
    int flat = 0;
    for (std::size_t i = 0; i < kBars; ++i) {
        const std::int64_t t = kFirstOpen + static_cast<std::int64_t>(i / 78) * 86'400'000 +
                               static_cast<std::int64_t>(i % 78) * kFiveMinutes;
        if (halted == 0 && flat == 0) {
            if (chance(1.0 / 2000)) {
                halted = stretch(rng);
                out.events.push_back(i);
            } else if (chance(1.0 / 1000)) {
                flat = stretch(rng);
                out.events.push_back(i);
            }
        }
        Bar b{t, close, close, close, close, 0};
        if (halted > 0) {
            --halted;  // frozen price, nothing traded
        } else if (flat > 0) {
            --flat;  // trades at one price
            b.volume = 1000;
        } else {
            const bool gap = i % 78 == 0 && chance(0.05);
            if (gap) out.events.push_back(i);
            level *= std::exp(gap ? std::normal_distribution<double>(0, 0.08)(rng) : step(rng));
            b.open = gap ? price(level) : close;
            close = price(level * std::exp(step(rng)));
            b.close = close;
            b.high = price(std::max(b.open, close) * (1 + 0.003 * unit_interval(rng)));
            b.low = price(std::min(b.open, close) * (1 - 0.003 * unit_interval(rng)));
            b.volume = std::round(1e3 + 5e5 * unit_interval(rng));
        }
        if (chance(1.0 / 20000)) {
            out.events.push_back(i);
            switch (rng() % 4) {
                case 0: b.close = kNaN; break;
                case 1: b.high = kNaN; break;
                case 2: b.volume = kNaN; break;
                default: b.t_ms = 0; break;  // a bar without a usable time
            }
        }
        out.bars.push_back(b);
    }
    return out;
}

class Comparer {
public:
    explicit Comparer(double unit) : unit_(unit) {}

    // `dimensionless` outputs (percentages, ratios) take 1 as their unit.
    void value(double actual, double expected, bool dimensionless, const std::string& what) {
        ++compared_;
        if (std::isnan(expected) || std::isnan(actual)) {
            if (std::isnan(expected) != std::isnan(actual)) fail(actual, expected, what);
            return;
        }
        if (actual == expected) return;
        const double near_zero = 1e-9 * (dimensionless ? 1.0 : unit_);
        const double difference = std::fabs(actual - expected);
        if (!(difference <= 1e-12 * std::fabs(expected) || difference <= near_zero)) fail(actual, expected, what);
    }

    void series(const std::vector<double>& actual, const std::vector<double>& expected, bool dimensionless,
                const std::string& what) {
        ASSERT_EQ(actual.size(), expected.size()) << what;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            value(actual[i], expected[i], dimensionless, what + " at bar " + std::to_string(i));
        }
    }

    std::size_t compared() const { return compared_; }

private:
    void fail(double actual, double expected, const std::string& what) {
        if (++failures_ <= 10) ADD_FAILURE() << what << ": " << actual << " against " << expected;
    }

    double unit_;
    std::size_t compared_ = 0;
    std::size_t failures_ = 0;
};

class SameAsReference : public ::testing::TestWithParam<Walk> {};

TEST_P(SameAsReference, EverySeriesOverTheWholeWalk) {
    const WalkBars walk = random_walk(GetParam());
    const std::vector<Bar>& bars = walk.bars;
    const std::vector<double> closes = closes_of(bars);
    Comparer compare(GetParam().unit);

    for (int n : {1, 2, 3, 20, 50, 200}) {
        compare.series(sma(closes, n), reference::sma(closes, n), false, "sma " + std::to_string(n));
    }
    std::vector<double> volumes;
    for (const Bar& b : bars) volumes.push_back(b.volume);
    compare.series(sma(volumes, 20), reference::sma(volumes, 20), true, "sma of volume");
    for (int d : {0, 1}) {
        compare.series(rolling_stdev20(closes, d), reference::rolling_stdev20(closes, d), false,
                       "stdev20 d=" + std::to_string(d));
    }
    compare.series(wilder_rma(closes, 14), reference::wilder_rma(closes, 14), false, "wilder_rma");
    compare.series(true_range(bars), reference::true_range(bars), false, "true range");

    const StochasticSeries st = stochastic(bars);
    const StochasticSeries st_ref = reference::stochastic(bars);
    compare.series(st.k, st_ref.k, true, "%K");
    compare.series(st.d, st_ref.d, true, "%D");
    compare.series(williams_r_series(bars), reference::williams_r_series(bars), true, "%R");

    const AdxDmiSeries dmi = adx_dmi(bars);
    const AdxDmiSeries dmi_ref = reference::adx_dmi(bars);
    compare.series(dmi.adx, dmi_ref.adx, true, "ADX");
    compare.series(dmi.plus_di, dmi_ref.plus_di, true, "+DI");
    compare.series(dmi.minus_di, dmi_ref.minus_di, true, "-DI");
    compare.series(relative_volume(bars), reference::relative_volume(bars), true, "relative volume");
    EXPECT_GE(compare.compared(), 18 * kBars);
}

// The readers read the last bar, so they are compared on prefixes of the
// walk ending anywhere, and just after each gap, halt, flat stretch or
// missing value.
TEST_P(SameAsReference, LastValueReadersOnPrefixes) {
    const WalkBars walk = random_walk(GetParam());
    std::mt19937_64 rng(GetParam().seed + 1);
    std::vector<std::size_t> ends;
    for (int k = 0; k < 8; ++k) ends.push_back(rng() % kBars);
    for (std::size_t event : walk.events) {
        if (rng() % 16 == 0) ends.push_back(std::min(kBars - 1, event + rng() % 80));
    }
    ends.push_back(kBars - 1);
    Comparer compare(GetParam().unit);

    for (std::size_t end : ends) {
        const std::vector<Bar> bars(walk.bars.begin(), walk.bars.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        const std::vector<double> closes = closes_of(bars);
        const std::string at = " ending at bar " + std::to_string(end);

        for (int period : {2, 3, 14}) {
            compare.value(rsi_wilder(closes, period), reference::rsi_wilder(closes, period), true, "RSI" + at);
        }
        compare.value(compute_connors_rsi(closes), reference::compute_connors_rsi(closes), true, "Connors RSI" + at);

        IndicatorSnapshot bands;
        IndicatorSnapshot bands_ref;
        bollinger_block(bands, closes);
        reference::bollinger_block(bands_ref, closes);
        compare.value(bands.bb_mid, bands_ref.bb_mid, false, "Bollinger mid" + at);
        compare.value(bands.bb_upper, bands_ref.bb_upper, false, "Bollinger upper" + at);
        compare.value(bands.bb_lower, bands_ref.bb_lower, false, "Bollinger lower" + at);
        compare.value(bands.bb_percent_b, bands_ref.bb_percent_b, true, "Bollinger %b" + at);
        compare.value(bands.bb_bandwidth, bands_ref.bb_bandwidth, true, "Bollinger width" + at);

        for (const auto& [bollinger, keltner] : {std::pair{2.0, 1.5}, std::pair{2.0, 1.0}, std::pair{1.0, 2.0}}) {
            EXPECT_EQ(squeeze_state(bars, bollinger, keltner), reference::squeeze_state(bars, bollinger, keltner))
                << "squeeze" << at;
        }

        const FlowImbalance flow = compute_flow_imbalance(bars);
        const FlowImbalance flow_ref = reference::compute_flow_imbalance(bars);
        compare.value(flow.imbalance, flow_ref.imbalance, true, "flow imbalance" + at);
        compare.value(flow.percentile, flow_ref.percentile, true, "flow percentile" + at);
        compare.value(vwap_zscore(bars), reference::vwap_zscore(bars), true, "VWAP z-score" + at);
        compare.value(dominant_cycle(closes), reference::dominant_cycle(closes), true, "dominant cycle" + at);
    }
}

// The Hurst exponent, the Kalman estimate, the dominant cycle and the MACD
// line read the series with their sums interleaved or their gains taken from
// a table, and
// the last bar's relative volume, %K, %D and %R read only the bars they need;
// the snapshots
// hold them as the plain forms give them, to the last bit, also around gaps
// and missing values.
TEST_P(SameAsReference, LastValueReadersAreBitForBitThePlainForms) {
    const WalkBars walk = random_walk(GetParam());
    std::vector<std::size_t> ends = {0, 13, 14, 15, 99, 100, 101, 183, 184, 185, 420, 1000};
    for (std::size_t event : walk.events) {
        if (event < 5'000) ends.push_back(event + 40);
    }
    const auto same = [](double actual, double expected) {
        return std::isnan(expected) ? std::isnan(actual) : actual == expected;
    };
    for (std::size_t end : ends) {
        const std::vector<Bar> bars(walk.bars.begin(), walk.bars.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        EXPECT_TRUE(same(last_relative_volume(bars), relative_volume(bars).back())) << "rvol ending at " << end;
        if (bars.size() >= 20 && end < 2'000) {
            const IndicatorSnapshot snapshot = build_unpaced_snapshot(bars, 14).snapshot;
            const StochasticSeries stochastics = stochastic(bars);
            EXPECT_TRUE(same(snapshot.stoch_k, last_or(stochastics.k, 50))) << "%K ending at " << end;
            EXPECT_TRUE(same(snapshot.stoch_d, last_or(stochastics.d, 50))) << "%D ending at " << end;
            EXPECT_TRUE(same(snapshot.williams_r, last_or(williams_r_series(bars), -50))) << "%R ending at " << end;
        }
        std::vector<double> closes = closes_of(bars);
        for (int missing = 0; missing < 2; ++missing) {
            // The second round with one close missing near the end.
            if (missing == 1 && closes.size() > 30) closes[closes.size() - 17] = kNaN;
            const std::string at = " ending at bar " + std::to_string(end) + (missing ? " with a gap" : "");
            EXPECT_TRUE(same(hurst_exponent(closes), reference::hurst_exponent(closes))) << "Hurst" << at;
            EXPECT_TRUE(same(dominant_cycle(closes), reference::dominant_cycle(closes))) << "cycle" << at;
            const std::vector<double> kalman = kalman_smooth(closes);
            const std::vector<double> kalman_ref = reference::kalman_smooth(closes);
            ASSERT_EQ(kalman.size(), kalman_ref.size());
            for (std::size_t i = 0; i < kalman.size(); ++i) {
                ASSERT_TRUE(same(kalman[i], kalman_ref[i])) << "Kalman at " << i << at;
            }
            EXPECT_TRUE(same(kalman_last(closes), kalman_ref.empty() ? kNaN : kalman_ref.back())) << "Kalman" << at;
            const std::vector<double> fast = ema(closes, 12);
            const std::vector<double> slow = ema(closes, 26);
            std::vector<double> line(closes.size());
            for (std::size_t i = 0; i < closes.size(); ++i) line[i] = fast[i] - slow[i];
            const std::vector<double> signal = ema(line, 9);
            const MacdTail macd = macd_tail(closes, 12, 26, 9);
            const std::size_t last = closes.size() - 1;
            EXPECT_TRUE(same(macd.line, line[last])) << "MACD line" << at;
            EXPECT_TRUE(same(macd.signal, signal[last])) << "MACD signal" << at;
            EXPECT_TRUE(same(macd.line_prev, last >= 1 ? line[last - 1] : kNaN)) << "MACD line before" << at;
            EXPECT_TRUE(same(macd.signal_prev, last >= 1 ? signal[last - 1] : kNaN)) << "MACD signal before" << at;
        }
    }
}

// On-balance volume, the flow imbalance and its rank, the roofing filter and
// the DRAGON pattern take their steps without branching on the direction of
// each bar, or stop reading once the answer is known; over 420-bar windows of
// the walk, as a desk pass reads them, they give the plain forms' values to
// the last bit (the sign of a zero included), also across flat stretches,
// halts and missing values.
TEST_P(SameAsReference, WindowReadersAreBitForBitThePlainForms) {
    const WalkBars walk = random_walk(GetParam());
    const auto same = [](double actual, double expected) {
        return std::isnan(expected) ? std::isnan(actual)
                                    : std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected);
    };
    constexpr std::size_t kWindow = 420;
    std::vector<std::size_t> ends;
    for (std::size_t end = 0; end < 30'000; end += 7) ends.push_back(end);
    for (std::size_t event : walk.events) ends.push_back(std::min(kBars - 1, event + 25));
    int dragons = 0;
    for (std::size_t end : ends) {
        const std::size_t first = end + 1 > kWindow ? end + 1 - kWindow : 0;
        const std::vector<Bar> bars(walk.bars.begin() + static_cast<std::ptrdiff_t>(first),
                                    walk.bars.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        const std::string at = " ending at bar " + std::to_string(end);

        const std::vector<double> obv = obv_series(bars);
        const std::vector<double> obv_ref = reference::obv_series(bars);
        ASSERT_EQ(obv.size(), obv_ref.size());
        for (std::size_t i = 0; i < obv.size(); ++i) ASSERT_TRUE(same(obv[i], obv_ref[i])) << "OBV at " << i << at;
        EXPECT_TRUE(same(last_obv(bars), obv_ref.empty() ? 0.0 : obv_ref.back())) << "last OBV" << at;

        const FlowImbalance flow = compute_flow_imbalance(bars);
        const FlowImbalance flow_ref = reference::compute_flow_imbalance(bars);
        EXPECT_TRUE(same(flow.imbalance, flow_ref.imbalance)) << "flow imbalance" << at;
        EXPECT_TRUE(same(flow.percentile, flow_ref.percentile)) << "flow percentile" << at;

        const std::vector<double> closes = closes_of(bars);
        if (!closes.empty()) {
            const std::span<const double> all(closes);
            EXPECT_TRUE(same(percentile_rank(closes.back(), all), reference::percentile_rank(closes.back(), all)))
                << "rank of the last close" << at;
            EXPECT_TRUE(same(percentile_rank(closes.front(), all), reference::percentile_rank(closes.front(), all)))
                << "rank of the first close" << at;
        }

        const std::vector<double> roofed = roofing_filter(closes);
        const std::vector<double> roofed_ref = reference::roofing_filter(closes);
        ASSERT_EQ(roofed.size(), roofed_ref.size());
        for (std::size_t i = 0; i < roofed.size(); ++i) {
            ASSERT_TRUE(same(roofed[i], roofed_ref[i])) << "roofing filter at " << i << at;
        }

        const std::string dragon = dragon_pattern(bars);
        EXPECT_EQ(dragon, reference::dragon_pattern(bars)) << "DRAGON" << at;
        if (dragon != "NONE") ++dragons;
    }
    EXPECT_GT(dragons, 0) << "the walk forms the pattern somewhere";
}

INSTANTIATE_TEST_SUITE_P(Walks, SameAsReference,
                         ::testing::Values(Walk{"cents", 42.17, 1.0, true, 0x29a},
                                           Walk{"near 1e-4", 1e-4, 1e-4, false, 0x29b},
                                           Walk{"near 1e6", 1e6, 1.0, false, 0x29c}));

// Worst relative error of the 20-bar mean and deviation over windows ending
// at `from` and after, against sums in long double.
struct Errors {
    double mean = 0;
    double deviation = 0;
};

Errors worst_errors(const std::vector<double>& x, std::size_t from, const std::vector<double>& mean,
                    const std::vector<double>& deviation) {
    Errors worst;
    for (std::size_t end = from; end < x.size(); ++end) {
        long double sum = 0;
        for (std::size_t j = end - 19; j <= end; ++j) sum += x[j];
        const long double m = sum / 20;
        long double squares = 0;
        for (std::size_t j = end - 19; j <= end; ++j) squares += (x[j] - m) * (x[j] - m);
        const long double s = std::sqrt(squares / 20);
        worst.mean = std::max(worst.mean, static_cast<double>(std::fabs((mean[end] - m) / m)));
        worst.deviation = std::max(worst.deviation, static_cast<double>(std::fabs((deviation[end] - s) / s)));
    }
    return worst;
}

// What a plain running sum gives: one addition and one subtraction a bar.
std::vector<double> naive_running_mean(const std::vector<double>& x) {
    std::vector<double> out(x.size(), kNaN);
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum += x[i];
        if (i >= 20) sum -= x[i - 20];
        if (i >= 19) out[i] = sum / 20;
    }
    return out;
}

struct LevelChange {
    const char* name;
    double before;
    double after;
    std::size_t spike;  // 0, or where a single bar at `before` interrupts the series at `after`
};

class AccuracyAfterLevelChange : public ::testing::TestWithParam<LevelChange> {};

TEST_P(AccuracyAfterLevelChange, RunningSumsKeepTheWindowedSumsAccuracy) {
    const LevelChange change = GetParam();
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0.0, 0.001);
    const std::size_t switch_at = change.spike == 0 ? 50'000 : 0;
    std::vector<double> x;
    double walk = 1;
    for (std::size_t i = 0; i < 60'000; ++i) {
        walk *= std::exp(step(rng));
        const bool before = i < switch_at || i == change.spike;
        x.push_back(walk * (before ? change.before : change.after));
    }
    const std::size_t from = std::max(switch_at, change.spike) + 20;

    const Errors ours = worst_errors(x, from, sma(x, 20), rolling_stdev20(x, 0));
    const Errors today = worst_errors(x, from, reference::sma(x, 20), reference::rolling_stdev20(x, 0));
    const Errors naive = worst_errors(x, from, naive_running_mean(x), reference::rolling_stdev20(x, 0));

    EXPECT_LE(ours.mean, today.mean);
    EXPECT_LE(ours.deviation, today.deviation);
    // The test can tell: after a fall a plain running sum loses digits.
    if (change.before > change.after) {
        EXPECT_GT(naive.mean, 1e3 * std::max(today.mean, 1e-16)) << naive.mean;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, AccuracyAfterLevelChange,
                         ::testing::Values(LevelChange{"down 1e10", 1e6, 1e-4, 0},
                                           LevelChange{"up 1e10", 1e-4, 1e6, 0},
                                           LevelChange{"down 1e6 cents", 1e4, 1e-2, 0},
                                           LevelChange{"spike", 1e6, 1, 30'000}));

}  // namespace
}  // namespace kestrune
