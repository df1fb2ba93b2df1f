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
#include "desk/seeded_desk_folder.h"
#include "desk/seeded_session_anchor.h"
#include "desk/tradier_calendar_body.h"
#include "desk/tradier_quote_reply.h"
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
constexpr std::int32_t kSwingLot = 40;

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

// Tradier's corporate calendar for KSTR: a report on `date`, after the close.
HttpReply calendar_reply(const std::string& date) { return HttpReply::text(200, testing::tradier_calendar_body(date)); }

SymbolState watched(const std::string& ticker) {
    SymbolState row;
    row.symbol = ticker;
    return row;
}

// A long swing lot of KSTR the desk bought on Friday morning at 100.02,
// its stop and target set.
SymbolState held_swing_lot() {
    SymbolState row = watched("KSTR");
    row.set_position(kSwingLot, 100.02);
    row.last_price = 100.02;
    row.entry_ts_ms = kFridayMorningMs;
    row.day_entry = false;
    row.stop_price = 97.5;
    row.peak_price = 100.02;
    row.target_price = 106;
    row.initial_risk = 2.52;
    return row;
}

// A connected paper desk on the fake Tradier account, one watched ticker.
class GhostsAndEarnings : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    GhostsAndEarnings() { open_desk(watched("KSTR")); }

    // The desk opened on Monday morning on a folder a desk that ran before
    // left with `row`, both long books on, connected.
    void open_desk(const SymbolState& row) {
        engine.reset();
        folder.wall.set(kMondayMorningMs);
        const Status seeded = testing::seed_desk_folder(folder.data(), folder.wall, {row});
        ASSERT_TRUE(seeded.ok()) << seeded.message();
        engine = make_engine(engine_options());
        engine->settings().set_book_enabled(BookKind::day_long, true);
        engine->settings().set_book_enabled(BookKind::swing_long, true);
        const Result<std::string> report = engine->connect();
        EXPECT_TRUE(report.ok()) << report.error();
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

    // KSTR's quote at the broker, stamped now and read into the desk's cache.
    void quote(double bid, double ask, double last) {
        tradier.reply("GET", "/markets/quotes", testing::tradier_quote_reply("KSTR", bid, ask, last, folder.wall.now_ms()));
        EXPECT_TRUE(engine->broker_session().quotes({"KSTR"}).ok());
    }

    // KSTR's pass at the broker's quote; the intraday and daily bar reads
    // fail, so the held lot's stops and exits run on the quote. The row as
    // the pass leaves it.
    SymbolState held_pass(double bid, double ask, double last) {
        quote(bid, ask, last);
        folder.steady.advance(46 * kSecond);  // past the row's pass interval
        engine->passes().run("KSTR");
        return *engine->symbol_row("KSTR");
    }

    // The desk's seeded swing lot, as the desk holds it.
    void expect_swing_lot_held() {
        const std::optional<SymbolState> row = engine->symbol_row("KSTR");
        ASSERT_TRUE(row.has_value());
        ASSERT_EQ(row->qty, kSwingLot);
        ASSERT_FALSE(row->day_entry);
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
    ASSERT_TRUE(engine->add_to_monitor("OTHR", "long"));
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
    open_desk(held_swing_lot());
    expect_swing_lot_held();
    at(kFridayMorningMs);
    EXPECT_TRUE(engine->arm_orders().ok());
    quote(99.95, 100.02, 100.05);
    engine->tick_once();  // the worker's pass refreshes the calendar
    expect_swing_lot_held();

    // Friday at 15:50: the report is after Monday's close, not before the
    // next session.
    at(kFridayMorningMs + 320 * kMinute);
    const SymbolState friday = held_pass(100.40, 100.45, 100.42);
    EXPECT_EQ(friday.qty, kSwingLot) << ::testing::PrintToString(friday.reasons);
    EXPECT_FALSE(has_line(friday.reasons, "Earnings before the next session"));

    // Monday at 15:00: the report date, before the flatten window.
    at(kMondayMorningMs + 270 * kMinute);
    const SymbolState early = held_pass(100.40, 100.45, 100.42);
    EXPECT_EQ(early.qty, kSwingLot) << ::testing::PrintToString(early.reasons);
    EXPECT_TRUE(paper().fills().empty());  // the lot came in whole, and nothing is sold yet

    // Monday at 15:50: flattened before the close.
    at(kMondayMorningMs + 320 * kMinute);
    const SymbolState flattened = held_pass(100.40, 100.45, 100.42);
    EXPECT_TRUE(has_line(flattened.reasons, "Earnings before the next session - swing lot flattens"))
        << ::testing::PrintToString(flattened.reasons);
    EXPECT_EQ(flattened.qty, 0) << ::testing::PrintToString(flattened.reasons);
    const std::vector<PaperFill> fills = paper().fills();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].side, OrderSide::sell);
    EXPECT_EQ(fills[0].qty, kSwingLot);
}

TEST_F(GhostsAndEarnings, TheSwitchOffKeepsTheSwingThroughItsReport) {
    tradier.reply("GET", kCalendarsPath, calendar_reply("2025-06-16"));
    open_desk(held_swing_lot());
    expect_swing_lot_held();
    SettingsRecord desk = engine->settings().desk();
    desk.earnings_flatten_swing = false;
    engine->settings().apply_desk(desk, false);
    at(kFridayMorningMs);
    EXPECT_TRUE(engine->arm_orders().ok());
    quote(99.95, 100.02, 100.05);
    engine->tick_once();  // the worker's pass refreshes the calendar
    expect_swing_lot_held();
    at(kMondayMorningMs + 320 * kMinute);
    const SymbolState monday = held_pass(100.40, 100.45, 100.42);
    EXPECT_EQ(monday.qty, kSwingLot) << ::testing::PrintToString(monday.reasons);
    EXPECT_FALSE(has_line(monday.reasons, "Earnings before the next session"));
}

}  // namespace
}  // namespace kestrune
