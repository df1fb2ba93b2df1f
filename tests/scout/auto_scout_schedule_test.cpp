/*
 * Checks when an automatic pass may start, before the open and during the session. auto_scout_due
 * and auto_scout_on_switch only return a step; the memory changes when apply carries it out, so
 * the tests chain a decision, apply and the next decision. Times are made-up steady_clock points,
 * so no test waits or depends on the real clock.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "scout/auto_scout_schedule.h"

namespace {

using kestrune::auto_scout_due;
using kestrune::auto_scout_on_switch;
using kestrune::AutoScoutMarket;
using kestrune::AutoScoutMemory;
using kestrune::AutoScoutStep;
using namespace std::chrono_literals;

using SteadyTime = std::chrono::steady_clock::time_point;

// Applies a step as the Scout's owner does, and tells whether a pass started.
bool apply(const AutoScoutStep& step, const AutoScoutMarket& market, SteadyTime now, AutoScoutMemory& memory) {
    // Each memory field is written only when the step asks for it, which lets a pass start and
    // leave no trace, as one switched on in an open market does.
    if (step.store_pre_open_key) memory.pre_open_key = kestrune::pre_open_key_for(market.clock_date);
    if (step.store_last_start) memory.last_automatic_start = now;
    return step.start;
}

// The open at 09:30 US Eastern: a check at 09:mm is (30 - mm) minutes before it.
AutoScoutMarket closed_at_minute(int minute, const char* date = "2026-12-15") {
    return {.market_state = "closed", .seconds_to_open = (30 - minute) * 60, .clock_date = date};
}

TEST(AutoScoutSchedule, SwitchedOnAt0912StartsOncePerDate) {
    AutoScoutMemory memory;
    const SteadyTime t0 = SteadyTime{} + 1000h;
    const AutoScoutMarket at_0912 = closed_at_minute(12);
    ASSERT_EQ(at_0912.seconds_to_open, 1080);
    EXPECT_TRUE(apply(auto_scout_on_switch(at_0912), at_0912, t0, memory));
    EXPECT_EQ(memory.pre_open_key, "2026-12-15");
    // 09:13 and 09:14 are 1020 and 960 seconds before the open, still inside the window, so the
    // stored key is what holds them back. 09:15 is 900 seconds, outside the window in any case.
    for (int minute = 13; minute <= 15; ++minute) {
        const AutoScoutMarket market = closed_at_minute(minute);
        EXPECT_FALSE(apply(auto_scout_due(market, memory, 30, t0 + std::chrono::minutes(minute - 12)), market,
                           t0, memory))
            << "09:" << minute;
    }
    const AutoScoutMarket next_day = closed_at_minute(12, "2026-12-16");
    const AutoScoutStep step = auto_scout_due(next_day, memory, 30, t0 + 24h);
    EXPECT_TRUE(step.pre_open);
    EXPECT_TRUE(apply(step, next_day, t0 + 24h, memory));
}

// The window takes in 1200 seconds before the open but leaves out 900, so it runs from 20 minutes
// to just over 15 minutes before. The switch obeys the same bounds as the periodic check.
TEST(AutoScoutSchedule, PreOpenWindowBounds) {
    const AutoScoutMemory memory;
    const SteadyTime now = SteadyTime{} + 1000h;
    struct Case {
        int seconds;
        bool start;
    };
    for (const Case c : {Case{900, false}, Case{901, true}, Case{1200, true}, Case{1201, false}, Case{-1, false}}) {
        const AutoScoutMarket market{.market_state = "closed", .seconds_to_open = c.seconds, .clock_date = "D"};
        EXPECT_EQ(auto_scout_due(market, memory, 30, now).start, c.start) << c.seconds;
        EXPECT_EQ(auto_scout_on_switch(market).start, c.start) << c.seconds;
    }
}

TEST(AutoScoutSchedule, OpenMarketHonoursTheIntervalAndItsFloor) {
    struct Case {
        int interval_min;
        std::chrono::minutes too_soon;
        std::chrono::minutes due;
    };
    const AutoScoutMarket open{.market_state = "open", .seconds_to_open = 0, .clock_date = "2026-12-15"};
    // Each case gives a minute that is still too soon and the first that is due. An interval of 10
    // is raised to the floor of 15, hence 14 and 15 minutes; 20 and 120 are used as given.
    for (const Case c : {Case{20, 19min, 20min}, Case{10, 14min, 15min}, Case{120, 119min, 120min}}) {
        SCOPED_TRACE(c.interval_min);
        AutoScoutMemory memory;
        const SteadyTime t0 = SteadyTime{} + 1000h;
        EXPECT_TRUE(apply(auto_scout_due(open, memory, c.interval_min, t0), open, t0, memory)) << "none stored yet";
        EXPECT_FALSE(apply(auto_scout_due(open, memory, c.interval_min, t0 + c.too_soon), open, t0, memory));
        EXPECT_TRUE(apply(auto_scout_due(open, memory, c.interval_min, t0 + c.due), open, t0 + c.due, memory));
        EXPECT_EQ(memory.last_automatic_start, t0 + c.due);
        EXPECT_TRUE(memory.pre_open_key.empty()) << "an open-market pass is no pre-open pass";
    }
}

TEST(AutoScoutSchedule, SwitchedOnWhileOpenLeavesTheNextCheckFree) {
    const AutoScoutMarket open{.market_state = "open", .seconds_to_open = 0, .clock_date = "2026-12-15"};
    AutoScoutMemory memory;
    const SteadyTime t0 = SteadyTime{} + 1000h;
    // The step carries start alone, with neither store flag, so the check a minute later is not
    // held to the 30 minute interval.
    EXPECT_EQ(auto_scout_on_switch(open), (AutoScoutStep{.start = true}));
    EXPECT_TRUE(apply(auto_scout_on_switch(open), open, t0, memory));
    EXPECT_FALSE(memory.last_automatic_start.has_value());
    EXPECT_TRUE(auto_scout_due(open, memory, 30, t0 + 1min).start) << "the first check after the pass starts another";
}

TEST(AutoScoutSchedule, ClosedOutsideTheWindowStartsNothing) {
    const AutoScoutMarket evening{.market_state = "postmarket", .seconds_to_open = 50'000, .clock_date = "D"};
    EXPECT_EQ(auto_scout_on_switch(evening), AutoScoutStep{});
    EXPECT_EQ(auto_scout_due(evening, AutoScoutMemory{}, 30, SteadyTime{} + 1h), AutoScoutStep{});
}

// A clock without a date gives the same key every day, so the key cannot tell a new day from the
// last one.
TEST(AutoScoutSchedule, DatelessClockKeyIsOnce) {
    EXPECT_EQ(kestrune::pre_open_key_for(""), "once");
    EXPECT_EQ(kestrune::pre_open_key_for("2026-12-15"), "2026-12-15");
}

}  // namespace
