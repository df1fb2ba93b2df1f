#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/engine_paper_probe.h"
#include "desk/engine_pass_probe.h"
#include "desk/firing_lead.h"
#include "desk/ghosts_and_earnings_probe.h"
#include "desk/seeded_session_anchor.h"
#include "desk/tradier_calendar_body.h"
#include "foundation/time/eastern_time.h"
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
HttpReply calendar_reply(const std::string& date, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    HttpReply reply = HttpReply::text(200, testing::tradier_calendar_body(date));
    reply.delay = delay;
    return reply;
}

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
        engine->set_book_enabled(BookKind::day_long, true);
        engine->set_book_enabled(BookKind::swing_long, true);
        const Result<std::string> report = engine->connect();
        EXPECT_TRUE(report.ok()) << report.error();
        SymbolState row;
        row.symbol = "KSTR";
        EnginePassProbe::put_row(*engine, row);
        EnginePassProbe::set_regime(*engine, "BULL_QUIET");
        at(kMondayMorningMs);
    }

    // The wall clock and the desk's market clock at `ms`, market open.
    void at(std::int64_t ms) {
        folder.wall.set(ms);
        MarketClock clock;
        clock.state = "open";
        clock.date = eastern_date_string(ms);
        clock.timestamp = ms / kSecond;
        GhostsAndEarningsProbe::set_clock(*engine, clock);
        testing::seed_session_anchor(*engine, clock.date, SimBroker::kDefaultStartCash);
    }

    SymbolPassWork flat_pass(const BookEvaluation& lead, double bid, double ask, double last) {
        SymbolPassWork work = EnginePassProbe::flat_work(*engine, "KSTR", lead, last);
        work.quote.bid = bid;
        work.quote.ask = ask;
        work.quote.last = last;
        EnginePaperProbe::paper(*engine).update_quote("KSTR", bid, ask, last);
        EnginePassProbe::flat_branch(*engine, work);
        EnginePassProbe::put_row(*engine, work.row);
        return work;
    }

    SymbolPassWork held_swing(double bid, double ask, double last) {
        const BookEvaluation lead = firing_swing_long(engine->book_settings(BookKind::swing_long));
        SymbolPassWork work = EnginePassProbe::flat_work(*engine, "KSTR", lead, last);
        work.holding = work.row.holding && work.row.qty > 0;
        work.position_settings = engine->book_settings(BookKind::swing_long);
        work.quote.bid = bid;
        work.quote.ask = ask;
        work.quote.last = last;
        EnginePaperProbe::paper(*engine).update_quote("KSTR", bid, ask, last);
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

    std::unique_ptr<Engine> engine;
};

TEST_F(GhostsAndEarnings, ABlockedEntrysGhostIsSteppedByItsOwnBookOnLaterPasses) {
    const BookEvaluation lead = firing_day_long(engine->book_settings(BookKind::day_long));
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
    BookEvaluation other = firing_swing_long(engine->book_settings(BookKind::swing_long));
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

TEST_F(GhostsAndEarnings, TheDeskLearnsTheReportDateFromTradierOncePerDateAndSymbols) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16"));
    GhostsAndEarningsProbe::refresh_earnings(*engine);
    const std::vector<testing::RecordedRequest> asked = tradier.requests_to(kCalendarsPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].target.find("symbols=KSTR"), std::string::npos) << asked[0].target;

    // Reported after the close on the 16th: before the session after the
    // 16th, not before the 16th's own session.
    EXPECT_TRUE(GhostsAndEarningsProbe::earnings_before_next_session(*engine, "KSTR", "2025-06-16"));
    EXPECT_FALSE(GhostsAndEarningsProbe::earnings_before_next_session(*engine, "KSTR", "2025-06-13"));
    EXPECT_FALSE(GhostsAndEarningsProbe::earnings_before_next_session(*engine, "KSTR", "2025-06-17"));
    EXPECT_FALSE(GhostsAndEarningsProbe::earnings_before_next_session(*engine, "OTHR", "2025-06-16"));

    // The same date and symbols ask nothing again.
    GhostsAndEarningsProbe::refresh_earnings(*engine);
    EXPECT_EQ(tradier.requests_to(kCalendarsPath).size(), 1u);
    // The cache outlives the desk: a new desk on the folder knows the date
    // before it asks.
    engine.reset();
    engine = make_engine(engine_options());
    EXPECT_TRUE(GhostsAndEarningsProbe::earnings_before_next_session(*engine, "KSTR", "2025-06-16"));
}

TEST_F(GhostsAndEarnings, EveryWorkerPassRefreshesAtMostEveryTenMinutesWhenTheSymbolsChange) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16"));
    engine->tick_once();
    ASSERT_EQ(tradier.requests_to(kCalendarsPath).size(), 1u);
    EXPECT_TRUE(GhostsAndEarningsProbe::earnings_before_next_session(*engine, "KSTR", "2025-06-16"));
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

TEST_F(GhostsAndEarnings, TheBrokerIsAskedWithTheDeskMutexFree) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16", std::chrono::milliseconds(400)));
    std::jthread worker([this] { GhostsAndEarningsProbe::refresh_earnings(*engine); });
    ASSERT_TRUE(testing::eventually([this] { return tradier.requests_to(kCalendarsPath).size() == 1; }));
    // The reply is still on its way: the request is out and the desk's
    // records stay open to every other thread.
    EXPECT_TRUE(GhostsAndEarningsProbe::engine_mutex_free(*engine));
    worker.join();
    EXPECT_TRUE(GhostsAndEarningsProbe::earnings_before_next_session(*engine, "KSTR", "2025-06-16"));
}

TEST_F(GhostsAndEarnings, AHeldSwingIsFlattenedBeforeTheCloseOfItsReportDateOnly) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16"));
    at(kFridayMorningMs);
    engine->arm_orders();
    const BookEvaluation lead = firing_swing_long(engine->book_settings(BookKind::swing_long));
    const SymbolPassWork entry = flat_pass(lead, 99.95, 100.02, 100.05);
    ASSERT_TRUE(entry.entry_sent) << ::testing::PrintToString(entry.row.reasons);
    ASSERT_GT(entry.row.qty, 0);
    ASSERT_FALSE(entry.row.day_entry);
    GhostsAndEarningsProbe::refresh_earnings(*engine);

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
    EXPECT_EQ(EnginePaperProbe::paper(*engine).fills().size(), 1u);

    // Monday at 15:50: flattened before the close.
    at(kMondayMorningMs + 320 * kMinute);
    const SymbolPassWork flattened = held_swing(100.40, 100.45, 100.42);
    EXPECT_TRUE(has_line(flattened.row.reasons, "Earnings before the next session - swing lot flattens"))
        << ::testing::PrintToString(flattened.row.reasons);
    EXPECT_EQ(flattened.row.qty, 0) << ::testing::PrintToString(flattened.row.reasons);
    const std::vector<PaperFill> fills = EnginePaperProbe::paper(*engine).fills();
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1].side, OrderSide::sell);
    EXPECT_EQ(fills[1].qty, entry.row.qty);
}

TEST_F(GhostsAndEarnings, TheSwitchOffKeepsTheSwingThroughItsReport) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16"));
    SettingsRecord desk = engine->desk_settings();
    desk.earnings_flatten_swing = false;
    engine->apply_desk_settings(desk, false);
    at(kFridayMorningMs);
    engine->arm_orders();
    const SymbolPassWork entry = flat_pass(firing_swing_long(engine->book_settings(BookKind::swing_long)), 99.95,
                                           100.02, 100.05);
    ASSERT_GT(entry.row.qty, 0);
    GhostsAndEarningsProbe::refresh_earnings(*engine);
    at(kMondayMorningMs + 320 * kMinute);
    const SymbolPassWork monday = held_swing(100.40, 100.45, 100.42);
    EXPECT_EQ(monday.row.qty, entry.row.qty) << ::testing::PrintToString(monday.row.reasons);
    EXPECT_FALSE(has_line(monday.row.reasons, "Earnings before the next session"));
}

}  // namespace
}  // namespace kestrune
