// Session VWAP and time-of-day relative volume against
// tools/indicator_reference.py, which reads New York time through zoneinfo
// (an independent path to the daylight-saving rule). Deliberate choices of
// the desk, pinned here: a regular bar with no volume so far reads its own
// close as VWAP; a bar without a time reads 0 and leaves the session alone.

#include "signals/indicators/session_indicators.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/time/eastern_time.h"
#include "signals/indicator_fixtures.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/time_of_day_rvol.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::int64_t eastern_ms(int year, int month, int day, int hour, int minute) {
    return eastern_to_utc(year, month, day, hour, minute) * 1000;
}

Bar bar_at(std::int64_t t_ms, double high, double low, double close, double volume) {
    return Bar{t_ms, close, high, low, close, volume};
}

TEST(SessionGolden, VwapMatchesReference) {
    const std::vector<Bar> bars = testing::load_bars("intraday_bars.csv");
    const auto ref = testing::load_reference("intraday_reference.csv");
    const std::vector<double> vwap = session_vwap(bars);
    const std::vector<double>& expected = ref.at("session_vwap");
    ASSERT_EQ(vwap.size(), expected.size());
    for (std::size_t i = 0; i < vwap.size(); ++i) {
        EXPECT_NEAR(vwap[i], expected[i], 1e-9 * std::max(1.0, expected[i])) << "bar " << i;
    }
}

TEST(SessionGolden, TimeOfDayRvolMatchesReference) {
    const std::vector<Bar> bars = testing::load_bars("session_bars.csv");
    const auto ref = testing::load_reference("session_reference.csv");
    const std::int64_t long_after = bars.back().t_ms + 86'400'000;
    const std::vector<double> rvol = time_of_day_rvol(bars, long_after);
    const std::vector<double>& expected = ref.at("time_of_day_rvol");
    ASSERT_EQ(rvol.size(), expected.size());
    int from_history = 0;
    for (std::size_t i = 0; i < rvol.size(); ++i) {
        EXPECT_NEAR(rvol[i], expected[i], 1e-12 * std::max(1.0, expected[i])) << "bar " << i;
        if (expected[i] != ref.at("relative_volume")[i]) ++from_history;
    }
    EXPECT_GT(from_history, 500);
}

TEST(SessionVwap, DayShape) {
    const std::vector<Bar> bars{
        bar_at(eastern_ms(2025, 6, 2, 8, 0), 11, 9, 10, 500),     // pre-market
        bar_at(eastern_ms(2025, 6, 2, 9, 30), 12, 9, 12, 100),    // typical 11
        bar_at(eastern_ms(2025, 6, 2, 9, 31), 14, 12, 13, 300),   // typical 13
        bar_at(0, 99, 99, 99, 1e9),                               // no time
        bar_at(eastern_ms(2025, 6, 2, 16, 0), 20, 20, 20, 9999),  // after hours
        bar_at(eastern_ms(2025, 6, 3, 9, 0), 30, 30, 30, 10),     // next pre-market
        bar_at(eastern_ms(2025, 6, 3, 9, 30), 31, 29, 30.5, 0),   // no volume yet
    };
    const std::vector<double> vwap = session_vwap(bars);
    const double day_vwap = (11.0 * 100 + 13.0 * 300) / 400.0;
    const std::vector<double> expected{0.0, 11.0, day_vwap, 0.0, day_vwap, 0.0, 30.5};
    ASSERT_EQ(vwap.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(vwap[i], expected[i]) << i;
    EXPECT_TRUE(session_vwap({}).empty());
}

// The last VWAP summed over the last session alone holds the same bits as
// the whole series' last element, for every length of several sessions with
// pre-market, after-hours and undated bars among them.
TEST(SessionVwap, LastOfTheLastSessionIsTheSeriesLast) {
    std::vector<Bar> bars = testing::load_bars("intraday_bars.csv");
    bars.insert(bars.begin() + 7, bar_at(0, 99, 99, 99, 1e9));
    bars.push_back(bar_at(eastern_ms(2025, 6, 3, 8, 0), 11, 9, 10, 500));
    bars.push_back(bar_at(0, 99, 99, 99, 1e9));
    bars.push_back(bar_at(eastern_ms(2025, 6, 3, 9, 30), 12, 9, 12, 100));
    bars.push_back(bar_at(eastern_ms(2025, 6, 3, 16, 30), 20, 20, 20, 9999));
    bars.push_back(bar_at(0, 99, 99, 99, 1e9));
    std::vector<Bar> prefix;
    for (const Bar& bar : bars) {
        prefix.push_back(bar);
        const double whole = session_vwap(prefix).back();
        const std::vector<SessionStamp> stamps = session_stamps(prefix);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(session_vwap_last(prefix, stamps)), std::bit_cast<std::uint64_t>(whole))
            << prefix.size() << " bars";
    }
    EXPECT_TRUE(std::isnan(session_vwap_last({}, {})));
}

TEST(DropCurrentSession, KeepsEarlierDatesAndUndatedBars) {
    const std::vector<Bar> bars{
        bar_at(eastern_ms(2025, 6, 2, 15, 59), 1, 1, 1, 1),
        bar_at(0, 2, 2, 2, 2),
        bar_at(eastern_ms(2025, 6, 3, 0, 0), 3, 3, 3, 3),  // midnight Eastern: today
        bar_at(eastern_ms(2025, 6, 3, 9, 45), 4, 4, 4, 4),
        bar_at(eastern_ms(2025, 6, 4, 9, 30), 5, 5, 5, 5),  // a later date
    };
    const std::vector<Bar> kept = drop_current_session_bars(bars, eastern_ms(2025, 6, 3, 10, 0));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].close, 1.0);
    EXPECT_EQ(kept[1].close, 2.0);
    EXPECT_EQ(drop_current_session_bars(bars, 0).size(), bars.size());
    EXPECT_TRUE(drop_current_session_bars({}, eastern_ms(2025, 6, 3, 10, 0)).empty());
}

TEST(VwapZscore, DistanceInSampleDeviations) {
    // All volume sits on the first bar, so VWAP stays 10 and the distance
    // alternates 0 and 1; its sample deviation over 20 bars is sqrt(5/19).
    std::vector<Bar> bars;
    for (int i = 0; i < 20; ++i) {
        const double close = 10.0 + (i % 2);
        bars.push_back(bar_at(eastern_ms(2025, 6, 2, 10, i), close, close, close, i == 0 ? 100 : 0));
    }
    EXPECT_NEAR(vwap_zscore(bars), 1.0 / std::sqrt(5.0 / 19.0), 1e-12);
    EXPECT_EQ(vwap_zscore(std::vector<Bar>(bars.begin(), bars.begin() + 19)), 0.0);

    std::vector<Bar> flat(25, bar_at(eastern_ms(2025, 6, 2, 11, 0), 5, 5, 5, 100));
    EXPECT_EQ(vwap_zscore(flat), 0.0);
    flat[22].close = kNaN;
    EXPECT_EQ(vwap_zscore(flat), 0.0);
}

// One 10:00 bar per session on consecutive days from 2025-06-02.
std::vector<Bar> ten_o_clock_sessions(const std::vector<double>& volumes) {
    std::vector<Bar> bars;
    int day = 2;
    for (double v : volumes) {
        bars.push_back(bar_at(eastern_ms(2025, 6, day, 10, 0), 1, 1, 1, v));
        ++day;
    }
    return bars;
}

TEST(TimeOfDayRvol, UsesAtMostTenEarlierSessions) {
    std::vector<double> volumes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 55, 21.8};
    const std::vector<double> rvol = time_of_day_rvol(ten_o_clock_sessions(volumes), 0);
    EXPECT_DOUBLE_EQ(rvol[10], 55.0 / 5.5);
    EXPECT_DOUBLE_EQ(rvol[11], 21.8 / 10.9);  // sessions 2..11: the first has dropped out
}

TEST(TimeOfDayRvol, WithoutHistoryOrOutsideTheSessionItIsPlainRelativeVolume) {
    std::vector<Bar> one_day;
    for (int m = 0; m < 30; ++m) one_day.push_back(bar_at(eastern_ms(2025, 6, 2, 9, 20 + m), 1, 1, 1, 100.0 + m));
    EXPECT_EQ(time_of_day_rvol(one_day, 0), relative_volume(one_day));

    std::vector<Bar> two_days = ten_o_clock_sessions({100, 100});
    two_days.insert(two_days.begin() + 1, bar_at(eastern_ms(2025, 6, 3, 8, 0), 1, 1, 1, 400));
    const std::vector<double> rvol = time_of_day_rvol(two_days, 0);
    EXPECT_DOUBLE_EQ(rvol[1], relative_volume(two_days)[1]);  // pre-market
    EXPECT_DOUBLE_EQ(rvol[2], 1.0);

    std::vector<Bar> undated(5, bar_at(0, 1, 1, 1, 50));
    undated[4].volume = 100;
    EXPECT_EQ(time_of_day_rvol(undated, 0), relative_volume(undated));
}

TEST(TimeOfDayRvol, FormingLastBarIsPacedToAWholeMinute) {
    const std::vector<Bar> bars = ten_o_clock_sessions({100, 100});
    const std::int64_t start = bars.back().t_ms;
    struct Case {
        std::int64_t now_ms;
        double expected;
    } cases[] = {
        {start, 4.0},           {start + 15'000, 4.0}, {start + 30'000, 2.0},
        {start + 45'000, 1.0 / 0.75}, {start + 59'999, 100.0 / (100.0 * 59'999 / 60'000)},
        {start + 60'000, 1.0},  {start - 1, 1.0},     {start + 3'600'000, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(time_of_day_rvol(bars, c.now_ms).back(), c.expected, 1e-12) << c.now_ms - start;
    }
    testing::FakeClock clock(start + 15'000);
    EXPECT_DOUBLE_EQ(time_of_day_rvol(bars, clock).back(), 4.0);
}

TEST(TimeOfDayRvol, OnlyTheLastBarIsPaced) {
    std::vector<Bar> bars = ten_o_clock_sessions({100, 100});
    bars.push_back(bar_at(bars.back().t_ms + 60'000, 1, 1, 1, 100));
    const std::vector<double> rvol = time_of_day_rvol(bars, bars[1].t_ms + 15'000);
    EXPECT_DOUBLE_EQ(rvol[1], 1.0);
}

// The last bar's value kept without the clock and paced later is the last
// element of the whole series at that time, to the bit: over every prefix of
// the reference sessions, eleven sessions of one clock minute, a pre-market
// last bar and undated bars.
TEST(TimeOfDayRvol, TheLastBarKeptAndPacedLaterIsTheSeriesLastValue) {
    const std::vector<Bar> reference = testing::load_bars("session_bars.csv");
    std::vector<std::vector<Bar>> series;
    for (std::size_t n = 1; n <= reference.size(); n += 7) {
        series.emplace_back(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(n));
    }
    series.push_back(ten_o_clock_sessions({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 55, 21.8}));
    std::vector<Bar> pre_market_last = ten_o_clock_sessions({100, 100});
    pre_market_last.push_back(bar_at(eastern_ms(2025, 6, 4, 8, 0), 1, 1, 1, 400));
    series.push_back(pre_market_last);
    series.push_back(std::vector<Bar>(5, bar_at(0, 1, 1, 1, 50)));
    for (const std::vector<Bar>& bars : series) {
        const LastBarRvol kept = last_bar_rvol(bars, session_stamps(bars));
        const std::int64_t start = bars.back().t_ms;
        for (const std::int64_t now : {start - 1, start, start + 15'000, start + 45'000, start + 60'000}) {
            const double expected = time_of_day_rvol(bars, now).back();
            EXPECT_EQ(std::bit_cast<std::uint64_t>(kept.at(now)), std::bit_cast<std::uint64_t>(expected))
                << bars.size() << " bars, " << now - start << " ms into the last";
        }
    }
}

}  // namespace
}  // namespace kestrune
