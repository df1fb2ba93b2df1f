#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "market/fake_brokers.h"
#include "support/eventually.h"
#include "support/market_day.h"

namespace kestrune::testing {

// A desk watching the scripted day's ticker with only the day long book
// on, connected to one fake broker (REST and stream) while the day is
// served on fake clocks. Each minute's trades reach the desk through the
// broker's stream, as they would; everything else the desk asks for it gets
// over REST.
class MarketDayDesk {
public:
    static constexpr const char* kDay = "uptrend_breakout";
    static constexpr int kFirstMinute = -5;  // 09:25 Eastern, before the open

    // Loads the day named `day_name`, serves it on both brokers and
    // connects a desk to `broker` ("tradier" or "alpaca") at the start of
    // session minute `minute` (its history then holds the day's bars before
    // it); fatal failures end the test.
    void start(const std::string& broker_name, int minute = kFirstMinute, const std::string& day_name = kDay) {
        broker = broker_name;
        std::string error;
        day = MarketDay::load(day_name, &error);
        ASSERT_TRUE(day) << error;
        day->serve(brokers.tradier, folder.wall);
        day->serve(brokers.alpaca, folder.wall);
        folder.wall.set(day->minute_ms(minute));
        connect_desk();
    }

    // A new desk in the same folder, connected to the broker (a restart:
    // the one before must be gone).
    void connect_desk() {
        EngineOptions options = folder.options();
        options.tradier_endpoints = brokers.tradier_endpoints();
        options.alpaca_endpoints = brokers.alpaca_endpoints();
        engine = std::make_unique<Engine>(folder.data(), options);
        BrokerConnection connection;
        connection.broker = broker;
        connection.tradier_token = FakeTradier::kToken;
        connection.alpaca_key = FakeAlpaca::kKeyId;
        connection.alpaca_secret = FakeAlpaca::kSecret;
        engine->settings().set_connection(connection);
        engine->settings().set_book_enabled(BookKind::swing_long, false);
        engine->settings().set_book_enabled(BookKind::day_long, true);
        if (!engine->symbol_row(day->symbol())) {
            ASSERT_TRUE(engine->add_to_monitor(day->symbol(), "long"));
        }
        const std::size_t heard = on_alpaca() ? brokers.alpaca_ws.messages().size()
                                              : brokers.tradier_ws.messages().size();
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        // The stream subscribed (Alpaca's after the key): from here on
        // pushed trades reach the desk.
        if (on_alpaca()) {
            ASSERT_TRUE(brokers.alpaca_ws.wait_for_messages(heard + 2));
        } else {
            ASSERT_TRUE(brokers.tradier_ws.wait_for_messages(heard + 1));
        }
    }

    bool on_alpaca() const { return broker == "alpaca"; }

    // The stream prints the day's bar of `minute` in its last seconds, then
    // a marker trade of another ticker; the marker's arrival means the
    // desk took every print before it. Then `traded` sees the bar.
    void stream_minute(int minute) {
        const std::int64_t start = day->minute_ms(minute);
        folder.wall.set(start + 50'000);
        const double marker = 1'000 + minute * 0.01;
        const std::int64_t marker_ms = start + 50'000;
        if (on_alpaca()) {
            const std::string prints = day->alpaca_stream_message(day->symbol(), minute, start + 44'000, marker_ms);
            if (!prints.empty()) brokers.alpaca_ws.push(WsAction::send_text(prints));
            const nlohmann::json trade = nlohmann::json::array(
                {{{"T", "t"}, {"i", minute}, {"S", "SPY"}, {"x", "V"}, {"p", marker}, {"s", 1},
                  {"c", {"@"}}, {"z", "B"}, {"t", utc_text(marker_ms)}}});
            brokers.alpaca_ws.push(WsAction::send_text(trade.dump()));
        } else {
            std::string message;
            for (const std::string& line : day->tradier_stream_lines(day->symbol(), minute, start + 44'000, marker_ms)) {
                message += line + "\n";
            }
            const std::string price = std::to_string(marker);
            message += R"({"type":"trade","symbol":"SPY","exch":"Q","price":")" + price +
                       R"(","size":"1","cvol":"1","date":")" + std::to_string(marker_ms) + R"(","last":")" +
                       price + "\"}\n";
            brokers.tradier_ws.push(WsAction::send_text(message));
        }
        ASSERT_TRUE(testing::eventually([&] {
            return std::abs(engine->broker_session().cached_quote("SPY").last - marker) < 1e-6;
        })) << "minute " << minute;
        if (traded) {
            if (const std::optional<DayBar> bar = day->day_minute(day->symbol(), minute)) traded(*bar);
        }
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

    static std::string described(int minute, const SymbolState& row) {
        std::string text = "minute " + std::to_string(minute) + ": " +
                           std::string(entry_action_text(row.verdict.action)) + " " + row.verdict.window + " gate " +
                           row.verdict.gate + " qty " + std::to_string(row.qty) + " stop " +
                           std::to_string(row.stop_price);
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

    // The journal's trade records as "<event> <side>", in file order.
    std::vector<std::string> journal_trades() const {
        std::vector<std::string> trades;
        for (const nlohmann::json& record : journal_records()) {
            if (record.value("kind", "") == "trade") {
                trades.push_back(record.value("event", "") + " " + record.value("order_side", ""));
            }
        }
        return trades;
    }

    DeskFolder folder;  // the clocks outlive the servers that read them
    FakeBrokers brokers;
    std::string broker = "tradier";
    std::optional<MarketDay> day;
    std::unique_ptr<Engine> engine;
    // Called with each streamed minute's bar, after the desk took its prints.
    std::function<void(const DayBar& bar)> traded;

private:
    static std::string utc_text(std::int64_t ms) {
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char text[40];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        return std::string(text) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
    }
};

}  // namespace kestrune::testing
