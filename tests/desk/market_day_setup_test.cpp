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

#include "desk/desk_fixture.h"
#include "market/fake_brokers.h"
#include "support/eventually.h"
#include "support/market_day.h"

namespace kestrune {
namespace {

using testing::DeskFolder;
using testing::FakeBrokers;
using testing::FakeTradier;
using testing::MarketDay;
using testing::WsAction;

constexpr const char* kDay = "uptrend_breakout";
constexpr int kFirstMinute = -5;  // 09:25 Eastern, before the open

// A paper desk watching the day's ticker with only the day long book on,
// connected to the fake Tradier (REST and stream) while the day is served on
// fake clocks. Each minute's trades reach the desk through the stream, as a
// broker's would; everything else the desk asks for it gets over REST.
class MarketDaySetup : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        day = MarketDay::load(kDay, &error);
        ASSERT_TRUE(day) << error;
        day->serve(brokers.tradier, folder.wall);
        day->serve(brokers.alpaca, folder.wall);
        folder.wall.set(day->minute_ms(kFirstMinute));

        EngineOptions options = folder.options();
        options.tradier_endpoints = brokers.tradier_endpoints();
        options.alpaca_endpoints = brokers.alpaca_endpoints();
        engine = std::make_unique<Engine>(folder.data(), options);
        BrokerConnection connection;
        connection.broker = "tradier";
        connection.tradier_token = FakeTradier::kToken;
        engine->set_broker_connection(connection);
        engine->set_book_enabled(BookKind::swing_long, false);
        engine->set_book_enabled(BookKind::day_long, true);
        ASSERT_TRUE(engine->add_to_monitor(day->symbol(), "long"));
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        // The stream subscribed: from here on pushed trades reach the desk.
        ASSERT_TRUE(brokers.tradier_ws.wait_for_messages(1));
    }

    void TearDown() override {
        if (engine) engine->stop();
    }

    // The stream prints the day's bar of `minute` in its last seconds, then
    // a marker trade of another ticker; the marker's arrival means the
    // desk took every print before it.
    void stream_minute(int minute) {
        const std::int64_t start = day->minute_ms(minute);
        folder.wall.set(start + 50'000);
        std::string message;
        for (const std::string& line : day->tradier_stream_lines(day->symbol(), minute, start + 44'000, start + 50'000)) {
            message += line + "\n";
        }
        const double marker = 1'000 + minute * 0.01;
        const std::string price = std::to_string(marker);
        message += R"({"type":"trade","symbol":"SPY","exch":"Q","price":")" + price +
                   R"(","size":"1","cvol":"1","date":")" + std::to_string(start + 50'000) + R"(","last":")" + price +
                   "\"}\n";
        brokers.tradier_ws.push(WsAction::send_text(message));
        ASSERT_TRUE(testing::eventually([&] {
            return std::abs(engine->broker_session().cached_quote("SPY").last - marker) < 1e-6;
        })) << "minute " << minute;
    }

    // The desk pass just after the bar of `minute` closed, both clocks a
    // minute on; the watched row as it stands after the pass.
    SymbolState pass_after(int minute) {
        if (minute >= 0) stream_minute(minute);
        folder.wall.set(day->minute_ms(minute + 1) + 500);
        folder.steady.advance(60'000);
        engine->tick_once();
        std::optional<SymbolState> row = engine->symbol_row(day->symbol());
        return row ? *row : SymbolState{};
    }

    static bool fires_long(const SymbolState& row) {
        return row.verdict.action == EntryAction::buy && row.verdict.window == "FIRE" && !row.reasons.empty() &&
               (row.reasons.front() == "Active book: day_long" || row.reasons.front() == "Active book: swing_long");
    }

    static std::string described(int minute, const SymbolState& row) {
        std::string text = "minute " + std::to_string(minute) + ": " +
                           std::string(entry_action_text(row.verdict.action)) + " " + row.verdict.window + " gate " +
                           row.verdict.gate;
        if (!row.reasons.empty()) text += " (" + row.reasons.front() + ")";
        return text;
    }

    // Every record of the desk's decision journal, in file order.
    std::vector<nlohmann::json> journal_records() const {
        std::vector<nlohmann::json> records;
        for (const auto& entry : std::filesystem::directory_iterator(folder.data())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("session_", 0) != 0 || entry.path().extension() != ".jsonl") continue;
            std::istringstream lines(DeskFolder::read(entry.path().string()));
            for (std::string line; std::getline(lines, line);) {
                nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
                if (record.is_object()) records.push_back(std::move(record));
            }
        }
        return records;
    }

    DeskFolder folder;   // the clocks outlive the servers that read them
    FakeBrokers brokers;
    std::optional<MarketDay> day;
    std::unique_ptr<Engine> engine;
};

TEST_F(MarketDaySetup, TheDayLongBookFiresAtTheScriptedSetupAndNotBefore) {
    // The desk reads the market by itself: no entry passes while it is
    // unknown.
    EXPECT_EQ(engine->market_regime_copy().regime_name, "UNKNOWN");
    pass_after(kFirstMinute - 1);
    EXPECT_NE(engine->market_regime_copy().regime_name, "UNKNOWN");
    std::optional<int> fired_at;
    std::string history;
    for (int minute = kFirstMinute; minute <= day->setup_minute() + 2 && !fired_at; ++minute) {
        const SymbolState row = pass_after(minute);
        history += described(minute, row) + "\n";
        if (fires_long(row)) fired_at = minute;
    }
    ASSERT_TRUE(fired_at) << history;
    EXPECT_GE(*fired_at, day->setup_minute()) << history;
    EXPECT_LE(*fired_at, day->setup_minute() + 2) << history;
    const SymbolState row = *engine->symbol_row(day->symbol());
    EXPECT_EQ(row.reasons.front(), "Active book: day_long");
    EXPECT_EQ(row.verdict.gate, "fired");
}

TEST_F(MarketDaySetup, AnArmedPaperDeskEntersTrailsItsStopUpAndLeavesOnTheFall) {
    engine->arm_orders();
    std::string history;
    std::optional<int> filled_at;
    double first_stop = 0;
    double highest_stop = 0;
    std::optional<int> stop_raised_at;
    std::optional<int> flat_at;
    for (int minute = kFirstMinute; minute <= day->fall_minute() + 5 && !flat_at; ++minute) {
        const SymbolState row = pass_after(minute);
        history += described(minute, row) + " qty " + std::to_string(row.qty) + " stop " +
                   std::to_string(row.stop_price) + "\n";
        if (!filled_at && row.qty > 0) {
            filled_at = minute;
            first_stop = row.stop_price;
        }
        if (filled_at && row.qty > 0) {
            if (!stop_raised_at && row.stop_price > first_stop) stop_raised_at = minute;
            highest_stop = std::max(highest_stop, row.stop_price);
        }
        if (filled_at && row.qty == 0) flat_at = minute;
    }
    ASSERT_TRUE(filled_at) << history;
    // The entry rests at the breakout's close and fills on the retest.
    EXPECT_GE(*filled_at, day->setup_minute()) << history;
    EXPECT_LE(*filled_at, day->setup_minute() + 2) << history;
    EXPECT_GT(first_stop, 0) << history;
    ASSERT_TRUE(stop_raised_at) << history;
    EXPECT_LT(*stop_raised_at, day->fall_minute()) << history;
    EXPECT_GT(highest_stop, first_stop + 1.0) << history;
    // The fall takes the price through the trailed stop and the desk is out.
    ASSERT_TRUE(flat_at) << history;
    EXPECT_GE(*flat_at, day->fall_minute()) << history;
    EXPECT_LE(*flat_at, day->fall_minute() + 2) << history;

    // The afternoon passes flat until the trade's two-hour follow-up is due.
    for (int minute = *flat_at + 10; minute <= *filled_at + 125; minute += 10) pass_after(minute);
    const std::vector<PaperLedgerRow> ledger = engine->paper_ledger_rows();
    ASSERT_EQ(ledger.size(), 1U);
    EXPECT_EQ(ledger[0].trades, 1);
    EXPECT_EQ(engine->day_trades_used(), 1) << "bought and sold the same session";
    // The journal holds the entry and the exit once each, and the entry's
    // two-hour follow-up.
    std::vector<std::string> trades;
    int follow_ups = 0;
    for (const nlohmann::json& record : journal_records()) {
        const std::string kind = record.value("kind", "");
        if (kind == "trade") trades.push_back(record.value("event", "") + " " + record.value("order_side", ""));
        if (kind == "ghost" && record.value("event", "") == "entry") ++follow_ups;
    }
    EXPECT_EQ(trades, (std::vector<std::string>{"entry buy", "exit sell"}));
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
    day->serve(brokers.tradier, folder.wall);
    day->serve(brokers.alpaca, folder.wall);
    const std::string symbol = day->symbol();
    const testing::DayBar tenth = *day->day_minute(symbol, 9);  // 09:39
    ASSERT_EQ(day->daily("SPY").size(), 300U);

    for (const char* broker : {"tradier", "alpaca"}) {
        SCOPED_TRACE(broker);
        BrokerSession session(brokers.tradier_endpoints(), brokers.alpaca_endpoints(), folder.wall, folder.steady);
        session.configure(FakeBrokers::settings_for(broker));

        folder.wall.set(day->minute_ms(-60));  // 08:30
        Result<MarketClock> clock = session.clock();
        ASSERT_TRUE(clock.ok()) << clock.error();
        EXPECT_EQ(clock.value().state, "premarket");

        // 09:40:30: the 09:39 bar is the last one completed.
        folder.wall.set(day->minute_ms(10) + 30'000);
        clock = session.clock();
        ASSERT_TRUE(clock.ok()) << clock.error();
        EXPECT_EQ(clock.value().state, "open");

        const Result<std::vector<Quote>> quotes = session.quotes({symbol, "VIX", "$VIX.X"});
        ASSERT_TRUE(quotes.ok()) << quotes.error();
        ASSERT_EQ(quotes.value().size(), 1U);
        EXPECT_EQ(quotes.value().front().symbol, symbol);
        EXPECT_DOUBLE_EQ(quotes.value().front().last, tenth.close);

        const Result<std::vector<Bar>> daily = session.daily_bars("SPY");
        ASSERT_TRUE(daily.ok()) << daily.error();
        ASSERT_FALSE(daily.value().empty());
        EXPECT_LE(daily.value().size(), 300U);
        EXPECT_DOUBLE_EQ(daily.value().back().close, day->daily("SPY").back().close);
        const Result<std::vector<Bar>> unknown = session.daily_bars("VIX");
        EXPECT_TRUE(!unknown.ok() || unknown.value().empty());

        const Result<std::vector<Bar>> minutes = session.intraday_bars(symbol, "1min", 5);
        ASSERT_TRUE(minutes.ok()) << minutes.error();
        ASSERT_FALSE(minutes.value().empty());
        EXPECT_EQ(minutes.value().back().t_ms, tenth.t_ms);
        EXPECT_DOUBLE_EQ(minutes.value().back().close, tenth.close);
        EXPECT_GT(minutes.value().size(), 390U);  // the sessions before the day as well

        const Result<std::vector<Bar>> fives = session.intraday_bars(symbol, "5min", 5);
        ASSERT_TRUE(fives.ok()) << fives.error();
        ASSERT_FALSE(fives.value().empty());
        EXPECT_EQ(fives.value().back().t_ms, day->minute_ms(5));
        EXPECT_DOUBLE_EQ(fives.value().back().close, tenth.close);
    }
}

TEST(MarketDayServing, AFixtureThatDoesNotReadIsRefusedWithAReason) {
    std::string text;
    {
        std::ifstream in(std::string(KESTRUNE_FIXTURES_DIR) + "/market_day/" + kDay + ".json", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(text.empty());
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        const std::size_t at = changed.find(from);
        return at == std::string::npos ? std::string() : changed.replace(at, from.size(), to);
    };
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
    EXPECT_TRUE(MarketDay::parse(text, &error)) << error;
    EXPECT_FALSE(MarketDay::load("no_such_day", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kestrune
