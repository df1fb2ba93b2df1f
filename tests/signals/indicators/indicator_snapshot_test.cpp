/*
 * Feeds synthetic bars to the full, higher-timeframe and daily snapshot builders and compares the
 * resulting fields with defaults, hand-made averages, separately called indicators or another
 * builder's result for the same bars. Many series are just long enough, or one bar too short, for
 * some field, because a short series must give a neutral default or NaN, depending on the field.
 * The full builder gets its time from a fixed clock. Seeded random series at the end look for
 * leaked NaN.
 */
#include "signals/indicators/indicator_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "signals/indicators/cycle_indicators.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/regime_classifier.h"
#include "signals/indicators/rsi_indicators.h"
#include "signals/bar_shapes.h"
#include "signals/snapshot_bits.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

using testing::FakeClock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Undated bars: time-of-day volume falls back to plain relative volume.
std::vector<Bar> trend_bars(std::size_t count, double step = 0.5, double volume = 1000) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < count; ++i) {
        const double p = 50 + step * static_cast<double>(i) + (i % 3 == 0 ? -0.3 : 0.2);
        bars.push_back(Bar{0, p - 0.2, p + 0.6, p - 0.6, p, volume});
    }
    return bars;
}

// The clock is static, so the returned reference stays valid, and it stands at the instant
// random_series counts back from.
const FakeClock& test_clock() {
    static const FakeClock clock(1'780'000'000'000);
    return clock;
}

IndicatorSnapshot full(const std::vector<Bar>& bars) { return build_indicator_snapshot(bars, 14, test_clock()); }

// Regular-session minutes from 09:30 Eastern on, day after day, a wave with
// some volume.
std::vector<Bar> session_minutes(std::size_t count, double base) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < count; ++i) {
        // A session is 390 minutes: index 389 is 15:59 on the first day, index 390 is 09:30 on the
        // second. Weekends are not skipped, but the first day is a Monday and no series here goes
        // past Tuesday.
        const std::int64_t day = static_cast<std::int64_t>(i / 390);
        const std::int64_t minute = static_cast<std::int64_t>(i % 390);
        const double p = base + std::sin(static_cast<double>(i) * 0.13) * 2 + static_cast<double>(i) * 0.01;
        bars.push_back(Bar{testing::eastern_ms(2025, 6, 2, 9, 30) + day * 86'400'000 + minute * 60'000, p - 0.1,
                           p + 0.4, p - 0.3, p, 900 + static_cast<double>(i % 11) * 70});
    }
    return bars;
}

// A thread keeps the series of its last build for the next: a build after
// builds of other series, longer and shorter, gives the bits of a thread's
// first build.
TEST(IndicatorSnapshot, ABuildAfterOtherBuildsIsTheFirstBuildOfAThread) {
    std::vector<Bar> with_holes = session_minutes(300, 70);
    with_holes[120].close = kNaN;
    with_holes[200].high = kNaN;
    const std::vector<std::vector<Bar>> series = {session_minutes(420, 100), session_minutes(20, 90), trend_bars(60),
                                                  with_holes, session_minutes(419, 80), trend_bars(420, -0.1)};
    for (const std::vector<Bar>& bars : series) {
        const std::string after_others = testing::snapshot_bits(build_unpaced_snapshot(bars, 14).snapshot);
        std::string first_of_thread;
        std::thread([&] { first_of_thread = testing::snapshot_bits(build_unpaced_snapshot(bars, 14).snapshot); })
            .join();
        EXPECT_EQ(after_others, first_of_thread) << bars.size() << " bars";
    }
}

// Nineteen is one bar short of the minimum. The long average then reads 0, not the NaN of a valid
// higher-timeframe snapshot with too little history.
TEST(IndicatorSnapshot, NineteenBarsGiveTheDefaultSnapshot) {
    const auto bars = trend_bars(19);
    for (const IndicatorSnapshot& s : {full(bars), build_htf_snapshot(bars)}) {
        EXPECT_FALSE(s.valid);
        EXPECT_EQ(s.rsi, 50);
        EXPECT_EQ(s.stoch_k, 50);
        EXPECT_EQ(s.williams_r, -50);
        EXPECT_EQ(s.rvol, 1);
        EXPECT_EQ(s.hurst, 0.5);
        EXPECT_EQ(s.squeeze, "OFF");
        EXPECT_EQ(s.reason_codes, "[]");
        EXPECT_EQ(s.sma50, 0);
        EXPECT_EQ(s.sweep_signal, 0);
        EXPECT_TRUE(s.zones.empty());
    }
}

// Here valid turns true although several fields still lack history. They show it differently: the
// Hurst exponent reads NaN, entropy and the volume ratio read neutral numbers, so valid alone
// doesn't tell which fields were measured.
TEST(IndicatorSnapshot, TwentyBarsAreEnough) {
    const auto bars = trend_bars(20);
    const IndicatorSnapshot f = full(bars);
    const IndicatorSnapshot h = build_htf_snapshot(bars);
    for (const IndicatorSnapshot& s : {f, h}) {
        EXPECT_TRUE(s.valid);
        EXPECT_TRUE(std::isnan(s.hurst)) << "under 100 closes";
        EXPECT_EQ(s.entropy, 0.5) << "under 101 closes";
        EXPECT_EQ(s.volume_ratio50, 1) << "under 50 bars";
        EXPECT_NE(s.efficiency, 0.5);
        EXPECT_EQ(s.cycle_period, 14) << "no cycle fields with 25 bars or fewer";
        EXPECT_EQ(s.ichimoku, "NONE");
        EXPECT_GT(s.bb_upper, s.bb_lower);
        EXPECT_NE(s.ema20, 0);
    }
    EXPECT_EQ(f.expected_shortfall, 0) << "under 51 closes";
    EXPECT_EQ(f.vpin, 0);
    EXPECT_EQ(f.rsi, f.rsi_copy);
    EXPECT_EQ(f.rvol, f.rvol_copy);
    EXPECT_EQ(f.sma50, 0) << "the full snapshot never sets the long averages";
    EXPECT_EQ(f.sma200, 0);
    EXPECT_EQ(f.adx, 0);
    // NaN says that 20 bars can't fill the average; the full snapshot's 0 says it was never set.
    EXPECT_TRUE(std::isnan(h.sma50));
    EXPECT_TRUE(std::isnan(h.sma200));
    EXPECT_EQ(h.stoch_k, 50) << "intraday-only fields stay at their defaults";
    EXPECT_EQ(h.rvol_copy, 0);
    EXPECT_EQ(h.signal_quality, 100);
}

TEST(IndicatorSnapshot, LongAveragesOfTheHigherTimeframe) {
    const auto bars = trend_bars(200);
    const IndicatorSnapshot h = build_htf_snapshot(bars);
    double sum50 = 0;
    double sum200 = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        sum200 += bars[i].close;
        if (i >= 150) sum50 += bars[i].close;
    }
    EXPECT_NEAR(h.sma50, sum50 / 50, 1e-9);
    EXPECT_NEAR(h.sma200, sum200 / 200, 1e-9);
    const IndicatorSnapshot h199 = build_htf_snapshot(trend_bars(199));
    EXPECT_TRUE(std::isfinite(h199.sma50));
    EXPECT_TRUE(std::isnan(h199.sma200));
}

// Too short a series reads 0 here, not NaN. Neither the highs nor the lows of trend_bars fall, so
// plus_di has to win. The full builder keeps 0 even with enough bars.
TEST(IndicatorSnapshot, AdxFromTheTwentyEighthBar) {
    EXPECT_EQ(build_htf_snapshot(trend_bars(27)).adx, 0);
    const IndicatorSnapshot h = build_htf_snapshot(trend_bars(28));
    EXPECT_GT(h.adx, 0);
    EXPECT_GT(h.plus_di, h.minus_di);
    EXPECT_EQ(full(trend_bars(28)).adx, 0);
}

// Both Ichimoku limits are tested on either side, 25 against 26 bars and 77 against 78. Between
// them a steady rise can read no further than TK_BULL.
TEST(IndicatorSnapshot, WarmUpOfTheCycleAndIchimokuFields) {
    EXPECT_EQ(full(trend_bars(25)).ichimoku, "NONE");
    EXPECT_EQ(full(trend_bars(25)).cycle_rsi, 50);
    const IndicatorSnapshot at26 = full(trend_bars(26));
    EXPECT_NE(at26.ichimoku, "NONE");
    EXPECT_NE(at26.ichimoku_tenkan, 0);
    EXPECT_EQ(full(trend_bars(77)).ichimoku, "TK_BULL") << "the cloud needs 78 bars";
    EXPECT_EQ(full(trend_bars(78)).ichimoku, "ABOVE_CLOUD");
    EXPECT_EQ(build_htf_snapshot(trend_bars(78)).ichimoku, "ABOVE_CLOUD");
}

// The cycle's RSI is read at the cycle's period (clamped to 5 to 21 bars)
// whatever the snapshot's own RSI period, the same period included, to the
// bit; also with a close missing.
TEST(IndicatorSnapshot, CycleRsiIsReadAtTheCyclePeriod) {
    std::mt19937 rng(11);
    std::vector<Bar> walk;
    double close = 50;
    for (std::size_t i = 0; i < 200; ++i) {
        const double open = close;
        close += (static_cast<double>(rng() % 201) - 100) / 200;
        walk.push_back(Bar{0, open, std::max(open, close) + 0.1, std::min(open, close) - 0.1, close, 1000});
    }
    std::vector<Bar> holed = walk;
    // Leaves 49 bars after the gap. EXPECT_EQ fails on NaN, so the RSI must be a number again by
    // the last bar.
    holed[150].close = kNaN;
    for (const std::vector<Bar>& bars : {walk, holed, trend_bars(200, 0.3)}) {
        const std::vector<double> closes = closes_of(bars);
        // std::lround returns long, so the limits are 5L and 21L to give std::clamp a single type.
        // Rounding comes first: 21.7 becomes 22 and is cut to 21.
        const int cycle = static_cast<int>(std::clamp(std::lround(dominant_cycle(closes)), 5L, 21L));
        const double cycle_rsi = rsi_wilder(closes, cycle);
        for (const int period : {cycle, cycle - 1, 14}) {
            const IndicatorSnapshot s = build_unpaced_snapshot(bars, period).snapshot;
            EXPECT_EQ(s.cycle_rsi, cycle_rsi) << "cycle " << cycle << ", RSI period " << period;
            EXPECT_EQ(s.rsi, rsi_wilder(closes, period)) << "cycle " << cycle << ", RSI period " << period;
        }
        EXPECT_EQ(build_htf_snapshot(bars).cycle_rsi, cycle_rsi) << "cycle " << cycle;
    }
}

// Only the empty series is invalid among those tried; there is no 20-bar minimum. In sma200, 0
// means nothing was built and NaN means too few bars, while sma50 stays at 0 throughout.
TEST(IndicatorSnapshot, DailySnapshotIsValidFromTheFirstBar) {
    const IndicatorSnapshot none = build_daily_snapshot({});
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.sma200, 0);

    const IndicatorSnapshot five = build_daily_snapshot(trend_bars(5));
    EXPECT_TRUE(five.valid);
    EXPECT_TRUE(std::isnan(five.sma200));
    EXPECT_EQ(five.sma50, 0);
    EXPECT_EQ(five.rsi, 50);
    EXPECT_EQ(five.atr, 0);

    const IndicatorSnapshot year = build_daily_snapshot(trend_bars(260));
    EXPECT_TRUE(std::isfinite(year.sma200));
    EXPECT_EQ(year.sma200, build_htf_snapshot(trend_bars(260)).sma200);
}

// Undated bars rising steadily (RSI far above 70) whose last volume sets the
// relative volume against the 1000 of the bars before.
std::vector<Bar> overbought_with_last_volume(double volume) {
    std::vector<Bar> bars;
    for (int i = 0; i < 40; ++i) {
        const double p = 100 + i;
        bars.push_back(Bar{0, p - 0.5, p + 0.2, p - 0.7, p, 1000});
    }
    bars.back().volume = volume;
    return bars;
}

TEST(IndicatorSnapshot, OverboughtWithoutVolumeLowersTheSignalQuality) {
    const IndicatorSnapshot thin = full(overbought_with_last_volume(700));
    ASSERT_GT(thin.rsi, 70);
    // This is 700 / 1000, so the last bar stays out of its own average: a 20-bar mean including it
    // would be 985 and give 0.71.
    EXPECT_DOUBLE_EQ(thin.rvol, 0.7);
    EXPECT_EQ(thin.signal_quality, 40);
    EXPECT_EQ(thin.reason_codes, R"(["RSI_OB_NO_VOL"])");
    EXPECT_EQ(thin.reason_codes.size(), 17u);

    // The limit itself is not thin volume: at exactly 0.8 the quality stays at 100 and no reason
    // is recorded.
    const IndicatorSnapshot enough = full(overbought_with_last_volume(800));
    EXPECT_DOUBLE_EQ(enough.rvol, 0.8);
    EXPECT_EQ(enough.signal_quality, 100);
    EXPECT_EQ(enough.reason_codes, "[]");

    EXPECT_EQ(build_htf_snapshot(overbought_with_last_volume(700)).signal_quality, 100) << "full builder only";
}

// The bars set by hand are the ten before the last one. They are edited in place, so each check
// builds on the edits before it.
TEST(IndicatorSnapshot, PocketPivotNeedsAnUpBarBeatingEveryDownBarVolume) {
    std::vector<Bar> bars = trend_bars(30);
    for (std::size_t i = 19; i < 29; ++i) bars[i] = Bar{0, 60, 61, 59, 60.5, 500};  // ten up bars
    bars[24] = Bar{0, 61, 61.5, 59, 59.5, 900};                                  // one down bar
    bars[29] = Bar{0, 60, 62, 59.8, 61.5, 901};
    EXPECT_TRUE(full(bars).volume_thrust);
    bars[29].volume = 900;
    EXPECT_FALSE(full(bars).volume_thrust) << "must exceed the down bar's volume";
    bars[29] = Bar{0, 61.5, 62, 59.8, 60, 5000};
    EXPECT_FALSE(full(bars).volume_thrust) << "a down last bar";
    // Turning the one down bar into an up bar leaves nothing to beat, and even a volume of 5000
    // must not pass as a thrust.
    bars[24] = Bar{0, 60, 61, 59, 60.5, 900};
    bars[29] = Bar{0, 60, 62, 59.8, 61.5, 5000};
    EXPECT_FALSE(full(bars).volume_thrust) << "no down bar to beat";
}

// Even rounds drift by 0.8 a bar against noise of 0.3, odd rounds only wander. The counter keeps
// the test from passing on series that hold no trend.
TEST(IndicatorSnapshot, FullSnapshotsNeverClassifyAsTrendOrRange) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> step(0.0, 1.0);
    int htf_trends = 0;
    for (int round = 0; round < 40; ++round) {
        std::vector<Bar> bars;
        double p = 100;
        const double drift = round % 2 == 0 ? 0.8 : 0.0;
        for (int i = 0; i < 150; ++i) {
            p += drift + step(rng) * 0.3;
            bars.push_back(Bar{0, p - 0.1, p + 0.4, p - 0.4, p, 1000});
        }
        const std::string regime_class = classify_regime(full(bars));
        EXPECT_NE(regime_class, "STRONG_TREND");
        EXPECT_NE(regime_class, "RANGE");
        if (classify_regime(build_htf_snapshot(bars)) == "STRONG_TREND") ++htf_trends;
    }
    EXPECT_GT(htf_trends, 0) << "the same series do classify as trends in higher-timeframe snapshots";
}

// Each channel's width over its multiple must come to two ATRs, 3 / 1.5 in the full snapshot and 4
// / 2 in the other, so both builders need the same ATR.
TEST(IndicatorSnapshot, VolatilityFieldsOfTheFullAndHigherTimeframeBuilders) {
    const auto bars = trend_bars(120);
    const IndicatorSnapshot f = full(bars);
    const IndicatorSnapshot h = build_htf_snapshot(bars);
    // The same channel middle, 1.5 against 2 ATRs wide.
    EXPECT_NEAR((f.keltner_upper - f.keltner_lower) / 1.5, (h.keltner_upper - h.keltner_lower) / 2, 1e-9);
    EXPECT_NEAR(f.keltner_upper + f.keltner_lower, h.keltner_upper + h.keltner_lower, 1e-9);
    EXPECT_EQ(f.range_high20, h.range_high20);
    EXPECT_GT(f.range_high20, f.range_low20);
    EXPECT_EQ(f.zones.size(), h.zones.size());
}

// The fields that may read "not a number": the RSI and its copy, the Hurst
// exponent, and the long averages of the higher-timeframe snapshots.
void expect_no_nan(const IndicatorSnapshot& s, bool higher_timeframe, const std::string& what) {
    const std::vector<std::pair<const char*, double>> fields{
        {"macd", s.macd}, {"macd_signal", s.macd_signal}, {"macd_hist", s.macd_hist},
        {"macd_hist_prev", s.macd_hist_prev}, {"stoch_k", s.stoch_k}, {"stoch_d", s.stoch_d},
        {"williams_r", s.williams_r}, {"atr", s.atr}, {"adx", s.adx}, {"plus_di", s.plus_di},
        {"minus_di", s.minus_di}, {"rvol", s.rvol}, {"rvol_copy", s.rvol_copy}, {"vwap", s.vwap},
        {"vwap_z", s.vwap_z}, {"kalman", s.kalman}, {"entropy", s.entropy}, {"efficiency", s.efficiency},
        {"parkinson_vol", s.parkinson_vol}, {"expected_shortfall", s.expected_shortfall},
        {"connors_rsi", s.connors_rsi}, {"vpin", s.vpin}, {"vpin_cdf", s.vpin_cdf}, {"obv", s.obv},
        {"bb_mid", s.bb_mid}, {"bb_upper", s.bb_upper}, {"bb_lower", s.bb_lower},
        {"bb_percent_b", s.bb_percent_b}, {"bb_bandwidth", s.bb_bandwidth},
        {"bandwidth_percentile", s.bandwidth_percentile}, {"atr_percentile", s.atr_percentile}, {"rsi2", s.rsi2},
        {"ema20", s.ema20}, {"choppiness", s.choppiness}, {"range_high20", s.range_high20},
        {"range_low20", s.range_low20}, {"range_position20", s.range_position20},
        {"keltner_upper", s.keltner_upper}, {"keltner_lower", s.keltner_lower},
        {"close_location", s.close_location}, {"mfi", s.mfi}, {"volume_ratio50", s.volume_ratio50},
        {"close_z20", s.close_z20}, {"ichimoku_tenkan", s.ichimoku_tenkan}, {"ichimoku_kijun", s.ichimoku_kijun},
        {"ichimoku_span_a", s.ichimoku_span_a}, {"ichimoku_span_b", s.ichimoku_span_b},
        {"cycle_period", s.cycle_period}, {"fisher", s.fisher}, {"fisher_prev", s.fisher_prev},
        {"cycle_rsi", s.cycle_rsi}, {"absorption_volume_ratio", s.absorption_volume_ratio},
        {"absorption_body_ratio", s.absorption_body_ratio}, {"signal_quality", s.signal_quality},
    };
    for (const auto& [name, value] : fields) EXPECT_FALSE(std::isnan(value)) << what << ": " << name;
    if (!higher_timeframe) {
        EXPECT_EQ(s.sma50, 0) << what;
        EXPECT_EQ(s.sma200, 0) << what;
    }
}

// Random walks, flat stretches, gaps, zeros, huge values, negative and NaN
// volumes, dated minute bars across sessions and undated bars.
std::vector<Bar> random_series(std::mt19937_64& rng, int kind) {
    std::uniform_int_distribution<std::size_t> length(0, 320);
    std::normal_distribution<double> step(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t n = length(rng);
    std::vector<Bar> bars;
    double p = 100;
    // Without a day jump the last bar starts one minute before the test clock. With at most 320
    // bars, a single jump of 1440 minutes puts the bars after it past the clock.
    std::int64_t t = kind % 2 == 0 ? 1'780'000'000'000 - 60'000 * static_cast<std::int64_t>(n) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
            case 0: p += step(rng); break;                                // random walk
            case 1: break;                                                // flat
            case 2: p *= unit(rng) < 0.05 ? (unit(rng) < 0.5 ? 3.0 : 0.3) : 1.0; break;  // gaps
            case 3: p = unit(rng) < 0.3 ? 0 : 1e300 * unit(rng); break;  // zeros and huge values
            // Once the price is NaN, negating it or adding to it keeps it NaN, so the rest of the
            // series has no usable price.
            default: p = unit(rng) < 0.1 ? kNaN : (unit(rng) < 0.1 ? -p : p + step(rng)); break;
        }
        const double spread = kind == 1 ? 0 : std::fabs(step(rng));
        double volume = unit(rng) * 1e5;
        // The order decides which oddity wins: negating NaN leaves NaN, and a zero drawn last
        // replaces either.
        if (unit(rng) < 0.1) volume = kNaN;
        if (unit(rng) < 0.05) volume = -volume;
        if (unit(rng) < 0.1) volume = 0;
        // A flat bar has high equal to low, so its range is 0. Near 1e300 a spread of about 1 is
        // lost in rounding, which gives a zero range there too.
        bars.push_back(Bar{t, p, p + spread, p - spread, p + spread * (unit(rng) - 0.5), volume});
        if (t != 0) t += unit(rng) < 0.02 ? 86'400'000 : 60'000;
    }
    return bars;
}

// Each kind gets 60 of the 300 rounds. Series under 20 bars can occur, so even an invalid snapshot
// must get a regime name.
TEST(IndicatorSnapshotProperty, DegenerateSeriesNeverCrashOrLeakNaN) {
    std::mt19937_64 rng(20260214);
    for (int round = 0; round < 300; ++round) {
        const int kind = round % 5;
        const std::vector<Bar> bars = random_series(rng, kind);
        const std::string what = "round " + std::to_string(round) + " kind " + std::to_string(kind) + " bars " +
                                 std::to_string(bars.size());
        const IndicatorSnapshot f = full(bars);
        expect_no_nan(f, false, what + " full");
        expect_no_nan(build_htf_snapshot(bars), true, what + " htf");
        expect_no_nan(build_daily_snapshot(bars), true, what + " daily");
        EXPECT_LE(f.zones.size(), 14u);
        EXPECT_FALSE(classify_regime(f).empty());
    }
}

}  // namespace
}  // namespace kestrune
