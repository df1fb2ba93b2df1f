#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"

// The fake Tradier account as the Scout sees it: a fresh cached universe of
// 200 names, two liquid quotes whatever is asked for, and a steady daily
// climb for every symbol.
namespace kestrune::testing {

inline constexpr double kLastClose = 100.0;

// 260 daily bars of a steady climb with a swing in it, dated one a day up to
// the fixture clock's day, ending at kLastClose; as Tradier writes history.
inline std::string climbing_history() {
    constexpr int kBars = 260;
    nlohmann::json days = nlohmann::json::array();
    const std::chrono::sys_days last{std::chrono::year{2026} / 12 / 14};
    const double start = kLastClose / ((1 + 0.004 * (kBars - 1)) * (1 + 0.03 * std::sin((kBars - 1) * 0.45)));
    double previous = start;
    for (int i = 0; i < kBars; ++i) {
        const double x = i;
        const double close = i == kBars - 1 ? kLastClose : start * (1 + 0.004 * x) * (1 + 0.03 * std::sin(x * 0.45));
        const std::chrono::year_month_day date{last - std::chrono::days{kBars - 1 - i}};
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        days.push_back({{"date", text},
                        {"open", previous},
                        {"high", std::max(previous, close) * 1.012},
                        {"low", std::min(previous, close) * 0.988},
                        {"close", close},
                        {"volume", 2'000'000}});
        previous = close;
    }
    return nlohmann::json{{"history", {{"day", days}}}}.dump();
}

// Whatever symbols are asked for, the broker knows these two.
inline std::string two_quotes() {
    const auto quote = [](const char* symbol, double volume) {
        return nlohmann::json{{"symbol", symbol}, {"last", kLastClose},       {"bid", kLastClose - 0.01},
                              {"ask", kLastClose + 0.01}, {"volume", volume}, {"average_volume", volume}};
    };
    return nlohmann::json{{"quotes", {{"quote", {quote("AAPL", 900'000), quote("MSFT", 800'000)}}}}}.dump();
}

// 200 names, fresh: the pass takes them rather than asking the broker.
inline std::vector<std::string> cached_universe() {
    std::vector<std::string> names = {"AAPL", "MSFT"};
    for (char a = 'B'; names.size() < 200; ++a) {
        for (char b = 'A'; b <= 'Z' && names.size() < 200; ++b) names.push_back(std::string("Q") + a + b);
    }
    return names;
}

// Writes the universe (the wall clock at 10:00 US Eastern, 15 December 2026)
// and scripts the broker's quotes and history.
inline void prepare_scout_broker(ConnectedDeskFixture& desk) {
    desk.folder.wall.set(1'797'346'800'000);
    DeskFolder::write_json(desk.folder.data() + "scout_universe.json",
                           {{"ts_ms", desk.folder.wall.now_ms()}, {"symbols", cached_universe()}});
    desk.tradier.reply("GET", "/markets/quotes", HttpReply::text(200, two_quotes()));
    desk.tradier.reply("GET", "/markets/history", HttpReply::text(200, climbing_history()));
}

}  // namespace kestrune::testing
