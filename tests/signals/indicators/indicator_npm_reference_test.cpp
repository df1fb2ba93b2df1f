// Our indicators against the `technicalindicators` npm package, version
// 3.1.0: an implementation none of us wrote. tools/indicator-goldens/ runs it
// over the bar files in tests/fixtures/indicators/ and keeps its results in
// tests/fixtures/indicators/npm/ (daily.csv, intraday.csv, session.csv and
// flat.csv, a series that never moves). "nan" there means the package gave
// no value.
//
// Deliberate differences from the package, each pinned or bounded below:
// 1. ema is the bias-corrected average, defined from bar 0; the package seeds
//    with the SMA of the first p closes and starts at bar p - 1. Both are
//    weighted averages of the closes that differ only in the weight given to
//    the first bars, so the gap is bounded by that weight times the range of
//    the closes, and vanishes as it decays.
// 2. true_range of bar 0 is its high - low; the package has no value there.
//    ATR (wilder_rma of true_range, 14) is therefore seeded on bar 13 with
//    bar 0's range instead of on bar 14; from bar 14 on both follow the same
//    Wilder recursion, so the gap shrinks by exactly 13/14 per bar.
// 3. +DI and -DI divide by that ATR (the package divides Wilder sums, which
//    is the same ratio), so they differ only through the ATR seed: DI x ATR
//    agrees from the first bar the package reports (27). DX and so ADX do
//    not depend on the ATR scale and agree from bar 27.
// 4. A flat 14-bar range (daily bars 113..116, and flat.csv) reads %K 50 and
//    %R -50; the package reads %K 0 and %R NaN. %D averages the pinned 50s.
// 5. rsi_wilder of a series with no gains and no losses reads 50; the package
//    reads 100 whenever the average loss is 0. The package also rounds RSI to
//    two decimals, so it is compared within 0.005, and exactly against the
//    RSI formed from its own unrounded average gain and loss.
// 6. obv_series has 0 at bar 0; the package starts at bar 1.
// 7. session_vwap: the package is fed one regular session (09:30-15:59
//    Eastern, dated by Node's ICU time zones) at a time. A regular bar before
//    any volume of its session reads its own close (the package divides 0 by
//    0, intraday bar 235). Bars outside the session, which the package never
//    sees, carry the day's VWAP so far, or 0 before its first regular bar;
//    a bar without a time reads 0.
// 8. bollinger_block gives %b 0.5 for bands of no width (the package divides
//    0 by 0) and the defaults 0, 0, 0, 0.5, 0 under 20 closes (the package
//    gives nothing). The package has no band width; ours is checked against
//    its bands.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "signals/indicator_fixtures.h"
#include "signals/indicators/bollinger.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/rsi_indicators.h"
#include "signals/indicators/session_indicators.h"
#include "signals/indicators/volume_indicators.h"

namespace kestrune {
namespace {

using Columns = std::map<std::string, std::vector<double>>;

IndicatorSnapshot bands_of(const std::vector<double>& closes) {
    IndicatorSnapshot snapshot;
    bollinger_block(snapshot, closes);
    return snapshot;
}

// The package keeps running sums where we sum each window afresh, so
// bar-for-bar agreement is to rounding, not to the bit.
constexpr double kRounding = 1e-9;

double tolerance(double expected, double rel = kRounding) { return rel * std::max(1.0, std::fabs(expected)); }

template <typename T>
std::vector<T> prefix(const std::vector<T>& v, std::size_t end) {
    return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(end) + 1);
}

class NpmDaily : public ::testing::Test {
protected:
    void SetUp() override {
        bars = testing::load_bars("daily_bars.csv");
        ref = testing::load_reference("npm/daily.csv");
        ASSERT_EQ(bars.size(), 420u);
        ASSERT_EQ(ref.at("t_ms").size(), bars.size());
        for (std::size_t i = 0; i < bars.size(); ++i) {
            ASSERT_EQ(static_cast<std::int64_t>(ref.at("t_ms")[i]), bars[i].t_ms) << "golden row " << i;
        }
        closes = closes_of(bars);
    }

    const std::vector<double>& col(const std::string& name) const { return ref.at(name); }

    std::vector<Bar> bars;
    std::vector<double> closes;
    Columns ref;
};

TEST_F(NpmDaily, SimpleAverageMatchesBarForBar) {
    for (const auto& [period, column] : {std::pair{20, "sma20"}, std::pair{50, "sma50"}, std::pair{200, "sma200"}}) {
        const std::vector<double> ours = sma(closes, period);
        const std::vector<double>& theirs = col(column);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (i + 1 < static_cast<std::size_t>(period)) {
                EXPECT_TRUE(std::isnan(ours[i]) && std::isnan(theirs[i])) << column << " at bar " << i;
            } else {
                EXPECT_NEAR(ours[i], theirs[i], tolerance(theirs[i])) << column << " at bar " << i;
            }
        }
    }
}

TEST_F(NpmDaily, ExponentialAverageMeetsTheSeededOneAsTheSeedDecays) {
    for (const auto& [period, column] : {std::pair{9, "ema9"}, std::pair{12, "ema12"}, std::pair{26, "ema26"}}) {
        const std::vector<double> ours = ema(closes, period);
        const std::vector<double>& theirs = col(column);
        const double decay = 1.0 - 2.0 / (period + 1.0);
        const std::size_t seed = static_cast<std::size_t>(period) - 1;
        double low = closes[0];
        double high = closes[0];
        for (std::size_t i = 0; i < bars.size(); ++i) {
            low = std::min(low, closes[i]);
            high = std::max(high, closes[i]);
            ASSERT_TRUE(std::isfinite(ours[i])) << column << " is defined from bar 0, bar " << i;
            if (i < seed) {
                EXPECT_TRUE(std::isnan(theirs[i])) << column << " at bar " << i;
                continue;
            }
            // Weight the two averages place differently: the SMA seed's share
            // d^(i-p+1), and our normalisation's d^(i+1) / (1 - d^(i+1)).
            const double seed_weight = std::pow(decay, static_cast<double>(i - seed));
            const double norm_weight = std::pow(decay, static_cast<double>(i + 1));
            const double bound = (seed_weight + norm_weight / (1.0 - norm_weight)) * (high - low);
            EXPECT_LE(std::fabs(ours[i] - theirs[i]), bound + tolerance(theirs[i]))
                << column << " at bar " << i << ": ours " << ours[i] << ", package " << theirs[i];
        }
        EXPECT_NEAR(ours.back(), theirs.back(), tolerance(theirs.back())) << column << " after 420 bars";
    }
}

TEST_F(NpmDaily, RsiMatchesWithItsOwnSeedingAndTheRoundingAccountedFor) {
    for (const auto& [period, rounded, exact] :
         {std::tuple{14, "rsi14", "rsi14_exact"}, std::tuple{3, "rsi3", "rsi3_exact"}}) {
        int compared = 0;
        for (std::size_t i = 0; i < closes.size(); ++i) {
            const double ours = rsi_wilder(prefix(closes, i), period);
            if (i < static_cast<std::size_t>(period)) {
                EXPECT_TRUE(std::isnan(ours) && std::isnan(col(rounded)[i])) << rounded << " at bar " << i;
                continue;
            }
            EXPECT_NEAR(ours, col(exact)[i], 1e-9) << exact << " at bar " << i;
            EXPECT_NEAR(ours, col(rounded)[i], 0.005 + 1e-9) << rounded << " at bar " << i;
            ++compared;
        }
        EXPECT_EQ(compared, static_cast<int>(closes.size()) - period) << rounded;
    }
}

TEST_F(NpmDaily, StochasticAndWilliamsMatchExceptOnFlatRanges) {
    const StochasticSeries ours = stochastic(bars);
    const std::vector<double> wr = williams_r_series(bars);
    // The package's %K with our reading of a flat range put in its place.
    std::vector<double> k_pinned = col("stoch_k");
    std::vector<std::size_t> flat;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        if (i < 13) {
            EXPECT_TRUE(std::isnan(ours.k[i]) && std::isnan(col("stoch_k")[i])) << "%K at bar " << i;
            EXPECT_TRUE(std::isnan(wr[i]) && std::isnan(col("williams_r")[i])) << "%R at bar " << i;
            continue;
        }
        if (std::isnan(col("williams_r")[i])) {
            flat.push_back(i);
            EXPECT_EQ(col("stoch_k")[i], 0.0) << "package %K on a flat range, bar " << i;
            EXPECT_EQ(ours.k[i], 50.0) << "bar " << i;
            EXPECT_EQ(wr[i], -50.0) << "bar " << i;
            k_pinned[i] = 50.0;
            continue;
        }
        EXPECT_NEAR(ours.k[i], col("stoch_k")[i], tolerance(col("stoch_k")[i])) << "%K at bar " << i;
        EXPECT_NEAR(wr[i], col("williams_r")[i], tolerance(col("williams_r")[i])) << "%R at bar " << i;
    }
    EXPECT_EQ(flat, (std::vector<std::size_t>{113, 114, 115, 116}));

    for (std::size_t i = 0; i < bars.size(); ++i) {
        if (i < 15) {
            EXPECT_TRUE(std::isnan(ours.d[i]) && std::isnan(col("stoch_d")[i])) << "%D at bar " << i;
            continue;
        }
        const bool holds_flat = std::any_of(flat.begin(), flat.end(), [i](std::size_t f) { return f + 2 >= i && f <= i; });
        const double expected = holds_flat ? (k_pinned[i] + k_pinned[i - 1] + k_pinned[i - 2]) / 3.0 : col("stoch_d")[i];
        EXPECT_NEAR(ours.d[i], expected, tolerance(expected)) << "%D at bar " << i;
    }
}

TEST_F(NpmDaily, TrueRangeAndAtrDifferOnlyByTheFirstBar) {
    const std::vector<double> tr = true_range(bars);
    EXPECT_TRUE(std::isnan(col("true_range")[0]));
    EXPECT_EQ(tr[0], bars[0].high - bars[0].low);
    for (std::size_t i = 1; i < bars.size(); ++i) {
        EXPECT_NEAR(tr[i], col("true_range")[i], 1e-12) << "true range at bar " << i;
    }

    const std::vector<double> atr = wilder_rma(tr, 14);
    const std::vector<double>& theirs = col("atr14");
    EXPECT_TRUE(std::isfinite(atr[13]) && std::isnan(theirs[13]));
    const double gap14 = atr[14] - theirs[14];
    EXPECT_NE(gap14, 0.0) << "the fixture's bar 0 range should move the seed";
    for (std::size_t i = 14; i < bars.size(); ++i) {
        const double expected_gap = gap14 * std::pow(13.0 / 14.0, static_cast<double>(i - 14));
        EXPECT_NEAR(atr[i] - theirs[i], expected_gap, 1e-9) << "ATR at bar " << i;
    }
    EXPECT_NEAR(atr.back(), theirs.back(), tolerance(theirs.back())) << "ATR after 420 bars";
}

TEST_F(NpmDaily, DirectionalIndexMatchesOnceTheAtrSeedIsAccountedFor) {
    const AdxDmiSeries ours = adx_dmi(bars);
    const std::vector<double> atr = wilder_rma(true_range(bars), 14);
    for (std::size_t i = 0; i < 27; ++i) {
        EXPECT_TRUE(std::isnan(ours.adx[i]) && std::isnan(col("adx")[i])) << "ADX at bar " << i;
    }
    for (std::size_t i = 27; i < bars.size(); ++i) {
        // Both are 100 x smoothed DM over an ATR; only the ATR seed differs.
        const double plus = col("plus_di")[i] * col("atr14")[i];
        const double minus = col("minus_di")[i] * col("atr14")[i];
        EXPECT_NEAR(ours.plus_di[i] * atr[i], plus, tolerance(plus)) << "+DI x ATR at bar " << i;
        EXPECT_NEAR(ours.minus_di[i] * atr[i], minus, tolerance(minus)) << "-DI x ATR at bar " << i;
        EXPECT_NEAR(ours.adx[i], col("adx")[i], tolerance(col("adx")[i])) << "ADX at bar " << i;
    }
    // By bar 300 the seed's weight (13/14)^286 is below 1e-9.
    for (std::size_t i = 300; i < bars.size(); ++i) {
        EXPECT_NEAR(ours.plus_di[i], col("plus_di")[i], tolerance(col("plus_di")[i])) << "+DI at bar " << i;
        EXPECT_NEAR(ours.minus_di[i], col("minus_di")[i], tolerance(col("minus_di")[i])) << "-DI at bar " << i;
    }
}

TEST_F(NpmDaily, BollingerBandsMatchFromTheTwentiethClose) {
    const std::vector<double>& mid = col("bb_mid");
    const std::vector<double>& upper = col("bb_upper");
    const std::vector<double>& lower = col("bb_lower");
    const std::vector<double>& pct_b = col("bb_pct_b");
    for (std::size_t i = 0; i < closes.size(); ++i) {
        const IndicatorSnapshot read = bands_of(prefix(closes, i));
        if (i < 19) {
            EXPECT_TRUE(std::isnan(mid[i])) << "bar " << i;
            EXPECT_EQ(read.bb_mid, 0.0);
            EXPECT_EQ(read.bb_upper, 0.0);
            EXPECT_EQ(read.bb_lower, 0.0);
            EXPECT_EQ(read.bb_percent_b, 0.5);
            EXPECT_EQ(read.bb_bandwidth, 0.0);
            continue;
        }
        EXPECT_NEAR(read.bb_mid, mid[i], tolerance(mid[i])) << "mid at bar " << i;
        EXPECT_NEAR(read.bb_upper, upper[i], tolerance(upper[i])) << "upper at bar " << i;
        EXPECT_NEAR(read.bb_lower, lower[i], tolerance(lower[i])) << "lower at bar " << i;
        EXPECT_NEAR(read.bb_percent_b, pct_b[i], 1e-9) << "%b at bar " << i;
        const double width = (upper[i] - lower[i]) / mid[i];
        EXPECT_NEAR(read.bb_bandwidth, width, 1e-9) << "width at bar " << i;
    }
}

TEST_F(NpmDaily, ObvMatchesFromTheSecondBar) {
    const std::vector<double> ours = obv_series(bars);
    EXPECT_EQ(ours[0], 0.0);
    EXPECT_TRUE(std::isnan(col("obv")[0]));
    for (std::size_t i = 1; i < bars.size(); ++i) EXPECT_EQ(ours[i], col("obv")[i]) << "OBV at bar " << i;
}

// A series that never moves: where the package and the desk read a zero
// range differently, each side's value is on record.
TEST(NpmFlatSeries, ZeroRangesReadTheMiddle) {
    const std::vector<Bar> bars = testing::load_bars("npm/flat.csv");
    const Columns ref = testing::load_reference("npm/flat.csv");
    ASSERT_EQ(bars.size(), 30u);
    const std::vector<double> closes = closes_of(bars);
    const StochasticSeries st = stochastic(bars);
    const std::vector<double> wr = williams_r_series(bars);
    for (std::size_t i = 13; i < bars.size(); ++i) {
        EXPECT_EQ(ref.at("stoch_k")[i], 0.0) << i;
        EXPECT_TRUE(std::isnan(ref.at("williams_r")[i])) << i;
        EXPECT_EQ(st.k[i], 50.0) << i;
        EXPECT_EQ(wr[i], -50.0) << i;
        if (i >= 15) {
            EXPECT_EQ(ref.at("stoch_d")[i], 0.0) << i;
            EXPECT_EQ(st.d[i], 50.0) << i;
        }
    }
    for (std::size_t i = 14; i < bars.size(); ++i) {
        EXPECT_EQ(ref.at("rsi14")[i], 100.0) << i;
        EXPECT_EQ(rsi_wilder(prefix(closes, i), 14), 50.0) << i;
    }
    for (std::size_t i = 19; i < bars.size(); ++i) {
        const IndicatorSnapshot read = bands_of(prefix(closes, i));
        EXPECT_EQ(read.bb_mid, ref.at("bb_mid")[i]) << i;
        EXPECT_EQ(read.bb_upper, ref.at("bb_upper")[i]) << i;
        EXPECT_EQ(read.bb_lower, ref.at("bb_lower")[i]) << i;
        EXPECT_TRUE(std::isnan(ref.at("bb_pct_b")[i])) << i;
        EXPECT_EQ(read.bb_percent_b, 0.5) << i;
        EXPECT_EQ(read.bb_bandwidth, 0.0) << i;
    }
}

struct SessionCase {
    const char* bars;
    const char* golden;
    int no_volume_yet;  // regular bars before any volume of their session
    bool after_hours;   // whether the fixture has bars after the close
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.bars; }

class NpmSessions : public ::testing::TestWithParam<SessionCase> {};

TEST_P(NpmSessions, VwapMatchesOneSessionAtATime) {
    const std::vector<Bar> bars = testing::load_bars(GetParam().bars);
    const Columns ref = testing::load_reference(GetParam().golden);
    const std::vector<double>& date_key = ref.at("date_key");
    const std::vector<double>& regular = ref.at("regular");
    const std::vector<double>& theirs = ref.at("vwap");
    ASSERT_EQ(theirs.size(), bars.size());
    const std::vector<double> ours = session_vwap(bars);

    std::map<double, double> day_so_far;  // date key -> the package's last regular value
    int regular_bars = 0;
    int no_volume_yet = 0;
    int premarket = 0;
    int carried = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        ASSERT_EQ(static_cast<std::int64_t>(ref.at("t_ms")[i]), bars[i].t_ms) << "golden row " << i;
        if (date_key[i] == 0) {
            EXPECT_EQ(ours[i], 0.0) << "undated bar " << i;
        } else if (regular[i] == 1) {
            ++regular_bars;
            day_so_far[date_key[i]] = theirs[i];
            if (std::isnan(theirs[i])) {
                ++no_volume_yet;
                EXPECT_EQ(bars[i].volume, 0.0) << "bar " << i;
                EXPECT_EQ(ours[i], bars[i].close) << "regular bar with no volume yet, bar " << i;
            } else {
                EXPECT_NEAR(ours[i], theirs[i], tolerance(theirs[i], 1e-12)) << "VWAP at bar " << i;
            }
        } else {
            const auto day = day_so_far.find(date_key[i]);
            const bool has_vwap = day != day_so_far.end() && !std::isnan(day->second);
            EXPECT_EQ(ours[i], has_vwap ? day->second : 0.0) << "bar " << i << " outside the session";
            ++(has_vwap ? carried : premarket);
        }
    }
    EXPECT_GT(regular_bars, 300);
    EXPECT_GT(premarket, 0);
    EXPECT_EQ(carried > 0, GetParam().after_hours);
    EXPECT_EQ(no_volume_yet, GetParam().no_volume_yet);
}

TEST_P(NpmSessions, ObvMatchesFromTheSecondBar) {
    const std::vector<Bar> bars = testing::load_bars(GetParam().bars);
    const std::vector<double> theirs = testing::load_reference(GetParam().golden).at("obv");
    const std::vector<double> ours = obv_series(bars);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours[0], 0.0);
    for (std::size_t i = 1; i < bars.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "OBV at bar " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NpmSessions,
                         ::testing::Values(SessionCase{"intraday_bars.csv", "npm/intraday.csv", 1, true},
                                           SessionCase{"session_bars.csv", "npm/session.csv", 0, false}),
                         [](const auto& info) { return std::string(info.index == 0 ? "Intraday" : "Sessions"); });

}  // namespace
}  // namespace kestrune
