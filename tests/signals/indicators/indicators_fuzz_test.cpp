// Every indicator over random and degenerate bars: zeros, negatives, huge
// values, NaN and infinities in any field, times that are 0, negative or far
// beyond the calendar. Nothing may crash or trip the sanitizers, results keep
// the input's length and bounded reads stay in their ranges.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/rsi_indicators.h"
#include "signals/indicators/session_indicators.h"
#include "signals/indicators/statistical_indicators.h"
#include "signals/indicators/time_of_day_rvol.h"
#include "signals/indicators/volume_indicators.h"

namespace kestrune {
namespace {

// Draws bars whose fields are independent of each other, so a high may lie below its low.
// Everything comes from one seeded generator: an added or removed draw changes all the values
// after it.
class BarFuzzer {
public:
    explicit BarFuzzer(std::uint64_t seed) : rng_(seed) {}

    // About one number in five is a special value; the rest are spread around 100 with a deviation
    // of 5, so damage sits among ordinary prices.
    double number() {
        static constexpr double kSpecial[] = {0.0,
                                              -0.0,
                                              -1.0,
                                              1e-300,
                                              -1e300,
                                              1e308,
                                              std::numeric_limits<double>::max(),
                                              std::numeric_limits<double>::lowest(),
                                              std::numeric_limits<double>::denorm_min(),
                                              std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::infinity(),
                                              -std::numeric_limits<double>::infinity()};
        if (pick(5) == 0) return kSpecial[pick(std::size(kSpecial))];
        return 100.0 + std::normal_distribution<double>(0, 5)(rng_);
    }

    // One time in eight is an extreme. The others are whole minutes over a span of 40 million
    // minutes, about 76 years.
    std::int64_t time_ms() {
        static constexpr std::int64_t kSpecial[] = {0, -1, 1, std::numeric_limits<std::int64_t>::max(),
                                                    std::numeric_limits<std::int64_t>::min(),
                                                    253'402'300'800'000};  // year 10000
        if (pick(8) == 0) return kSpecial[pick(std::size(kSpecial))];
        return 1'735'000'000'000 + static_cast<std::int64_t>(pick(40'000'000)) * 60'000;
    }

    std::vector<Bar> bars(std::size_t n) {
        std::vector<Bar> out;
        std::int64_t t = time_ms();
        for (std::size_t i = 0; i < n; ++i) {
            // Braces evaluate their items from left to right, so the order of the draws is fixed.
            // The volume loses its sign first, and the next line alone decides, one time in four,
            // to make it negative.
            Bar b{t, number(), number(), number(), number(), std::fabs(number())};
            if (pick(4) == 0) b.volume = -b.volume;
            out.push_back(b);
            // Checked before the addition because overflow of a signed integer is undefined and
            // would trip the sanitizers in the test itself. A redrawn time may also lie before the
            // previous bar.
            const bool room = t <= std::numeric_limits<std::int64_t>::max() - 60'000;
            t = pick(10) == 0 || !room ? time_ms() : t + 60'000;
        }
        return out;
    }

    // Needs n of at least 1: with 0 the upper bound n - 1 would wrap to the largest size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    std::mt19937_64 rng_;
};

// False for NaN, as both comparisons fail. A check that accepts NaN has to test for it separately,
// as those for the RSI do below.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Many of the lengths come in neighbouring groups such as 13, 14, 15 or 99, 100, 101, where a
// series just fills a window or just misses it. The 40 rounds over 19 lengths make 760 series.
TEST(IndicatorsFuzz, DegenerateBarsNeverCrash) {
    BarFuzzer fuzz(0x6b657374);
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 13, 14, 15, 19, 20, 27, 28, 49, 50, 51, 99, 100, 101, 420};
    for (int round = 0; round < 40; ++round) {
        for (std::size_t n : lengths) {
            const std::vector<Bar> bars = fuzz.bars(n);
            const std::vector<double> closes = closes_of(bars);
            const std::int64_t now = fuzz.time_ms();

            EXPECT_EQ(ema(closes, 12).size(), n);
            EXPECT_EQ(wilder_rma(closes, 14).size(), n);
            EXPECT_EQ(sma(closes, 20).size(), n);
            EXPECT_EQ(rolling_stdev20(closes, 1).size(), n);
            const StochasticSeries st = stochastic(bars);
            EXPECT_EQ(st.k.size(), n);
            EXPECT_EQ(st.d.size(), n);
            EXPECT_EQ(williams_r_series(bars).size(), n);
            EXPECT_EQ(true_range(bars).size(), n);
            const AdxDmiSeries dmi = adx_dmi(bars);
            EXPECT_EQ(dmi.adx.size(), n);
            EXPECT_EQ(relative_volume(bars).size(), n);
            EXPECT_EQ(time_of_day_rvol(bars, now).size(), n);
            EXPECT_EQ(session_vwap(bars).size(), n);
            EXPECT_LE(drop_current_session_bars(bars, now).size(), n);
            EXPECT_EQ(kalman_smooth(closes).size(), n);
            EXPECT_EQ(obv_series(bars).size(), n);

            // back() on an empty vector is undefined, so an empty series ranks 0 instead.
            EXPECT_TRUE(within(percentile_rank(closes.empty() ? 0 : closes.back(), closes), 0, 100));
            const double entropy = return_entropy(closes);
            EXPECT_TRUE(within(entropy, 0, 1.0 + 1e-12)) << entropy;
            const double es = compute_expected_shortfall(closes, 0.95);
            // Written as "not below 0" so that NaN passes; EXPECT_GE would reject it.
            EXPECT_FALSE(es < 0) << es;
            const double rsi = rsi_wilder(closes, 14);
            EXPECT_TRUE(std::isnan(rsi) || within(rsi, 0, 100)) << rsi;
            const double connors = compute_connors_rsi(closes);
            EXPECT_TRUE(std::isnan(connors) || within(connors, 0, 100)) << connors;
            (void)hurst_exponent(closes);
            (void)efficiency_ratio(closes);
            (void)vwap_zscore(bars);
            const AbsorptionRead read = absorption_check(bars);
            EXPECT_TRUE(read.label == "NONE" || read.label == "ABSORPTION" || read.label == "VACUUM");
            const FlowImbalance flow = compute_flow_imbalance(bars);
            EXPECT_TRUE(within(flow.percentile, 0, 1)) << flow.percentile;
        }
    }
}

// Periods of 59, 60 and 61 surround the 60 closes, and the smallest and largest int would overflow
// in careless period arithmetic. The results are checked for length only, not for their values.
TEST(IndicatorsFuzz, OddPeriodsAreHarmless) {
    BarFuzzer fuzz(7);
    const std::vector<double> closes = closes_of(fuzz.bars(60));
    for (double p : {-3.0, -1.0, 0.0, 0.5, 1.0, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(ema(closes, p).size(), closes.size());
    }
    for (int p : {-5, 0, 1, 59, 60, 61, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        EXPECT_EQ(wilder_rma(closes, p).size(), closes.size());
        EXPECT_EQ(sma(closes, p).size(), closes.size());
        (void)rsi_wilder(closes, p);
    }
    for (int d : {-5, 0, 1, 19, 20, std::numeric_limits<int>::min()}) {
        EXPECT_EQ(rolling_stdev20(closes, d).size(), closes.size());
    }
}

}  // namespace
}  // namespace kestrune
