/*
 * Checks the builder that turns live trade prints into one-minute bars of the regular session, and
 * the chart series derived from them. on_print takes a time, a price, a cumulative day volume and
 * a trade size, and returns true when the print closes a bar. seed loads history, splitting it
 * into prior and today's bars, and live prints carry on from there. The builder holds one trading
 * day at a time, so the order of prints, seeds and clock changes decides what is accepted.
 * build_desk_trigger_series then groups the minutes into a day and a swing series.
 */
#include "signals/bars/minute_bar_builder.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "signals/bar_shapes.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

using testing::eastern_ms;

// An Eastern calendar date. at() turns a wall time on it into epoch ms, with daylight saving
// applied.
struct Day {
    int y, m, d;
    std::int64_t at(int hh, int mm, int ss = 0, int ms = 0) const {
        return eastern_ms(y, m, d, hh, mm) + ss * 1000 + ms;
    }
    // Packs the date into one sortable number: 2025-01-15 becomes 20250115.
    int key() const { return y * 10000 + m * 100 + d; }
};

// A standard-time and a daylight-saving-time trading day.
class MinuteBarBuilderDays : public ::testing::TestWithParam<Day> {};

TEST_P(MinuteBarBuilderDays, SessionEdges) {
    const Day day = GetParam();
    MinuteBarBuilder b;
    // A print before the open is dropped entirely, so the builder does not even take on the day.
    EXPECT_FALSE(b.on_print(day.at(9, 29, 59), 10, 0, 100));
    EXPECT_EQ(b.day(), 0);
    // The first print opens a bar but closes none, hence false.
    EXPECT_FALSE(b.on_print(day.at(9, 30), 10, 0, 100));
    EXPECT_TRUE(b.has_forming());
    EXPECT_EQ(b.forming().t_ms, day.at(9, 30));
    EXPECT_EQ(b.day(), day.key());
    EXPECT_FALSE(b.on_print(day.at(9, 30, 30), 11, 0, 50));
    EXPECT_TRUE(b.on_print(day.at(9, 31), 12, 0, 10));  // the first print of a minute closes the last
    ASSERT_EQ(b.today_bars().size(), 1u);
    const Bar& first = b.today_bars()[0];
    EXPECT_EQ(first.t_ms, day.at(9, 30));
    EXPECT_DOUBLE_EQ(first.open, 10);
    EXPECT_DOUBLE_EQ(first.high, 11);
    EXPECT_DOUBLE_EQ(first.close, 11);
    // Sizes 100 and 50 add up to 150; the print at 09:31 belongs to the next bar.
    EXPECT_DOUBLE_EQ(first.volume, 150);
    EXPECT_TRUE(b.on_print(day.at(15, 59, 59), 12.5, 0, 10));  // the session's last second still counts
    // A print at the close itself is outside the session. It neither changes the last price nor
    // closes the 15:59 bar, which stays forming.
    EXPECT_FALSE(b.on_print(day.at(16, 0), 13, 0, 10));
    EXPECT_DOUBLE_EQ(b.last_price(), 12.5);
    EXPECT_EQ(b.forming().t_ms, day.at(15, 59));
}

TEST_P(MinuteBarBuilderDays, VolumeFromTheCumulativeFigure) {
    const Day day = GetParam();
    MinuteBarBuilder open;
    open.on_print(day.at(9, 30, 5), 10, 50'000, 0);
    // In the opening minute the whole cumulative figure was traded since the open, so it all
    // belongs to this bar.
    EXPECT_DOUBLE_EQ(open.forming().volume, 50'000);

    MinuteBarBuilder later;
    later.on_print(day.at(9, 31), 10, 50'000, 0);
    // A builder that starts later has no earlier figure to subtract, so its first print just sets
    // the baseline and adds no volume.
    EXPECT_DOUBLE_EQ(later.forming().volume, 0);
    later.on_print(day.at(9, 31, 10), 10, 50'400, 0);
    later.on_print(day.at(9, 31, 11), 10, 50'400, 0);  // the same quote again
    // 50,400 - 50,000 gives 400, and the repeated figure adds a difference of zero.
    EXPECT_DOUBLE_EQ(later.forming().volume, 400);
    later.on_print(day.at(9, 31, 12), 10.01, 50'400, 0);  // a new price, no new volume
    EXPECT_DOUBLE_EQ(later.forming().volume, 400);
    EXPECT_DOUBLE_EQ(later.forming().close, 10.01);
}

TEST_P(MinuteBarBuilderDays, LatePrintsUpdateTheirClosedBar) {
    const Day day = GetParam();
    MinuteBarBuilder b;
    b.on_print(day.at(10, 0, 10), 10, 0, 100);
    b.on_print(day.at(10, 1, 0), 10, 0, 100);
    // This print sets the latest time, from which the age of late prints is measured: up to a
    // minute older is still merged.
    b.on_print(day.at(10, 1, 50), 10, 0, 100);
    // 59 s older than the latest print, in the closed 10:00 bar.
    b.on_print(day.at(10, 0, 51), 9, 0, 5);
    EXPECT_DOUBLE_EQ(b.today_bars().back().low, 9);
    EXPECT_DOUBLE_EQ(b.today_bars().back().volume, 105);
    // 61 s older: ignored.
    b.on_print(day.at(10, 0, 49), 8, 0, 5);
    EXPECT_DOUBLE_EQ(b.today_bars().back().low, 9);
}

TEST_P(MinuteBarBuilderDays, ANewDayResetsAndAnOlderDayIsIgnored) {
    const Day day = GetParam();
    MinuteBarBuilder b;
    // Five minutes give four closed bars and one still forming.
    for (int m = 0; m < 5; ++m) b.on_print(day.at(10, m), 10, 0, 1);
    ASSERT_EQ(b.today_bars().size(), 4u);
    // Adding one to the day is valid because both parameter dates are the 15th.
    const Day next{day.y, day.m, day.d + 1};
    b.on_print(next.at(9, 45), 11, 0, 1);
    EXPECT_TRUE(b.today_bars().empty());
    EXPECT_EQ(b.day(), next.key());
    // Once the day has moved on, prints of the old one are refused and must not bring it back.
    EXPECT_FALSE(b.on_print(day.at(10, 10), 10, 0, 1));
    EXPECT_DOUBLE_EQ(b.forming().close, 11);
}

INSTANTIATE_TEST_SUITE_P(Days, MinuteBarBuilderDays,
                         ::testing::Values(Day{2025, 1, 15}, Day{2025, 7, 15}),
                         [](const ::testing::TestParamInfo<Day>& info) {
                             return info.param.m == 1 ? std::string("standard") : std::string("daylight");
                         });

TEST(MinuteBarBuilder, LiveMinutesFollowASeededDay) {
    MinuteBarBuilder b;
    const Day day{2025, 3, 12};
    std::vector<Bar> history;
    for (int i = 0; i < 200; ++i) history.push_back(Bar{day.at(9, 30) + i * 60'000LL, 10, 10, 10, 10, 1});
    // The time given as now is 16:00, so none of the 200 seeded bars counts as forming.
    b.seed(history, day.key(), day.at(16, 0));
    ASSERT_EQ(b.today_bars().size(), 200u);
    // The first of these 190 prints opens a bar and the other 189 each close one: 200 + 189 = 389.
    for (int i = 200; i < 390; ++i) b.on_print(day.at(9, 30) + i * 60'000LL, 10, 0, 1);
    EXPECT_EQ(b.today_bars().size(), 389u);  // the 15:59 bar is still forming

    std::vector<Bar> bars = history;
    // 200 + 301 makes 501 bars, one over the cap, so exactly the oldest is dropped and the second
    // becomes the front.
    for (int i = 0; i < 301; ++i) bars.push_back(Bar{day.at(16, 0) + i * 60'000LL, 1, 1, 1, 1, 1});
    keep_newest(bars, MinuteBarBuilder::kMaxTodayBars);
    ASSERT_EQ(bars.size(), 500u);
    EXPECT_EQ(bars.front().t_ms, history[1].t_ms);
}

TEST(MinuteBarBuilder, SeedSplitsHistoryAndDropsTheFormingBar) {
    const Day day{2025, 3, 12};
    const Day before{2025, 3, 11};
    std::vector<Bar> bars = {
        Bar{day.at(9, 31, 20), 10, 10, 10, 10, 1},  // truncated to 09:31
        Bar{before.at(15, 0), 9, 9, 9, 9, 1},
        Bar{before.at(8, 0), 9, 9, 9, 9, 1},  // pre-market: dropped
        Bar{day.at(9, 32), 11, 11, 11, 11, 1},
        Bar{day.at(9, 33), 12, 12, 12, 12, 1},  // started 30 s before now: forming
    };
    MinuteBarBuilder b;
    // The input is deliberately out of order and mixes two days, so seed must sort it out by date
    // and session.
    b.seed(bars, day.key(), day.at(9, 33, 30));
    ASSERT_EQ(b.prior_bars().size(), 1u);
    ASSERT_EQ(b.today_bars().size(), 2u);
    EXPECT_EQ(b.today_bars()[0].t_ms, day.at(9, 31));
    // The latest time comes from the last bar kept, not from the dropped 09:33 bar.
    EXPECT_EQ(b.latest_ms(), day.at(9, 32));
    EXPECT_TRUE(b.seeded());
    EXPECT_EQ(b.seeded_day(), day.key());
    EXPECT_EQ(b.all_bars().size(), 3u);
}

std::vector<Bar> minutes_from_open(int count) {
    const Day day{2025, 3, 12};
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) bars.push_back(Bar{day.at(9, 30) + i * 60'000LL, 10, 10.5, 9.5, 10, 100});
    return bars;
}

TEST(DeskTriggerSeries, NeedsTwentyMinutesAndDropsAFormingBucket) {
    EXPECT_FALSE(build_desk_trigger_series(minutes_from_open(19), 0).day_ready);
    EXPECT_TRUE(build_desk_trigger_series(minutes_from_open(19), 0).day.bars.empty());

    const Day day{2025, 3, 12};
    // The bars cover 09:30 to 11:09, or twenty buckets of five minutes. At 11:10 the last one is
    // over.
    const DeskTriggerSeries full = build_desk_trigger_series(minutes_from_open(100), day.at(11, 10));
    EXPECT_TRUE(full.day_ready);
    EXPECT_EQ(full.day.bars.size(), 20u);
    EXPECT_EQ(full.day.label, "5m day (1m desk, 20 bars)");
    EXPECT_TRUE(full.day.day);
    EXPECT_FALSE(full.swing.day);
    EXPECT_EQ(full.day.source_bars.size(), 100u);

    // A minute earlier the 11:05 bucket is still forming. Dropping it leaves 19 buckets, too few,
    // and the series stays empty.
    const DeskTriggerSeries forming = build_desk_trigger_series(minutes_from_open(100), day.at(11, 9));
    EXPECT_FALSE(forming.day_ready);
    EXPECT_TRUE(forming.day.label.empty());
}

TEST(DeskTriggerSeries, SwingIsHourlyFromTwentyHours) {
    // Four sessions of minute bars give 28 clock hours.
    std::vector<Bar> bars;
    // Each session runs from 09:30 to 16:00 and so touches seven clock hours, 9 to 15.
    for (int d = 10; d <= 13; ++d) {
        const Day day{2025, 3, d};
        for (int i = 0; i < 390; ++i) bars.push_back(Bar{day.at(9, 30) + i * 60'000LL, 10, 10.5, 9.5, 10, 100});
    }
    const DeskTriggerSeries series = build_desk_trigger_series(bars, Day{2025, 3, 14}.at(9, 0));
    EXPECT_TRUE(series.swing_ready);
    EXPECT_EQ(series.swing.label.rfind("1H swing (1m desk, ", 0), 0u);
    EXPECT_FALSE(series.swing.day);
    EXPECT_FALSE(series.swing.source_bars.empty());

    const DeskTriggerSeries short_history = build_desk_trigger_series(minutes_from_open(390), 0);
    // One session gives just seven hourly bars, so the swing falls back to 15 minutes: 390 / 15 =
    // 26.
    EXPECT_EQ(short_history.swing.label, "15m swing (1m desk, 26 bars)");
}

std::vector<Bar> minutes(std::int64_t start_ms, int count) {
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) bars.push_back(Bar{start_ms + i * 60'000LL, 10, 10, 10, 10, 1});
    return bars;
}

// Seeds 12,000 bars of earlier days and 30 of today, then lets live minutes
// run to 10:05.
struct SeededToday {
    const Day day{2025, 3, 12};
    // The builder uses this clock, so it is declared first and built first; a test that moves it
    // changes what the builder accepts.
    kestrune::testing::FakeClock clock{day.at(10, 5)};
    MinuteBarBuilder b{clock};

    SeededToday() {
        // 12,000 minutes in a row run round the clock for over eight days, so just the part inside
        // regular sessions survives the seed. The LL is needed because 100 days in ms exceed 32
        // bits.
        std::vector<Bar> history = minutes(day.at(9, 30) - 100LL * 86'400'000, 12'000);
        const std::vector<Bar> today = minutes(day.at(9, 30), 30);
        history.insert(history.end(), today.begin(), today.end());
        b.seed(history, day.key(), day.at(10, 0));
        // Six prints close five bars, which with the 30 seeded ones makes 35; the 10:05 bar is
        // still forming.
        for (int m = 0; m <= 5; ++m) b.on_print(day.at(10, m), 10, 0, 1);
    }
};

TEST(MinuteBarBuilder, APrintFromALaterDateThanTheClockNeverResetsTheDay) {
    SeededToday s;
    const std::size_t prior = s.b.prior_bars().size();
    const std::size_t today = s.b.today_bars().size();
    ASSERT_GT(prior, 1000u);
    ASSERT_EQ(today, 35u);

    const Day tomorrow{2025, 3, 13};
    EXPECT_FALSE(s.b.on_print(tomorrow.at(10, 0), 11, 0, 1));
    // One millisecond past the allowed lead over the clock is refused even on the right day.
    EXPECT_FALSE(s.b.on_print(s.day.at(10, 5) + MinuteBarBuilder::kMaxAheadMs + 1, 11, 0, 1));
    EXPECT_EQ(s.b.day(), s.day.key());
    EXPECT_EQ(s.b.prior_bars().size(), prior);
    EXPECT_EQ(s.b.today_bars().size(), today);
    EXPECT_TRUE(s.b.seeded());

    // The clock moves first, so the next print is not ahead of it. That print returns true because
    // the 10:05 bar was still forming, untouched by the refused ones.
    s.clock.set(s.day.at(10, 6));
    EXPECT_TRUE(s.b.on_print(s.day.at(10, 6), 12, 0, 1)) << "today's prints still build bars";
    EXPECT_EQ(s.b.today_bars().size(), today + 1);
}

TEST(MinuteBarBuilder, ASeedForADayAlreadyReplacedOrNotYetReachedIsRefused) {
    SeededToday s;
    const Day yesterday{2025, 3, 11};
    const Day tomorrow{2025, 3, 13};
    // Without this step the prints for tomorrow would be refused as ahead of the clock.
    s.clock.set(tomorrow.at(9, 45));
    for (int m = 0; m < 3; ++m) s.b.on_print(tomorrow.at(9, 40 + m), 10, 0, 1);
    ASSERT_EQ(s.b.day(), tomorrow.key());
    ASSERT_EQ(s.b.today_bars().size(), 2u);

    // The REST answer for the day before arrives late.
    s.b.seed(minutes(s.day.at(9, 30), 300), s.day.key(), tomorrow.at(9, 45));
    EXPECT_EQ(s.b.day(), tomorrow.key());
    EXPECT_EQ(s.b.today_bars().size(), 2u);
    EXPECT_TRUE(s.b.has_forming());
    s.b.seed(minutes(yesterday.at(9, 30), 300), yesterday.key(), tomorrow.at(9, 45));
    EXPECT_EQ(s.b.today_bars().size(), 2u);

    // A day after the clock's own date.
    const Day after{2025, 3, 14};
    s.b.seed(minutes(after.at(9, 30), 30), after.key(), tomorrow.at(9, 45));
    EXPECT_EQ(s.b.day(), tomorrow.key());
    EXPECT_EQ(s.b.today_bars().size(), 2u);

    // The day's own seed still lands.
    s.b.seed(minutes(tomorrow.at(9, 30), 10), tomorrow.key(), tomorrow.at(9, 45));
    // The ten seeded minutes from 09:30 to 09:39 take the place of the two bars built live; the
    // count is not twelve.
    EXPECT_EQ(s.b.today_bars().size(), 10u);
    EXPECT_EQ(s.b.seeded_day(), tomorrow.key());
}

struct CloseCase {
    const char* name;
    Day day;
    int hh, mm, ss;
    bool builds;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class MinuteBarSessionClose : public ::testing::TestWithParam<CloseCase> {};

// The day after Thanksgiving and Christmas Eve close at 13:00.
TEST_P(MinuteBarSessionClose, FollowsTheCalendarsCloseForTheDate) {
    const CloseCase& c = GetParam();
    MinuteBarBuilder b;
    b.on_print(c.day.at(c.hh, c.mm, c.ss), 10, 0, 100);
    EXPECT_EQ(b.has_forming(), c.builds);
    // The filter for history must draw the same line as the live path, or seeded and live bars
    // would disagree on short days.
    EXPECT_EQ(regular_session_bars({Bar{c.day.at(c.hh, c.mm, c.ss), 10, 10, 10, 10, 1}}).size(), c.builds ? 1u : 0u);
}

// 14:30 is the telling time: it builds a bar on the full day and none on Christmas Eve. A bar's
// last valid second is the one before the close.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinuteBarSessionClose,
    ::testing::Values(CloseCase{"early_close_last_second", Day{2025, 11, 28}, 12, 59, 59, true},
                      CloseCase{"early_close_at_the_close", Day{2025, 11, 28}, 13, 0, 0, false},
                      CloseCase{"early_close_afternoon", Day{2025, 12, 24}, 14, 30, 0, false},
                      CloseCase{"full_day_afternoon", Day{2025, 11, 26}, 14, 30, 0, true},
                      CloseCase{"full_day_last_second", Day{2025, 11, 26}, 15, 59, 59, true},
                      CloseCase{"full_day_at_the_close", Day{2025, 11, 26}, 16, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MinuteBarBuilder, DamagedPrintsNeverCrash) {
    MinuteBarBuilder b;
    // The fixed seed keeps a failure repeatable.
    std::mt19937 rng(4);
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), 0, -3, 1e300,
                          std::numeric_limits<double>::infinity(), 10};
    const Day day{2025, 3, 12};
    std::int64_t t = day.at(9, 30);
    for (int i = 0; i < 20'000; ++i) {
        // Steps run from -500 to +2499 ms, so time mostly moves on by about a second but sometimes
        // falls back, which exercises late prints. 20,000 steps cover roughly five and a half
        // hours, most of a session.
        t += static_cast<std::int64_t>(rng() % 3000) - 500;
        // About one print in 97 carries the largest possible time, which must be refused without
        // moving the day on.
        b.on_print(rng() % 97 == 0 ? std::numeric_limits<std::int64_t>::max() : t, odd[rng() % 6], odd[rng() % 6],
                   odd[rng() % 6]);
    }
    (void)build_desk_trigger_series(b.all_bars(), t);
    EXPECT_LE(b.today_bars().size(), MinuteBarBuilder::kMaxTodayBars);
}

}  // namespace
}  // namespace kestrune
