/*
 * Checks the resamplers that merge price bars into longer ones: by count, by week, by fixed UTC
 * bucket, by Eastern session minute and by hour. A merged bar takes the first open, the highest
 * high, the lowest low, the last close and the summed volume. The resamplers differ in the stamp
 * they give, in whether a partial last bucket is kept and in which bars they skip, and most tests
 * pin one of these differences. The helpers derive each bar from its close and give it a constant
 * default volume, so the expected figures can be worked out by hand and the volume shows how many
 * bars were merged.
 */
#include "signals/bars/bar_resampling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using kestrune::Bar;

// Epoch ms of a UTC wall time, from the standard calendar. Eastern times in
// these tests are written as UTC: EST is UTC-5, EDT (from 2026-03-08) UTC-4.
std::int64_t utc_ms(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
    namespace ch = std::chrono;
    // The calendar type gives whole days since the epoch, and the time of day is added as minutes:
    // 13:30 is 810 minutes, or 48,600,000 ms. The 60LL keeps that product in 64 bits.
    const ch::sys_days date{ch::year{y} / ch::month{m} / ch::day{d}};
    return ch::duration_cast<ch::milliseconds>(date.time_since_epoch()).count() + (h * 60LL + mi) * 60'000;
}

// A daily bar stamped at 12:00 UTC (morning in New York) of its date.
Bar daily(int y, unsigned m, unsigned d, double close = 100) {
    // Open, high and low all differ from the close, so a mixed-up field shows: a close of 100
    // gives 99, 102 and 98. Each daily bar adds 1000 to a merged volume.
    return Bar{utc_ms(y, m, d, 12), close - 1, close + 2, close - 2, close, 1000};
}

// Open equals close and the range is 1 either side. With the default volume of 10, a merged volume
// of 50 means five members.
Bar at(std::int64_t t_ms, double close = 100, double volume = 10) {
    return Bar{t_ms, close, close + 1, close - 1, close, volume};
}

// One-minute bars from `start`, closing 100, 101, 102 ...
std::vector<Bar> minute_bars(std::int64_t start, int count, double first_close = 100) {
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) bars.push_back(at(start + i * 60'000LL, first_close + i));
    return bars;
}

// The stamp is left out on purpose of this comparison, as each resampler has its own rule for it
// and the tests check it separately.
void expect_ohlcv(const Bar& got, double open, double high, double low, double close, double volume) {
    EXPECT_DOUBLE_EQ(got.open, open);
    EXPECT_DOUBLE_EQ(got.high, high);
    EXPECT_DOUBLE_EQ(got.low, low);
    EXPECT_DOUBLE_EQ(got.close, close);
    EXPECT_DOUBLE_EQ(got.volume, volume);
}

// --- by count ---------------------------------------------------------------------

TEST(ResampleByCount, TenBarsByFourGiveTwoStampedWithTheirLastMember) {
    // Stamps run from 1000 to 1009, so a result's stamp names the member it came from: 1003 is the
    // fourth bar. Bars 8 and 9 do not fill a third bucket and are dropped.
    std::vector<Bar> bars;
    for (int i = 0; i < 10; ++i) bars.push_back(Bar{1000 + i, 10.0 + i, 12.0 + i, 9.0 + i, 11.0 + i, 1.0 + i});
    // Bars 5 and 6 lie inside the second bucket, whose close comes from bar 7 (11 + 7 = 18), so
    // the zeros leave no trace in the result. Skipping them instead would shift the grouping and
    // lose their volume of 6 + 7.
    bars[5].close = 0;  // a zero close is merged like any other
    bars[6].close = 0;
    const auto out = kestrune::resample_bars_by_count(bars, 4);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].t_ms, 1003);
    expect_ohlcv(out[0], 10, 15, 9, 14, 1 + 2 + 3 + 4);
    EXPECT_EQ(out[1].t_ms, 1007);
    expect_ohlcv(out[1], 14, 19, 13, 18, 5 + 6 + 7 + 8);
}

TEST(ResampleByCount, CountsBelowOneAndShortInputGiveNothing) {
    const std::vector<Bar> bars(5, at(1));
    // A count of zero or less must be caught before it is used to divide or step through the bars.
    EXPECT_TRUE(kestrune::resample_bars_by_count(bars, 0).empty());
    EXPECT_TRUE(kestrune::resample_bars_by_count(bars, -3).empty());
    EXPECT_TRUE(kestrune::resample_bars_by_count(bars, 6).empty());
    EXPECT_TRUE(kestrune::resample_bars_by_count({}, 4).empty());
    EXPECT_EQ(kestrune::resample_bars_by_count(bars, 1).size(), 5u);
    // The largest int is a count no input here can fill, and computing with it must not overflow.
    EXPECT_TRUE(kestrune::resample_bars_by_count(bars, std::numeric_limits<int>::max()).empty());
}

TEST(ResampleByCount, MissingHighsAndLowsGiveWayToTheOthers) {
    // NaN stands for a missing high or low. A plain comparison with NaN is false, so a leading NaN
    // would stay in place as the extreme if it were not replaced.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Missing extremes both first in the bucket and after a real one.
    const std::vector<Bar> bars{Bar{1, 1, nan, nan, 1, 1}, Bar{2, 1, 5, 2, 1, 1}, Bar{3, 1, nan, nan, 1, 1}};
    const auto out = kestrune::resample_bars_by_count(bars, 3);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].high, 5);
    EXPECT_EQ(out[0].low, 2);
}

// --- weekly -----------------------------------------------------------------------

struct WeekCase {
    const char* what;
    std::int64_t t_ms;
    bool complete;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const WeekCase& c, std::ostream* os) { *os << c.what; }

class WeekComplete : public ::testing::TestWithParam<WeekCase> {};

// The answer depends on the trading calendar and not on the weekday alone: a Thursday completes
// its week when the Friday is a holiday.
TEST_P(WeekComplete, OnlyTradingDaysStillToComeKeepTheWeekOpen) {
    EXPECT_EQ(kestrune::week_complete(GetParam().t_ms), GetParam().complete) << GetParam().what;
}

// Good Friday falls on 2026-04-03 and Christmas on Friday 2026-12-25, so the Thursdays before them
// end their weeks. Thanksgiving is a Thursday with trading on the Friday after it, so that
// Wednesday does not. Times of zero, below zero or beyond the calendar have no week and count as
// incomplete.
INSTANTIATE_TEST_SUITE_P(
    Cases, WeekComplete,
    ::testing::Values(WeekCase{"Wednesday before Good Friday", daily(2026, 4, 1).t_ms, false},
                      WeekCase{"Thursday before Good Friday", daily(2026, 4, 2).t_ms, true},
                      WeekCase{"Friday", daily(2026, 3, 27).t_ms, true},
                      WeekCase{"Saturday", daily(2026, 3, 28).t_ms, true},
                      WeekCase{"Sunday", daily(2026, 3, 29).t_ms, true},
                      WeekCase{"Monday", daily(2026, 3, 23).t_ms, false},
                      WeekCase{"Wednesday before Thanksgiving", daily(2026, 11, 25).t_ms, false},
                      WeekCase{"Thursday before a Christmas Friday", daily(2026, 12, 24).t_ms, true},
                      WeekCase{"Wednesday before Christmas Eve", daily(2026, 12, 23).t_ms, false},
                      WeekCase{"no time", 0, false},
                      WeekCase{"negative time", -86'400'000, false},
                      WeekCase{"beyond the calendar", std::numeric_limits<std::int64_t>::max(), false}));

TEST(WeeklyFromDaily, HolidayWeekEndingThursdayIsKeptWithThursdaysStamp) {
    std::vector<Bar> bars;
    // Closes run from 123 to 127, so the week opens at 122 (123 - 1), peaks at 129 (127 + 2) and
    // bottoms at 121 (123 - 2).
    for (unsigned d = 23; d <= 27; ++d) bars.push_back(daily(2026, 3, d, 100 + d));
    bars.push_back(daily(2026, 3, 30, 90));
    bars.push_back(daily(2026, 3, 31, 91));
    bars.push_back(daily(2026, 4, 1, 92));
    bars.push_back(daily(2026, 4, 2, 93));  // Good Friday follows
    const auto weeks = kestrune::weekly_from_daily(bars);
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks[0].t_ms, daily(2026, 3, 27).t_ms);
    expect_ohlcv(weeks[0], 122, 129, 121, 127, 5000);
    EXPECT_EQ(weeks[1].t_ms, daily(2026, 4, 2).t_ms);
    // Four days closing at 90 to 93 give open 89, high 95 and low 88. The week counts as finished
    // because Friday 2026-04-03 has no trading.
    expect_ohlcv(weeks[1], 89, 95, 88, 93, 4000);
}

TEST(WeeklyFromDaily, UnfinishedLastWeekIsDropped) {
    std::vector<Bar> bars;
    for (unsigned d = 23; d <= 27; ++d) bars.push_back(daily(2026, 3, d));
    bars.push_back(daily(2026, 3, 30));
    bars.push_back(daily(2026, 4, 1));  // Wednesday: Thursday still trades
    const auto weeks = kestrune::weekly_from_daily(bars);
    // Just the unfinished week goes; the finished one before it stays.
    ASSERT_EQ(weeks.size(), 1u);
    EXPECT_EQ(weeks[0].t_ms, daily(2026, 3, 27).t_ms);
}

TEST(WeeklyFromDaily, FridayFormingBarCompletesItsWeek) {
    std::vector<Bar> bars;
    for (unsigned d = 23; d <= 27; ++d) bars.push_back(daily(2026, 3, d, 100 + d));
    // Completeness is judged by the bar's date, so a Friday bar that can still change is merged as
    // it stands. The caller gets a weekly close that moves with it.
    bars.back().close = 50;  // today's bar, still forming
    const auto weeks = kestrune::weekly_from_daily(bars);
    ASSERT_EQ(weeks.size(), 1u);
    EXPECT_EQ(weeks[0].t_ms, bars.back().t_ms);
    EXPECT_DOUBLE_EQ(weeks[0].close, 50);
}

TEST(WeeklyFromDaily, WeekAcrossNewYearAndThanksgivingWeek) {
    // 2029-12-31 is a Monday, so all four days share one week although the year changes; a key
    // built from year and week number could split them.
    std::vector<Bar> bars{daily(2029, 12, 31, 10), daily(2030, 1, 2, 11), daily(2030, 1, 3, 12), daily(2030, 1, 4, 13)};
    auto weeks = kestrune::weekly_from_daily(bars);
    ASSERT_EQ(weeks.size(), 1u);
    expect_ohlcv(weeks[0], 9, 15, 8, 13, 4000);
    EXPECT_EQ(weeks[0].t_ms, daily(2030, 1, 4).t_ms);

    // The gap on Thanksgiving Thursday does not split the week: four bars of 1000 make the 4000.
    bars = {daily(2026, 11, 23), daily(2026, 11, 24), daily(2026, 11, 25), daily(2026, 11, 27)};
    weeks = kestrune::weekly_from_daily(bars);
    ASSERT_EQ(weeks.size(), 1u);
    EXPECT_DOUBLE_EQ(weeks[0].volume, 4000);
}

TEST(WeeklyFromDaily, DaylightSavingWeekGroupsByEasternDate) {
    // Bars stamped at Eastern midnight: 05:00 UTC in winter, 04:00 UTC once
    // daylight time starts on 2026-03-08. Monday 2026-03-09 at 04:00 UTC is
    // Monday in New York, not Sunday.
    std::vector<Bar> bars;
    // Five bars of volume 10 give 50 per week. If Monday's bar slipped into the week before, the
    // volumes would be 60 and 40.
    for (unsigned d = 2; d <= 6; ++d) bars.push_back(at(utc_ms(2026, 3, d, 5)));
    for (unsigned d = 9; d <= 13; ++d) bars.push_back(at(utc_ms(2026, 3, d, 4)));
    const auto weeks = kestrune::weekly_from_daily(bars);
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_DOUBLE_EQ(weeks[0].volume, 50);
    EXPECT_DOUBLE_EQ(weeks[1].volume, 50);
    EXPECT_EQ(weeks[1].t_ms, utc_ms(2026, 3, 13, 4));
}

TEST(WeeklyFromDaily, BarsWithoutADateAreSkipped) {
    // The undated bars carry a volume of 10 each, so a total of exactly 2000 shows that neither
    // was merged, not even the one between two valid days.
    std::vector<Bar> bars{at(0), daily(2026, 3, 23), at(-5), daily(2026, 3, 27)};
    const auto weeks = kestrune::weekly_from_daily(bars);
    ASSERT_EQ(weeks.size(), 1u);
    EXPECT_DOUBLE_EQ(weeks[0].volume, 2000);
    EXPECT_TRUE(kestrune::weekly_from_daily({}).empty());
    EXPECT_TRUE(kestrune::weekly_from_daily({at(0), at(-1)}).empty());
}

// --- fixed buckets --------------------------------------------------------------------

TEST(ResampleFixedMs, BucketsByEpochHourStampedWithTheStart) {
    const std::int64_t hour = 3'600'000;
    const std::int64_t h13 = utc_ms(2026, 6, 15, 13);
    // In UTC the bars stand at 13:59, 14:00, no time, 14:30, 14:31:40 and 15:10. The bar without a
    // time must not close the 14:00 bucket it interrupts.
    std::vector<Bar> bars{at(h13 + 59 * 60'000, 100), at(h13 + hour, 101), at(0, 500), at(h13 + hour + 1'800'000, 102),
                          at(h13 + hour + 1'900'000, 0) /* zero close: skipped */, at(h13 + 2 * hour + 600'000, 103)};
    const auto out = kestrune::resample_fixed_ms(bars, hour);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].t_ms, h13);
    EXPECT_EQ(out[1].t_ms, h13 + hour);
    // Members close at 101 and 102. Had the zero-close bar been merged, the low would be -1, the
    // close 0 and the volume 30.
    expect_ohlcv(out[1], 101, 103, 100, 102, 20);
    EXPECT_EQ(out[2].t_ms, h13 + 2 * hour);  // partial last bucket kept
}

TEST(ResampleFixedMs, FourHourBucketsFollowUtcNotNewYork) {
    // 13:30 and 16:30 UTC (09:30 and 12:30 EDT) fall into the 12:00 and 16:00
    // UTC buckets.
    const std::vector<Bar> bars{at(utc_ms(2026, 6, 15, 13, 30)), at(utc_ms(2026, 6, 15, 16, 30))};
    // Buckets are counted from the epoch, so four-hour ones start at 00:00, 04:00, 08:00, 12:00
    // UTC and so on, whatever the session hours are.
    const auto out = kestrune::resample_fixed_ms(bars, 4 * 3'600'000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].t_ms, utc_ms(2026, 6, 15, 12));
    EXPECT_EQ(out[1].t_ms, utc_ms(2026, 6, 15, 16));
}

TEST(ResampleFixedMs, BadBucketsAndBarsGiveNothing) {
    const std::vector<Bar> bars{at(utc_ms(2026, 6, 15, 13))};
    // A zero bucket would divide by zero and a negative one has no meaning, so both give an empty
    // result.
    EXPECT_TRUE(kestrune::resample_fixed_ms(bars, 0).empty());
    EXPECT_TRUE(kestrune::resample_fixed_ms(bars, -60'000).empty());
    Bar missing = at(utc_ms(2026, 6, 15, 13));
    // A missing close is skipped just as a zero close is in this resampler.
    missing.close = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(kestrune::resample_fixed_ms({missing, at(0), at(-9)}, 60'000).empty());
    // A bucket longer than any time still holds its bar, and finding its start must not overflow.
    EXPECT_EQ(kestrune::resample_fixed_ms(bars, std::numeric_limits<std::int64_t>::max()).size(), 1u);
}

// --- session-minute buckets -------------------------------------------------------------

TEST(ResampleSessionMinutes, FiveMinuteBucketsStartAtTheEasternBucketStart) {
    // 09:30 .. 09:35 EDT on 2026-06-15; the 09:35 bucket is partial and kept.
    const auto bars = minute_bars(utc_ms(2026, 6, 15, 13, 30), 6);
    // The minutes closing at 100 to 104 fill the first bucket: high 104 + 1, low 100 - 1, volume 5
    // x 10. The sixth bar stands alone in the second.
    const auto out = kestrune::resample_session_minutes(bars, 5 * 60'000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].t_ms, utc_ms(2026, 6, 15, 13, 30));
    expect_ohlcv(out[0], 100, 105, 99, 104, 50);
    EXPECT_EQ(out[1].t_ms, utc_ms(2026, 6, 15, 13, 35));
    expect_ohlcv(out[1], 105, 106, 104, 105, 10);
}

TEST(ResampleSessionMinutes, BarInsideABucketIsStampedWithItsStart) {
    const std::vector<Bar> bars{at(utc_ms(2026, 6, 15, 13, 32))};
    // 09:32 is minute 572 of the Eastern day, which rounds down to 570, or 09:30. The stamp is the
    // bucket's start even though no bar began there.
    EXPECT_EQ(kestrune::resample_session_minutes(bars, 5 * 60'000).at(0).t_ms, utc_ms(2026, 6, 15, 13, 30));
    // Seven minutes do not divide 09:30 (minute 570): its bucket starts at 09:27.
    EXPECT_EQ(kestrune::resample_session_minutes({at(utc_ms(2026, 6, 15, 13, 30))}, 7 * 60'000).at(0).t_ms,
              utc_ms(2026, 6, 15, 13, 27));
    // An hour bucket runs from 09:00.
    EXPECT_EQ(kestrune::resample_session_minutes(bars, 60 * 60'000).at(0).t_ms, utc_ms(2026, 6, 15, 13, 0));
}

TEST(ResampleSessionMinutes, DaylightSavingWeekKeepsTheEasternOpen) {
    // 09:30 on Friday 2026-03-06 (EST) and Monday 2026-03-09 (EDT).
    std::vector<Bar> bars = minute_bars(utc_ms(2026, 3, 6, 14, 30), 3);
    // The same Eastern open comes an hour earlier in UTC after the clock change: 13:30 instead of
    // 14:30.
    const auto monday = minute_bars(utc_ms(2026, 3, 9, 13, 30), 3);
    bars.insert(bars.end(), monday.begin(), monday.end());
    const auto out = kestrune::resample_session_minutes(bars, 15 * 60'000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].t_ms, utc_ms(2026, 3, 6, 14, 30));
    EXPECT_EQ(out[1].t_ms, utc_ms(2026, 3, 9, 13, 30));
}

TEST(ResampleSessionMinutes, TwoDaysNeverShareABucket) {
    // 20:00 EDT (minute 1200) and 03:20 EDT the next morning (minute 200):
    // a key of date x 1000 + minute would give both 20260616200.
    const std::vector<Bar> bars{at(utc_ms(2026, 6, 16, 0, 0), 100), at(utc_ms(2026, 6, 16, 7, 20), 200)};
    // Minutes 1200 and 200 both divide by five, so each bucket starts exactly at its bar's own
    // time.
    const auto out = kestrune::resample_session_minutes(bars, 5 * 60'000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].t_ms, utc_ms(2026, 6, 16, 0, 0));
    EXPECT_EQ(out[1].t_ms, utc_ms(2026, 6, 16, 7, 20));
}

TEST(ResampleSessionMinutes, OddLengthsFallBackToFixedBuckets) {
    const auto bars = minute_bars(utc_ms(2026, 6, 15, 13, 30), 3);
    // 391 minutes is one more than the 390 between 09:30 and 16:00, 30 seconds is less than a
    // minute and 90 seconds is not a whole number of minutes. These lengths get epoch-based
    // buckets instead.
    for (const std::int64_t bucket : {391 * 60'000LL, 30'000LL, 90'000LL}) {
        const auto got = kestrune::resample_session_minutes(bars, bucket);
        const auto fixed = kestrune::resample_fixed_ms(bars, bucket);
        // The assertion ends the test on a mismatch, so the loop below cannot read past the
        // shorter result.
        ASSERT_EQ(got.size(), fixed.size()) << bucket;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].t_ms, fixed[i].t_ms) << bucket;
    }
    EXPECT_TRUE(kestrune::resample_session_minutes(bars, 0).empty());
    EXPECT_TRUE(kestrune::resample_session_minutes(bars, -5 * 60'000).empty());
}

TEST(ResampleSessionMinutes, SkipsBarsWithoutTimeCloseOrDate) {
    // The four bars have no time, no close, a time too large for a calendar date, and valid data.
    // The second shares the last one's bucket and would pull the low down to -1 if merged.
    std::vector<Bar> bars{at(0), at(utc_ms(2026, 6, 15, 13, 31), 0), at(std::numeric_limits<std::int64_t>::max()),
                          at(utc_ms(2026, 6, 15, 13, 32), 101)};
    const auto out = kestrune::resample_session_minutes(bars, 5 * 60'000);
    ASSERT_EQ(out.size(), 1u);
    expect_ohlcv(out[0], 101, 102, 100, 101, 10);
}

// --- hourly -------------------------------------------------------------------------------

TEST(HourlyFromIntraday, StampedAtTheEndOfTheLatestMembersMinute) {
    // 10:00 .. 11:07 EDT: a full hour and a partial one.
    const auto bars = minute_bars(utc_ms(2026, 6, 15, 14, 0), 68);
    // The 68 bars split into 60 for the 10:00 hour (closes 100 to 159, volume 600) and 8 for 11:00
    // (closes 160 to 167, volume 80). The stamp is the last member's minute plus 59,999 ms, so a
    // partial hour does not claim to reach its end.
    const auto out = kestrune::hourly_from_intraday(bars);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].t_ms, utc_ms(2026, 6, 15, 14, 59) + 59'999);
    expect_ohlcv(out[0], 100, 160, 99, 159, 600);
    EXPECT_EQ(out[1].t_ms, utc_ms(2026, 6, 15, 15, 7) + 59'999);
    expect_ohlcv(out[1], 160, 168, 159, 167, 80);
}

TEST(HourlyFromIntraday, TimelessBarsJoinTheCurrentHour) {
    auto bars = minute_bars(utc_ms(2026, 6, 15, 14, 0), 3);
    // Unlike the fixed and session buckets, the hourly merge keeps a bar without a time: its high
    // of 501 and its close count, while the stamp stays with the latest timed member.
    bars.push_back(at(0, 500));
    bars[3].close = 0;  // merged even with a zero close
    const auto out = kestrune::hourly_from_intraday(bars);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].t_ms, utc_ms(2026, 6, 15, 14, 2) + 59'999);
    EXPECT_DOUBLE_EQ(out[0].close, 0);
    EXPECT_DOUBLE_EQ(out[0].high, 501);
}

TEST(HourlyFromIntraday, LeadingHourWithoutATimeIsStampedZero) {
    // No hour is open yet, so these two form a group of their own, stamped 0, and are not pushed
    // into the first timed hour.
    std::vector<Bar> bars{at(0, 90), at(-7, 91)};
    const auto timed = minute_bars(utc_ms(2026, 6, 15, 14, 0), 2);
    bars.insert(bars.end(), timed.begin(), timed.end());
    const auto out = kestrune::hourly_from_intraday(bars);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].t_ms, 0);
    expect_ohlcv(out[0], 90, 92, 89, 91, 20);
    EXPECT_EQ(out[1].t_ms, utc_ms(2026, 6, 15, 14, 1) + 59'999);
}

TEST(HourlyFromIntraday, NoTimesAtAllGroupByFour) {
    std::vector<Bar> bars(9, at(0));
    // The times run from 0 down to -8, so none is usable. Nine bars in groups of four give two
    // results, and the ninth is dropped as in the resampling by count.
    for (std::size_t i = 0; i < bars.size(); ++i) bars[i].t_ms = -static_cast<std::int64_t>(i);
    EXPECT_EQ(kestrune::hourly_from_intraday(bars).size(), 2u);
    EXPECT_TRUE(kestrune::hourly_from_intraday({}).empty());
}

TEST(HourlyFromIntraday, HoursOfDifferentDaysStaySeparate) {
    // 10:00 EST on Friday 2026-03-06, then 10:00 EDT on Monday 2026-03-09.
    const std::vector<Bar> bars{at(utc_ms(2026, 3, 6, 15, 0)), at(utc_ms(2026, 3, 9, 14, 0))};
    const auto out = kestrune::hourly_from_intraday(bars);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].t_ms, utc_ms(2026, 3, 9, 14, 0) + 59'999);
}

TEST(Resamplers, DegenerateBarsNeverCrash) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Times at both ends of the int64 range would overflow unguarded arithmetic, and NaN and
    // infinity upset comparisons. The checks bound the number of results and leave their values
    // open.
    std::vector<Bar> bars{Bar{utc_ms(2026, 6, 15, 14), nan, nan, nan, nan, nan},
                          Bar{std::numeric_limits<std::int64_t>::max(), 1, inf, -inf, 1e308, 1e308},
                          Bar{std::numeric_limits<std::int64_t>::min(), -1, -1, -1, -1, -1},
                          Bar{utc_ms(2026, 6, 15, 14, 1), 0, 0, 0, 0, 0}, Bar{1, 5, 6, 4, 5, 1}};
    EXPECT_LE(kestrune::resample_bars_by_count(bars, 2).size(), 2u);
    EXPECT_LE(kestrune::weekly_from_daily(bars).size(), 2u);
    EXPECT_LE(kestrune::resample_fixed_ms(bars, 60'000).size(), bars.size());
    EXPECT_LE(kestrune::resample_session_minutes(bars, 300'000).size(), bars.size());
    EXPECT_LE(kestrune::hourly_from_intraday(bars).size(), bars.size());
}

}  // namespace
