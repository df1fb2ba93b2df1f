/*
 * Checks the helpers that turn raw bars into labelled trigger series, trim a bar that is still
 * forming and merge a series' zones into an indicator snapshot. The swing cases draw on one
 * generator of fifteen-minute bars, so the bar count alone decides which branch a case reaches.
 * The trimming cases change a vector in place, and later expectations rely on what earlier calls
 * left in it.
 */
#include "signals/bars/trigger_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signals/bar_shapes.h"

namespace kestrune {
namespace {

using testing::eastern_ms;

// Fifteen-minute bars through consecutive sessions from 2025-03-10 09:30.
std::vector<Bar> quarter_hours(int count) {
    std::vector<Bar> bars;
    int day = 10;
    int slot = 0;
    for (int i = 0; i < count; ++i) {
        bars.push_back(Bar{eastern_ms(2025, 3, day, 9, 30) + slot * 900'000LL, 10, 10.5, 9.5, 10 + (i % 7) * 0.1, 100});
        // Slots 0 to 25 run from 09:30 to 15:45, so the 27th bar opens the next day. The day
        // number just counts up, so large counts would run into weekend dates.
        if (++slot == 26) {
            slot = 0;
            ++day;
        }
    }
    return bars;
}

TEST(TriggerSeries, HourlySwingFromTwentyClockHours) {
    // 09:30-15:59 spans 7 clock hours a day; 77 quarter-hours reach 20 hours.
    const BarSeries hourly = make_swing_trigger_series(quarter_hours(77));
    EXPECT_EQ(hourly.label.rfind("1H swing trigger (", 0), 0u);
    EXPECT_EQ(hourly.label, "1H swing trigger (" + std::to_string(hourly.bars.size()) + " bars from 15m)");
    EXPECT_GE(hourly.bars.size(), 20u);
    EXPECT_EQ(hourly.source_bars.size(), 77u);

    // 70 bars are two full days plus 18 bars up to 13:45: 7 + 7 + 5 = 19 clock hours, one short of
    // the hourly series, so the quarter-hours themselves are the trigger.
    const BarSeries quarter = make_swing_trigger_series(quarter_hours(70));
    EXPECT_EQ(quarter.label, "15m trigger (70 bars)");
    EXPECT_TRUE(quarter.source_bars.empty());
}

// A day series is known by the flag its maker sets; the labels only name it.
TEST(TriggerSeries, OnlyTheDayMakersMarkADaySeries) {
    EXPECT_TRUE(make_day_trigger_series(std::vector<Bar>(30, Bar{1, 10, 11, 9, 10, 1})).day);
    EXPECT_FALSE(make_swing_trigger_series(quarter_hours(77)).day);
    EXPECT_FALSE(make_swing_trigger_series(quarter_hours(70)).day);
    EXPECT_FALSE(BarSeries{}.day);
}

TEST(TriggerSeries, ZonesNeedEightFourHourGroups) {
    // Sixteen quarter-hours make four hours, so 127 bars hold seven whole groups and miss the
    // eighth by one bar.
    const BarSeries seven = make_swing_trigger_series(quarter_hours(127));
    EXPECT_TRUE(seven.zones.empty());
    EXPECT_FALSE(seven.low_sweep);

    const BarSeries day = make_day_trigger_series(std::vector<Bar>(95, Bar{1, 10, 11, 9, 10, 1}));
    EXPECT_EQ(day.label, "5m day tape (95 bars)");
    EXPECT_TRUE(day.zones.empty());
}

TEST(TriggerSeries, DropFormingBar) {
    std::vector<Bar> bars = {Bar{1'000'000, 1, 1, 1, 1, 1}};
    drop_forming_bar(bars, 300'000, 1'300'000);  // exactly closed
    EXPECT_EQ(bars.size(), 1u);
    drop_forming_bar(bars, 300'000, 1'299'999);
    EXPECT_TRUE(bars.empty());
    std::vector<Bar> undated = {Bar{0, 1, 1, 1, 1, 1}};
    // A start time of 0 means undated: 0 + 300,000 lies after now = 100, yet the bar stays.
    drop_forming_bar(undated, 300'000, 100);
    EXPECT_EQ(undated.size(), 1u);
    drop_forming_bar(bars, 300'000, 5);  // empty: nothing happens
}

TEST(TriggerSeries, DropCurrentHourBar) {
    std::vector<Bar> bars = {Bar{eastern_ms(2025, 3, 12, 10, 0), 1, 1, 1, 1, 1}};
    drop_current_hour_bar(bars, eastern_ms(2025, 3, 12, 11, 0));
    EXPECT_EQ(bars.size(), 1u);
    drop_current_hour_bar(bars, eastern_ms(2025, 3, 12, 10, 59));
    EXPECT_TRUE(bars.empty());
    std::vector<Bar> undated = {Bar{0, 1, 1, 1, 1, 1}};
    // Here now falls in the same hour as time 0, so a plain hour comparison would drop the bar.
    drop_current_hour_bar(undated, 0);
    drop_current_hour_bar(undated, eastern_ms(2025, 3, 12, 10, 59));
    EXPECT_EQ(undated.size(), 1u);
}

TEST(TriggerSeries, MergingTwiceAddsNothingNew) {
    BarSeries series;
    series.zones = {Zone{"FVG_BULL", 11, 10}, Zone{"FVG_BULL", 11, 10}, Zone{"FVG_BEAR", 13, 12}};
    series.low_sweep = true;
    IndicatorSnapshot snapshot;
    snapshot.zones = {Zone{"DEMAND", 9, 8}};
    merge_trigger_zones(snapshot, series, nullptr);
    // One zone already there plus two distinct new ones; the repeated FVG_BULL is added once.
    EXPECT_EQ(snapshot.zones.size(), 3u);
    EXPECT_TRUE(snapshot.low_sweep);
    series.low_sweep = false;
    merge_trigger_zones(snapshot, series, nullptr);
    EXPECT_EQ(snapshot.zones.size(), 3u);
    EXPECT_TRUE(snapshot.low_sweep);  // a cleared series flag never clears the snapshot's
    EXPECT_EQ(last_bar(std::vector<Bar>{Bar{5, 1, 1, 1, 2, 1}}).close, 2);
}

}  // namespace
}  // namespace kestrune
