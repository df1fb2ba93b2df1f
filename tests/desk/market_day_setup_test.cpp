/*
 * Steps a paper trading desk through one scripted market day and checks when it buys, how its stop
 * moves and when it sells. The engine tests go minute by minute: each pass_after call returns the
 * watched symbol's row, and the described rows pile up in a history string that failures print.
 * The serving tests leave the engine out: one reads the day through a BrokerSession for each
 * broker while a shared wall clock is moved, the other hands damaged fixture text to the parser.
 * Minutes count from the open, so minute 0 is 09:30 and minute -60 is 08:30.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/market_day_desk.h"
#include "market/fake_brokers.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/market_day.h"
#include "support/test_paths.h"

namespace kestrune {
namespace {

using testing::DeskFolder;
using testing::FakeBrokers;
using testing::FakeTradier;
using testing::MarketDay;
using testing::WsAction;

// Doubles as the fixture's file name: the parser test opens it under market_day with .json added.
constexpr const char* kDay = testing::MarketDayDesk::kDay;
constexpr int kFirstMinute = testing::MarketDayDesk::kFirstMinute;

// A paper desk on the fake Tradier through the scripted day.
class MarketDaySetup : public ::testing::Test, protected testing::MarketDayDesk {
protected:
    void SetUp() override { start("tradier"); }

    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the engine may not exist
    // here.
    void TearDown() override {
        if (engine) engine->stop();
    }

    // Accepts either long book, so the caller's loop stops at whichever fires first. The day_long
    // check after the loop then fails if swing_long came first, instead of the loop passing over
    // it. The empty test must stay ahead of front().
    static bool fires_long(const SymbolState& row) {
        return row.verdict.action == EntryAction::buy && row.verdict.window == "FIRE" && !row.reasons.empty() &&
               (row.reasons.front() == "Active book: day_long" || row.reasons.front() == "Active book: swing_long");
    }
};

TEST_F(MarketDaySetup, TheDayLongBookFiresAtTheScriptedSetupAndNotBefore) {
    // The desk reads the market by itself: no entry passes while it is
    // unknown.
    EXPECT_EQ(engine->market().regime().regime_name, "UNKNOWN");
    // One pass before the watched range gives the desk its first reading of the market, which
    // turns the regime from UNKNOWN.
    pass_after(kFirstMinute - 1);
    EXPECT_NE(engine->market().regime().regime_name, "UNKNOWN");
    std::optional<int> fired_at;
    std::string history;
    // Starts well before judging the result, so a fire ahead of the setup minute is caught and
    // fails the lower bound below. The loop ends at the first fire or two minutes past the setup.
    for (int minute = kFirstMinute; minute <= day->setup_minute() + 2 && !fired_at; ++minute) {
        const SymbolState row = pass_after(minute);
        history += described(minute, row) + "\n";
        if (fires_long(row)) fired_at = minute;
    }
    // Fatal, because the next lines dereference fired_at.
    ASSERT_TRUE(fired_at) << history;
    EXPECT_GE(*fired_at, day->setup_minute()) << history;
    EXPECT_LE(*fired_at, day->setup_minute() + 2) << history;
    // No pass has run since the fire, so the engine's row still holds that verdict.
    const SymbolState row = *engine->symbol_row(day->symbol());
    EXPECT_EQ(row.reasons.front(), "Active book: day_long");
    EXPECT_EQ(row.verdict.gate, "fired");
}

TEST_F(MarketDaySetup, AnArmedPaperDeskEntersTrailsItsStopUpAndLeavesOnTheFall) {
    // Orders are armed before the first pass, so the whole day runs armed.
    EXPECT_TRUE(engine->arm_orders().ok());
    std::string history;
    std::optional<int> filled_at;
    double first_stop = 0;
    double highest_stop = 0;
    std::optional<int> stop_raised_at;
    std::optional<int> flat_at;
    for (int minute = kFirstMinute; minute <= day->fall_minute() + 5 && !flat_at; ++minute) {
        const SymbolState row = pass_after(minute);
        history += described(minute, row) + "\n";
        // The first row with shares sets the baseline stop that later raises are measured against.
        if (!filled_at && row.qty > 0) {
            filled_at = minute;
            first_stop = row.stop_price;
        }
        if (filled_at && row.qty > 0) {
            // Keeps only the first raise; the highest stop goes on being tracked after it.
            if (!stop_raised_at && row.stop_price > first_stop) stop_raised_at = minute;
            highest_stop = std::max(highest_stop, row.stop_price);
        }
        // The quantity is also 0 before the entry, so flat only counts once a fill has been seen.
        if (filled_at && row.qty == 0) flat_at = minute;
    }
    ASSERT_TRUE(filled_at) << history;
    // The entry rests at the breakout's close and fills on the retest.
    EXPECT_GE(*filled_at, day->setup_minute()) << history;
    // A setup at minute 40, for example, allows a fill at 40, 41 or 42.
    EXPECT_LE(*filled_at, day->setup_minute() + 2) << history;
    EXPECT_GT(first_stop, 0) << history;
    ASSERT_TRUE(stop_raised_at) << history;
    // The raise has to come while the price still holds, not during the fall.
    EXPECT_LT(*stop_raised_at, day->fall_minute()) << history;
    // One tiny raise is not enough: a first stop of 50.00 has to reach above 51.00 at some point.
    EXPECT_GT(highest_stop, first_stop + 1.0) << history;
    // The fall takes the price through the trailed stop and the desk is out.
    ASSERT_TRUE(flat_at) << history;
    EXPECT_GE(*flat_at, day->fall_minute()) << history;
    EXPECT_LE(*flat_at, day->fall_minute() + 2) << history;

    // The afternoon passes flat until the trade's two-hour follow-up is due.
    for (int minute = *flat_at + 10; minute <= *filled_at + 125; minute += 10) pass_after(minute);
    const std::vector<PaperLedgerRow> ledger = engine->books().ledger_rows();
    // Entry and exit together make one ledger row. The check is fatal because ledger[0] is read
    // next.
    ASSERT_EQ(ledger.size(), 1U);
    EXPECT_EQ(ledger[0].trades, 1);
    EXPECT_EQ(engine->day_trades_used(), 1) << "bought and sold the same session";
    // The journal holds the entry and the exit once each, and the entry's
    // two-hour follow-up.
    int follow_ups = 0;
    // The empty defaults let records without a kind or an event pass by instead of throwing.
    for (const nlohmann::json& record : journal_records()) {
        if (record.value("kind", "") == "ghost" && record.value("event", "") == "entry") ++follow_ups;
    }
    // Compares whole lists, so an extra, missing or reordered trade fails.
    EXPECT_EQ(journal_trades(), (std::vector<std::string>{"entry buy", "exit sell"}));
    EXPECT_EQ(follow_ups, 1);
}

// The day as the desk's own broker clients read it, for each broker: the
// clock's phase, quotes and bars as of the clock, and an unknown symbol.
TEST(MarketDayServing, BothBrokersServeTheDayAsOfTheWallClock) {
    std::string error;
    const std::optional<MarketDay> day = MarketDay::load(kDay, &error);
    ASSERT_TRUE(day) << error;
    DeskFolder folder;
    FakeBrokers brokers;
    // Both fake servers and the session below read the same wall clock, so one set() moves the day
    // for all of them.
    day->serve(brokers.tradier, folder.wall);
    day->serve(brokers.alpaca, folder.wall);
    const std::string symbol = day->symbol();
    // Index 9 is the tenth minute from the open, and its close is the price expected throughout
    // the open-market checks.
    const testing::DayBar tenth = *day->day_minute(symbol, 9);  // 09:39
    ASSERT_EQ(day->daily("SPY").size(), 300U);

    for (const char* broker : {"tradier", "alpaca"}) {
        SCOPED_TRACE(broker);
        // A new session for each broker, so nothing read from the first can answer for the second.
        // It is given both endpoints, and configure() picks the broker.
        BrokerSession session(brokers.tradier_endpoints(), brokers.alpaca_endpoints(), folder.wall, folder.steady);
        session.configure(FakeBrokers::settings_for(broker));

        // On the second round this turns the clock back from 09:40:30, so each broker starts
        // before the open.
        folder.wall.set(day->minute_ms(-60));  // 08:30
        Result<MarketClock> clock = session.clock();
        ASSERT_TRUE(clock.ok()) << clock.error();
        EXPECT_EQ(clock.value().state, "premarket");

        // 09:40:30: the 09:39 bar is the last one completed.
        folder.wall.set(day->minute_ms(10) + 30'000);
        clock = session.clock();
        ASSERT_TRUE(clock.ok()) << clock.error();
        EXPECT_EQ(clock.value().state, "open");

        // Three symbols are asked and one comes back: those the day doesn't know are left out
        // without failing the request.
        const Result<std::vector<Quote>> quotes = session.quotes({symbol, "VIX", "$VIX.X"});
        ASSERT_TRUE(quotes.ok()) << quotes.error();
        ASSERT_EQ(quotes.value().size(), 1U);
        EXPECT_EQ(quotes.value().front().symbol, symbol);
        EXPECT_DOUBLE_EQ(quotes.value().front().last, tenth.close);

        const Result<std::vector<Bar>> daily = session.daily_bars("SPY");
        ASSERT_TRUE(daily.ok()) << daily.error();
        ASSERT_FALSE(daily.value().empty());
        // The session may return fewer than the 300 bars the day holds, but the newest one has to
        // match.
        EXPECT_LE(daily.value().size(), 300U);
        EXPECT_DOUBLE_EQ(daily.value().back().close, day->daily("SPY").back().close);
        // A refusal and an empty answer are both accepted for an unknown symbol.
        const Result<std::vector<Bar>> unknown = session.daily_bars("VIX");
        EXPECT_TRUE(!unknown.ok() || unknown.value().empty());

        const Result<std::vector<Bar>> minutes = session.intraday_bars(symbol, "1min", 5);
        ASSERT_TRUE(minutes.ok()) << minutes.error();
        ASSERT_FALSE(minutes.value().empty());
        EXPECT_EQ(minutes.value().back().t_ms, tenth.t_ms);
        EXPECT_DOUBLE_EQ(minutes.value().back().close, tenth.close);
        // A regular session is 390 minutes, 09:30 to 16:00, and only ten of today's have
        // completed.
        EXPECT_GT(minutes.value().size(), 390U);  // the sessions before the day as well

        const Result<std::vector<Bar>> fives = session.intraday_bars(symbol, "5min", 5);
        ASSERT_TRUE(fives.ok()) << fives.error();
        ASSERT_FALSE(fives.value().empty());
        // Bars are stamped at their start: the 09:35 bar covers 09:35 to 09:39, so it closes at
        // the 09:39 minute's close.
        EXPECT_EQ(fives.value().back().t_ms, day->minute_ms(5));
        EXPECT_DOUBLE_EQ(fives.value().back().close, tenth.close);
    }
}

TEST(MarketDayServing, AFixtureThatDoesNotReadIsRefusedWithAReason) {
    const std::string text =
        testing::file_text(std::string(test_paths::fixtures_dir()) + "/market_day/" + kDay + ".json");
    ASSERT_FALSE(text.empty());
    // Changes only the first match, so each case carries a single edit.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        const std::size_t at = changed.find(from);
        return at == std::string::npos ? std::string() : changed.replace(at, from.size(), to);
    };
    // Where a value is swapped, the old one moves to a spare "was" key: "p0":5 becomes
    // "p0":-1,"was":5. The text stays well-formed JSON, so the parser has to refuse the value
    // itself and not the syntax.
    const std::vector<std::string> broken = {
        "",
        "null",
        text.substr(0, text.size() / 2),                      // truncated
        replaced("\"open_ms\":", "\"open_ms\":\"x\",\"was\":"),  // mistyped
        replaced("\"date\":\"2025-06-17\"", "\"date\":\"17/06/2025\""),
        replaced("\"dc\":[", "\"dc\":[1,"),                    // one daily bar too many
        replaced("\"bars\":[[", "\"bars\":[[null,"),            // a bar of the wrong shape
        replaced("\"p0\":", "\"p0\":-1,\"was\":"),               // a price below zero
        replaced("\"symbol\":\"KVXA\"", "\"symbol\":\"ZZZZ\""),  // no minutes for the watched one
    };
    for (std::size_t i = 0; i < broken.size(); ++i) {
        std::string error;
        EXPECT_FALSE(MarketDay::parse(broken[i], &error)) << i;
        EXPECT_FALSE(error.empty()) << i;
    }
    std::string error;
    // The untouched text has to parse, which shows that the fixture is not what gets the cases
    // above refused.
    EXPECT_TRUE(MarketDay::parse(text, &error)) << error;
    EXPECT_FALSE(MarketDay::load("no_such_day", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kestrune
