/*
 * Checks when automatic scouting starts a pass and when it holds back. Each test sets the fake
 * market and clocks, then acts through switch_on() or check(), which also wait for a started pass
 * to end, so the next step meets an idle runner. While the market is closed, one pass is allowed
 * per market date inside the window before the open; while it is open, passes follow an interval.
 * passes_run has to grow with each pass, because the host is waited on by total count.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/scout_runner_fixture.h"

namespace {

using kestrune::MarketClock;
using kestrune::SettingsRecord;

constexpr std::int64_t kMinute = 60'000;

// The schedule on fake clocks. The broker lists nothing, so every pass is
// the built-in universe without quotes and ends at once.
class AutoScoutTest : public kestrune::testing::ScoutRunnerFixture {
protected:
    static MarketClock closed_clock(const char* date = "2026-12-15") {
        MarketClock clock;
        clock.state = "closed";
        clock.next_state = "open";
        clock.date = date;
        clock.next_change = "09:30";
        return clock;
    }

    static MarketClock open_clock() {
        MarketClock clock;
        clock.state = "open";
        clock.next_state = "postmarket";
        clock.date = "2026-12-15";
        clock.next_change = "16:00";
        return clock;
    }

    // The steady clock shifts by the wall clock's jump, which has to be worked out before the wall
    // is set. From the fixture's 10:00 to 09:12 the jump is -2,880,000 ms, so steady goes back
    // from 5,000,000 to 2,120,000.
    void at(int hour, int minute, int day = 15) {
        const std::int64_t target = eastern_ms(hour, minute, day);
        steady.advance(target - wall.now_ms());
        wall.set(target);
    }

    void later(std::int64_t ms) {
        wall.advance(ms);
        steady.advance(ms);
    }

    // One worker check; true when it started a pass (waited for to its end).
    bool check() {
        const int before = host.record().passes;
        runner.auto_scout_check();
        // The pass may still be running or may have ended already, so either a raised count or a
        // busy runner is taken as a start.
        if (host.record().passes == before && !runner.running()) return false;
        EXPECT_TRUE(host.wait_for_passes(runner, ++passes_run));
        return true;
    }

    void switch_on() {
        runner.set_auto_scout(true);
        if (runner.running() || host.record().passes > passes_run) {
            EXPECT_TRUE(host.wait_for_passes(runner, ++passes_run));
        }
    }
};

TEST_F(AutoScoutTest, SwitchedOnAt0912WhileClosedStartsOncePerDate) {
    at(9, 12);
    host.set_market("closed", closed_clock());
    switch_on();
    EXPECT_EQ(host.record().passes, 1) << "1,080 s before the open is inside the pre-open window";
    EXPECT_TRUE(host.enable_auto_scout());
    EXPECT_EQ(host.record().auto_scout_writes, std::vector<bool>{true});
    EXPECT_EQ(host.record().settings_saves, 1);
    EXPECT_EQ(host.record().wakes, 1);
    EXPECT_TRUE(logged("Auto-scout ON \u2014 15\u201320 min before the open to refresh overnight leads, then about "
                       "every 30 min while the market is open; dead leads drop, open lots stay",
                       kestrune::kLogInfo));
    // 09:13 to 09:15 is 17 to 15 minutes before the open, still inside the window, so only the
    // remembered date can refuse a pass here.
    for (int minute = 13; minute <= 15; ++minute) {
        at(9, minute);
        EXPECT_FALSE(check()) << "09:" << minute << ": the date key matches";
    }

    // Moving the wall clock does not change the date in the market clock, so the new date has to
    // be handed to the host as well.
    at(9, 12, 16);
    host.set_market("closed", closed_clock("2026-12-16"));
    EXPECT_TRUE(check()) << "a new market date";
    EXPECT_TRUE(logged("Auto-scout: 15\u201320 minutes before the open \u2014 refresh leads, drop overnight dead names",
                       kestrune::kLogInfo));
    at(9, 13, 16);
    EXPECT_FALSE(check());
}

TEST_F(AutoScoutTest, WorkerStartsThePreOpenPassInsideTheWindowOnly) {
    host.edit_desk([](SettingsRecord& desk) { desk.enable_auto_scout = true; });
    host.set_market("closed", closed_clock());
    at(9, 5);
    EXPECT_FALSE(check()) << "25 minutes before the open";
    at(9, 10);
    EXPECT_TRUE(check()) << "exactly 20 minutes before";
    at(9, 16);
    EXPECT_FALSE(check());
}

// Unlike the pre-open start, a start by the switch while the market is open is not remembered. The
// interval runs from the check that follows: nothing at 19 minutes, a pass at 20, and nothing 10
// minutes after that.
TEST_F(AutoScoutTest, SwitchedOnWhileOpenStartsNowAndAgainAfterThePass) {
    host.edit_desk([](SettingsRecord& desk) { desk.auto_scout_interval_min = 20; });
    at(11, 0);
    host.set_market("open", open_clock());
    switch_on();
    EXPECT_EQ(host.record().passes, 1);
    EXPECT_TRUE(check()) << "the switch remembered no start, so the first check starts one";
    later(19 * kMinute);
    EXPECT_FALSE(check());
    later(kMinute);
    EXPECT_TRUE(check()) << "20 minutes after the last automatic start";
    later(10 * kMinute);
    EXPECT_FALSE(check());
}

// With 10 minutes stored, the checks at 10 and 14 minutes after the start stay quiet and the one
// at 15 starts a pass.
TEST_F(AutoScoutTest, AnIntervalUnderFifteenActsAsFifteen) {
    host.edit_desk([](SettingsRecord& desk) {
        desk.enable_auto_scout = true;
        desk.auto_scout_interval_min = 10;  // past the sanitiser, as a hand-edited record could be
    });
    at(11, 0);
    host.set_market("open", open_clock());
    EXPECT_TRUE(check());
    later(10 * kMinute);
    EXPECT_FALSE(check());
    later(4 * kMinute);
    EXPECT_FALSE(check());
    later(kMinute);
    EXPECT_TRUE(check());
}

// The market clock is default-built, so "open" can come only from the desk's text beside it.
TEST_F(AutoScoutTest, UnknownClockBorrowsTheDeskMarketText) {
    host.edit_desk([](SettingsRecord& desk) { desk.enable_auto_scout = true; });
    at(11, 0);
    host.set_market("open", MarketClock{});
    EXPECT_TRUE(check());
}

TEST_F(AutoScoutTest, SwitchedOnFarFromTheOpenWaits) {
    at(7, 0);
    host.set_market("closed", closed_clock());
    switch_on();
    EXPECT_EQ(host.record().passes, 0);
    EXPECT_EQ(runner.status(), "Auto-scout on. Next run 15\u201320 minutes before the open, then while the market is open.");
    EXPECT_TRUE(host.enable_auto_scout());
}

// First the worker is stopped, then the broker is gone: each time the setting is written, no pass
// starts and the idle status stays, so no next run is announced.
TEST_F(AutoScoutTest, SwitchedOnWithoutBrokerOrWorkerOnlyStoresTheSetting) {
    at(11, 0);
    host.set_market("open", open_clock());
    host.set_worker_running(false);
    switch_on();
    host.set_worker_running(true);
    host.set_connected(false);
    switch_on();
    EXPECT_EQ(host.record().passes, 0);
    EXPECT_EQ(runner.status(), kestrune::ScoutRunner::kIdleStatus);
    EXPECT_EQ(host.record().auto_scout_writes, (std::vector<bool>{true, true}));
    EXPECT_FALSE(check()) << "the worker's check needs a broker too";
}

TEST_F(AutoScoutTest, SwitchedOffStartsNothing) {
    at(11, 0);
    host.set_market("open", open_clock());
    runner.set_auto_scout(false);
    EXPECT_TRUE(logged("Auto-scout OFF", kestrune::kLogInfo));
    EXPECT_FALSE(host.enable_auto_scout());
    EXPECT_FALSE(check());
    EXPECT_EQ(host.record().settings_saves, 1);
    EXPECT_EQ(host.record().wakes, 1);
}

}  // namespace
