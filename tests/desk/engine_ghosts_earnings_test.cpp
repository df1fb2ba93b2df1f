#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/engine_pass_probe.h"
#include "desk/firing_lead.h"
#include "desk/ghosts_and_earnings_probe.h"
#include "desk/seeded_session_anchor.h"
#include "desk/tradier_calendar_body.h"
#include "foundation/time/eastern_time.h"
#include "scout/earnings_cache.h"
#include "support/eventually.h"

namespace kestrune {
namespace {

using testing::HttpReply;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kFridayMorningMs = 1'749'825'000'000;  // 2025-06-13 10:30 US Eastern
constexpr std::int64_t kMondayMorningMs = 1'750'084'200'000;  // 2025-06-16 10:30 US Eastern
constexpr const char* kCalendarsPath = "/beta/markets/fundamentals/calendars";

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

// Tradier's corporate calendar for KSTR: a report on `date`, after the close.
HttpReply calendar_reply(const std::string& date) { return HttpReply::text(200, testing::tradier_calendar_body(date)); }

BookEvaluation firing_swing_long(const SettingsRecord& settings) {
    BookEvaluation e = firing_day_long(settings);
    e.book = BookKind::swing_long;
    e.day = false;
    e.tape.day_book = false;
    return e;
}

// A connected paper desk on the fake Tradier account, one watched ticker.
class GhostsAndEarnings : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    GhostsAndEarnings() {
        folder.wall.set(kMondayMorningMs);
        engine = make_engine(engine_options());
        engine->settings().set_book_enabled(BookKind::day_long, true);
        engine->settings().set_book_enabled(BookKind::swing_long, true);
        const Result<std::string> report = engine->connect();
        EXPECT_TRUE(report.ok()) << report.error();
        SymbolState row;
        row.symbol = "KSTR";
        EnginePassProbe::put_row(*engine, row);
        EnginePassProbe::set_regime(*engine, "BULL_QUIET");
        at(kMondayMorningMs);
    }

    // The wall clock and the desk's market clock at `ms`, market open: the
    // broker's clock as the desk reads it when it connects.
    void at(std::int64_t ms) {
        folder.wall.set(ms);
        const std::string date = eastern_date_string(ms);
        const nlohmann::json clock = {{"clock", {{"state", "open"}, {"date", date}, {"timestamp", ms / kSecond}}}};
        tradier.reply("GET", "/markets/clock", HttpReply::text(200, clock.dump()));
        const Result<std::string> report = engine->connect();
        EXPECT_TRUE(report.ok()) << report.error();
        EXPECT_EQ(engine->market().market_text(), "open");
        testing::seed_session_anchor(*engine, date, SimBroker::kDefaultStartCash);
    }

    SymbolPassWork flat_pass(const BookEvaluation& lead, double bid, double ask, double last) {
        SymbolPassWork work = EnginePassProbe::flat_work(*engine, "KSTR", lead, last);
        work.quote.bid = bid;
        work.quote.ask = ask;
        work.quote.last = last;
        paper().update_quote("KSTR", bid, ask, last);
        EnginePassProbe::flat_branch(*engine, work);
        EnginePassProbe::put_row(*engine, work.row);
        return work;
    }

    SymbolPassWork held_swing(double bid, double ask, double last) {
        const BookEvaluation lead = firing_swing_long(engine->settings().book(BookKind::swing_long));
        SymbolPassWork work = EnginePassProbe::flat_work(*engine, "KSTR", lead, last);
        work.holding = work.row.holding && work.row.qty > 0;
        work.position_settings = engine->settings().book(BookKind::swing_long);
        work.quote.bid = bid;
        work.quote.ask = ask;
        work.quote.last = last;
        paper().update_quote("KSTR", bid, ask, last);
        EnginePassProbe::held_branch(*engine, work);
        EnginePassProbe::put_row(*engine, work.row);
        return work;
    }

    // One pass's step of the blocked ghosts, with `lead` as the pass's only
    // evaluated book.
    void step_ghosts(const BookEvaluation& lead, double price) {
        const SymbolPassWork work = EnginePassProbe::flat_work(*engine, "KSTR", lead, price);
        GhostsAndEarningsProbe::step_blocked_ghosts(*engine, work);
    }

    // The reports the desk keeps in its folder's earnings cache, as
    // "SYMBOL date WHEN".
    std::vector<std::string> learned_reports() const {
        std::vector<std::string> reports;
        for (const CalendarEvent& row : read_earnings_cache(folder.data() + "earnings.json")) {
            reports.push_back(row.symbol + " " + row.date + " " + row.when);
        }
        return reports;
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(GhostsAndEarnings, ABlockedEntrysGhostIsSteppedByItsOwnBookOnLaterPasses) {
    const BookEvaluation lead = firing_day_long(engine->settings().book(BookKind::day_long));
    // Not armed: the entry is blocked and its ghost opens.
    const SymbolPassWork blocked = flat_pass(lead, 100.00, 100.10, 100.05);
    ASSERT_EQ(blocked.trace.first_code, "desk_not_armed");
    BlockedGhostTrackerState state = EnginePassProbe::blocked_ghost_state(*engine);
    ASSERT_EQ(state.open.size(), 1u);
    const BlockedGhost opened = state.open[0];
    EXPECT_EQ(opened.book, "day_long");
    EXPECT_EQ(opened.layer, "execution");
    ASSERT_GT(opened.stop_px, 0);

    // Another book's pass leaves it alone.
    at(kMondayMorningMs + 10 * kMinute);
    BookEvaluation other = firing_swing_long(engine->settings().book(BookKind::swing_long));
    step_ghosts(other, opened.stop_px - 1);
    state = EnginePassProbe::blocked_ghost_state(*engine);
    ASSERT_EQ(state.open.size(), 1u);
    EXPECT_DOUBLE_EQ(state.open[0].row.last_price, opened.row.last_price);

    // A book the pass did not read steps nothing either.
    BookEvaluation unread = lead;
    unread.evaluated = false;
    step_ghosts(unread, opened.stop_px - 1);
    ASSERT_EQ(EnginePassProbe::blocked_ghost_state(*engine).open.size(), 1u);

    // Its own book marks it in profit and keeps it open ...
    step_ghosts(lead, 100.40);
    state = EnginePassProbe::blocked_ghost_state(*engine);
    ASSERT_EQ(state.open.size(), 1u);
    EXPECT_DOUBLE_EQ(state.open[0].row.last_price, 100.40);
    EXPECT_DOUBLE_EQ(state.open[0].best_px, 100.40);

    // ... and closes and grades it once the price goes through the stop.
    at(kMondayMorningMs + 20 * kMinute);
    step_ghosts(lead, opened.stop_px - 1);
    state = EnginePassProbe::blocked_ghost_state(*engine);
    EXPECT_TRUE(state.open.empty());
    ASSERT_EQ(state.recent.size(), 1u);
    EXPECT_EQ(state.recent[0].value("block_code", ""), "desk_not_armed");
    EXPECT_FALSE(state.recent[0].value("exit_reason", "").empty());
    EXPECT_EQ(state.recent[0].value("verdict", ""), "good_block");
}

TEST_F(GhostsAndEarnings, EveryWorkerPassRefreshesAtMostEveryTenMinutesWhenTheSymbolsChange) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16"));
    engine->tick_once();
    ASSERT_EQ(tradier.requests_to(kCalendarsPath).size(), 1u);
    EXPECT_NE(tradier.requests_to(kCalendarsPath)[0].target.find("symbols=KSTR"), std::string::npos);
    EXPECT_EQ(learned_reports(), std::vector<std::string>{"KSTR 2025-06-16 AMC"});
    engine->tick_once();
    EXPECT_EQ(tradier.requests_to(kCalendarsPath).size(), 1u);

    // A new ticker changes the question, asked again ten minutes after the
    // last attempt.
    SymbolState row;
    row.symbol = "OTHR";
    EnginePassProbe::put_row(*engine, row);
    folder.steady.advance(9 * kMinute);
    engine->tick_once();
    EXPECT_EQ(tradier.requests_to(kCalendarsPath).size(), 1u);
    folder.steady.advance(kMinute);
    engine->tick_once();
    const std::vector<testing::RecordedRequest> asked = tradier.requests_to(kCalendarsPath);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].target.find("symbols=KSTR,OTHR"), std::string::npos) << asked[1].target;
}

TEST_F(GhostsAndEarnings, TheBrokerIsAskedWithTheDeskRecordsOpen) {
    // The calendar's reply waits until the test lets it go, with no limit of
    // its own: a reply that gave up first would free a desk lock held across
    // the request before the row read below timed out, and hide the fault.
    // The guard below lets it go on every way out of the test.
    const auto answer = std::make_shared<std::atomic<bool>>(false);
    tradier.reply_with("GET", kCalendarsPath, [answer](const testing::RecordedRequest&) {
        while (!answer->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return calendar_reply("2025-06-16");
    });
    std::jthread worker([this] { engine->tick_once(); });
    // Lets the reply go before the worker is joined, on every way out.
    struct Release {
        std::atomic<bool>& answer;
        ~Release() { answer.store(true); }
    } const release{*answer};
    ASSERT_TRUE(testing::eventually([this] { return tradier.requests_to(kCalendarsPath).size() == 1; }));
    // The reply is still on its way: the request is out and the desk's
    // rows answer every other thread.
    std::future<std::optional<SymbolState>> row =
        std::async(std::launch::async, [this] { return engine->symbol_row("KSTR"); });
    EXPECT_TRUE(testing::eventually(
        [&row] { return row.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    answer->store(true);
    worker.join();
    EXPECT_EQ(learned_reports(), std::vector<std::string>{"KSTR 2025-06-16 AMC"});
}

TEST_F(GhostsAndEarnings, AHeldSwingIsFlattenedBeforeTheCloseOfItsReportDateOnly) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16"));
    at(kFridayMorningMs);
    engine->arm_orders();
    const BookEvaluation lead = firing_swing_long(engine->settings().book(BookKind::swing_long));
    const SymbolPassWork entry = flat_pass(lead, 99.95, 100.02, 100.05);
    ASSERT_TRUE(entry.entry_sent) << ::testing::PrintToString(entry.row.reasons);
    ASSERT_GT(entry.row.qty, 0);
    ASSERT_FALSE(entry.row.day_entry);
    engine->tick_once();  // the worker's pass refreshes the calendar

    // Friday at 15:50: the report is after Monday's close, not before the
    // next session.
    at(kFridayMorningMs + 320 * kMinute);
    const SymbolPassWork friday = held_swing(100.40, 100.45, 100.42);
    EXPECT_EQ(friday.row.qty, entry.row.qty) << ::testing::PrintToString(friday.row.reasons);
    EXPECT_FALSE(has_line(friday.row.reasons, "Earnings before the next session"));

    // Monday at 15:00: the report date, before the flatten window.
    at(kMondayMorningMs + 270 * kMinute);
    const SymbolPassWork early = held_swing(100.40, 100.45, 100.42);
    EXPECT_EQ(early.row.qty, entry.row.qty) << ::testing::PrintToString(early.row.reasons);
    EXPECT_EQ(paper().fills().size(), 1u);

    // Monday at 15:50: flattened before the close.
    at(kMondayMorningMs + 320 * kMinute);
    const SymbolPassWork flattened = held_swing(100.40, 100.45, 100.42);
    EXPECT_TRUE(has_line(flattened.row.reasons, "Earnings before the next session - swing lot flattens"))
        << ::testing::PrintToString(flattened.row.reasons);
    EXPECT_EQ(flattened.row.qty, 0) << ::testing::PrintToString(flattened.row.reasons);
    const std::vector<PaperFill> fills = paper().fills();
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1].side, OrderSide::sell);
    EXPECT_EQ(fills[1].qty, entry.row.qty);
}

TEST_F(GhostsAndEarnings, TheSwitchOffKeepsTheSwingThroughItsReport) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16"));
    SettingsRecord desk = engine->settings().desk();
    desk.earnings_flatten_swing = false;
    engine->settings().apply_desk(desk, false);
    at(kFridayMorningMs);
    engine->arm_orders();
    const SymbolPassWork entry = flat_pass(firing_swing_long(engine->settings().book(BookKind::swing_long)), 99.95,
                                           100.02, 100.05);
    ASSERT_GT(entry.row.qty, 0);
    engine->tick_once();  // the worker's pass refreshes the calendar
    at(kMondayMorningMs + 320 * kMinute);
    const SymbolPassWork monday = held_swing(100.40, 100.45, 100.42);
    EXPECT_EQ(monday.row.qty, entry.row.qty) << ::testing::PrintToString(monday.row.reasons);
    EXPECT_FALSE(has_line(monday.row.reasons, "Earnings before the next session"));
}

}  // namespace
}  // namespace kestrune
