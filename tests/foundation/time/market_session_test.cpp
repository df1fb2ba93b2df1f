#include "foundation/time/market_session.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace {

using kestrune::MarketClockView;
using kestrune::testing::FakeClock;

constexpr std::int64_t kOpenDec2 = 1'764'685'800;  // Tuesday 2025-12-02 09:30 Eastern

struct OpenCase {
    const char* name;
    MarketClockView market;
    std::int64_t now_s;  // the fake clock's time
    int seconds;
    int phase;
};

TEST(SecondsToOpenAndPhase, Cases) {
    const OpenCase cases[] = {
        {"open", {"open", "postmarket", "2025-12-02", "16:00", 0}, kOpenDec2 + 60, 0, 4},
        {"premarket_20_min", {"premarket", "open", "2025-12-02", "09:30", 0}, kOpenDec2 - 1200, 1200, 1},
        {"premarket_10_min", {"premarket", "open", "2025-12-02", "09:30", 0}, kOpenDec2 - 600, 600, 2},
        {"premarket_5_min", {"premarket", "open", "2025-12-02", "09:30", 0}, kOpenDec2 - 300, 300, 3},
        {"premarket_15_min_edge", {"premarket", "open", "2025-12-02", "09:30", 0}, kOpenDec2 - 900, 900, 2},
        {"premarket_past_open", {"premarket", "open", "2025-12-02", "09:30", 0}, kOpenDec2 + 5, 0, 3},
        {"premarket_far", {"premarket", "open", "2025-12-02", "09:30", 0}, kOpenDec2 - 8 * 3600, 8 * 3600, 1},
        {"premarket_no_date", {"premarket", "open", "", "09:30", 0}, kOpenDec2 - 600, -1, 1},
        {"closed_after_open", {"closed", "premarket", "2025-12-02", "", 0}, kOpenDec2 + 7 * 3600, -1, 0},
        {"closed_before_open", {"closed", "premarket", "2025-12-02", "04:00", 0}, kOpenDec2 - 1000, 1000, 1},
        {"closed_overnight", {"closed", "premarket", "2025-12-02", "04:00", 0}, kOpenDec2 - 7 * 3600, 7 * 3600, 0},
        {"iso_instant", {"closed", "open", "", "2025-12-02T14:30:00Z", 0}, kOpenDec2 - 240, 240, 3},
        {"iso_instant_with_zone", {"closed", "open", "", "2025-12-02T09:30:00-05:00", 0}, kOpenDec2 - 800, 800, 2},
        {"bad_iso_falls_back", {"closed", "open", "2025-12-02", "2025-12-02Tx", 0}, kOpenDec2 - 800, 800, 2},
        {"timestamp_seconds", {"closed", "open", "2025-12-02", "09:30", kOpenDec2 - 100}, 0, 100, 3},
        {"timestamp_ms", {"closed", "open", "2025-12-02", "09:30", (kOpenDec2 - 100) * 1000}, 0, 100, 3},
        {"unknown", {"unknown", "", "", "", 0}, kOpenDec2, -1, 0},
        {"garbage", {"\xff", "open", "20x5-12-02", "99:99", 0}, kOpenDec2, -1, 0},
    };
    for (const auto& c : cases) {
        FakeClock clock(c.now_s * 1000);
        EXPECT_EQ(kestrune::seconds_to_open(c.market, clock), c.seconds) << c.name;
        EXPECT_EQ(kestrune::session_phase(c.market, clock), c.phase) << c.name;
    }
}

TEST(ClockTimestampSeconds, MillisecondsSecondsAndNow) {
    FakeClock clock(1'700'000'000'500);
    EXPECT_EQ(kestrune::clock_timestamp_seconds(1'764'685'800'123, clock), 1'764'685'800);
    EXPECT_EQ(kestrune::clock_timestamp_seconds(1'764'685'800, clock), 1'764'685'800);
    EXPECT_EQ(kestrune::clock_timestamp_seconds(0, clock), 1'700'000'000);
    EXPECT_EQ(kestrune::clock_timestamp_seconds(-5, clock), 1'700'000'000);
}

struct FlattenCase {
    const char* name;
    const char* state;
    std::int64_t eastern_instant_s;
    bool expected;
};

TEST(FlattenWindow, Cases) {
    const FlattenCase cases[] = {
        {"early_close_12_55", "open", 1'764'352'500, true},
        {"early_close_12_49", "open", 1'764'352'140, false},
        {"early_close_13_05", "open", 1'764'353'100, false},
        {"tuesday_15_49", "open", 1'764'708'540, false},
        {"tuesday_15_50", "open", 1'764'708'600, true},
        {"tuesday_15_59", "open", 1'764'708'540 + 600, true},
        {"tuesday_16_00", "open", 1'764'709'200, false},
        {"tuesday_unknown_state_uses_now", "unknown", 1'764'708'600, true},
        {"tuesday_empty_state_uses_now", "", 1'764'708'600, true},
        {"tuesday_closed", "closed", 1'764'708'600, false},
        {"thanksgiving", "open", 1'764'276'900, false},
        {"saturday", "unknown", 1'765'054'500, false},
        // Full trading days before a weekend Christmas hold no early close.
        {"thursday_before_a_friday_christmas_holiday_12_55", "open", 1'829'584'500, false},
        {"thursday_before_a_friday_christmas_holiday_15_55", "open", 1'829'595'300, true},
        {"friday_before_a_monday_christmas_15_55", "open", 1'861'131'300, true},
        {"new_years_day_past_the_old_table", "open", 1'925'067'300, false},
        {"july_3_past_the_old_table_12_55", "open", 1'940'864'100, true},
        // Still standard time under the 1987-2006 rule: 15:55, not 16:55.
        {"tuesday_before_the_2006_change_15_55", "open", 1'143'579'300, true},
    };
    for (const auto& c : cases) {
        // "open" reads the clock's own time stamp; the other states read now.
        const bool open = std::string_view(c.state) == "open";
        FakeClock clock(open ? 1'000 : c.eastern_instant_s * 1000);
        MarketClockView market{c.state, "", "", "", open ? c.eastern_instant_s : 0};
        EXPECT_EQ(kestrune::in_flatten_window(market, 15, 50, clock), c.expected) << c.name;
    }
}

TEST(FlattenWindow, UnusableTimeStampsNeverOpenIt) {
    FakeClock clock(0);
    for (std::int64_t stamp : {std::int64_t{-1}, std::int64_t{INT64_MAX}, std::int64_t{INT64_MIN}}) {
        EXPECT_FALSE(kestrune::in_flatten_window({"open", "", "", "", stamp}, 15, 50, clock)) << stamp;
    }
}

}  // namespace
