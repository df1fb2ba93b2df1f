/*
 * Compares the Bollinger fields of a snapshot with a separate calculation and with a stored moving
 * average. The series test feeds growing prefixes of the daily closes, so each bar in turn becomes
 * the latest one. Hand-made series then cover what the fixture does not: flat prices, input that
 * gives no bands, and a close outside them.
 */
#include "signals/indicators/bollinger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "signals/indicator_fixtures.h"
#include "signals/indicators/indicator_primitives.h"

namespace {

// Starting from a fresh snapshot means that fields the block leaves alone show their defaults.
kestrune::IndicatorSnapshot bands_of(const std::vector<double>& closes) {
    kestrune::IndicatorSnapshot snapshot;
    kestrune::bollinger_block(snapshot, closes);
    return snapshot;
}

// Mean and population deviation of the 20 values ending at `end`, two-pass in
// long double.
struct Window {
    long double mean;
    long double deviation;
};

// `end` must be at least 19, or the unsigned subtraction wraps around. Dividing by 20 rather than
// 19 gives the population deviation.
Window window_of(const std::vector<double>& x, std::size_t end) {
    long double sum = 0;
    for (std::size_t i = end - 19; i <= end; ++i) sum += x[i];
    const long double mean = sum / 20;
    long double squares = 0;
    for (std::size_t i = end - 19; i <= end; ++i) squares += (x[i] - mean) * (x[i] - mean);
    return {mean, std::sqrt(squares / 20)};
}

TEST(BollingerBlock, MatchesTheReferenceSeriesBarByBar) {
    const auto bars = kestrune::testing::load_bars("daily_bars.csv");
    const auto reference = kestrune::testing::load_reference("daily_reference.csv");
    const auto& golden_sma20 = reference.at("sma20");
    const auto closes = kestrune::closes_of(bars);
    ASSERT_GT(closes.size(), 100u);

    std::size_t flat_windows = 0;
    // Index 19 is the first with a full window of 20 closes.
    for (std::size_t end = 19; end < closes.size(); ++end) {
        // The prefix ends at `end` inclusive, hence the extra 1, because the block reads its bands
        // at the last close it is given.
        const std::vector<double> prefix(closes.begin(), closes.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        const auto read = bands_of(prefix);
        const auto w = window_of(closes, end);
        const double upper = static_cast<double>(w.mean + 2 * w.deviation);
        const double lower = static_cast<double>(w.mean - 2 * w.deviation);

        EXPECT_NEAR(read.bb_mid, golden_sma20[end], 1e-9) << end;
        EXPECT_NEAR(read.bb_upper, upper, 1e-9) << end;
        EXPECT_NEAR(read.bb_lower, lower, 1e-9) << end;
        // With no deviation the bands coincide and the position formula would divide by zero, so
        // the fixed values 0.5 and 0 are expected instead.
        if (w.deviation == 0) {
            ++flat_windows;
            EXPECT_DOUBLE_EQ(read.bb_percent_b, 0.5) << end;
            EXPECT_DOUBLE_EQ(read.bb_bandwidth, 0) << end;
        } else {
            EXPECT_NEAR(read.bb_percent_b, (closes[end] - lower) / (upper - lower), 1e-9) << end;
            EXPECT_NEAR(read.bb_bandwidth, (upper - lower) / static_cast<double>(w.mean), 1e-12) << end;
        }
    }
    // This records that the fixture never enters the flat branch above, which leaves that case to
    // FlatCloses.
    EXPECT_EQ(flat_windows, 0u) << "the fixture's flat stretch is shorter than a window";
}

TEST(BollingerBlock, FlatCloses) {
    const auto read = bands_of(std::vector<double>(25, 42));
    EXPECT_DOUBLE_EQ(read.bb_mid, 42);
    EXPECT_DOUBLE_EQ(read.bb_upper, 42);
    EXPECT_DOUBLE_EQ(read.bb_lower, 42);
    EXPECT_DOUBLE_EQ(read.bb_percent_b, 0.5);
    EXPECT_DOUBLE_EQ(read.bb_bandwidth, 0);
}

// 19 closes are one short of a window. The 30 zeros do fill one, yet the read is the same as for
// missing data.
TEST(BollingerBlock, ShortOrMissingInputGivesTheDefaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& closes : {std::vector<double>(19, 10), std::vector<double>{}, std::vector<double>(30, nan),
                               std::vector<double>(30, 0.0)}) {
        const auto read = bands_of(closes);
        EXPECT_DOUBLE_EQ(read.bb_mid, 0);
        EXPECT_DOUBLE_EQ(read.bb_upper, 0);
        EXPECT_DOUBLE_EQ(read.bb_lower, 0);
        EXPECT_DOUBLE_EQ(read.bb_percent_b, 0.5);
        EXPECT_DOUBLE_EQ(read.bb_bandwidth, 0);
    }
}

// The mean is (19 * 100 + 120) / 20 = 101 and the variance (19 + 361) / 20 = 19, so sigma is about
// 4.36 and the upper band about 109.72. The close of 120 gives a position of about 1.59, which
// shows that the value is not capped at 1.
TEST(BollingerBlock, LastCloseAtTheUpperBandReadsOne) {
    std::vector<double> closes(19, 100);
    closes.push_back(120);
    const auto read = bands_of(closes);
    const double sigma = std::sqrt((19 * 1.0 * 1.0 + 19.0 * 19.0) / 20);  // mean 101
    EXPECT_DOUBLE_EQ(read.bb_mid, 101);
    EXPECT_NEAR(read.bb_upper, 101 + 2 * sigma, 1e-12);
    EXPECT_NEAR(read.bb_percent_b, (120 - (101 - 2 * sigma)) / (4 * sigma), 1e-12);
    EXPECT_GT(read.bb_percent_b, 1);
}

}  // namespace
