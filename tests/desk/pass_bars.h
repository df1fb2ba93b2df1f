/*
 * Builds repeatable market data replies in Tradier's JSON shape around one fixed Monday, from a
 * formula instead of recorded data. Both history builders take their days from the same backward
 * walk over weekdays and their prices from one function of a running index, so equal arguments
 * give identical text. They return bare JSON bodies, while the clock builder returns a whole HTTP
 * reply.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "support/http_test_server.h"

namespace kestrune::testing {

// 2025-06-16 (a Monday) 10:30 Eastern, and its 09:30 open.
inline constexpr std::int64_t kPassMondayMorningMs = 1'750'084'200'000;
inline constexpr std::int64_t kPassMondayOpenSeconds = 1'750'080'600;
inline constexpr std::int64_t kPassDaySeconds = 86'400;

inline bool pass_weekday(std::int64_t seconds) {
    // Epoch day 0 was a Thursday, hence the 4: the Monday is day 20255, and 20259 % 7 is 1.
    const std::int64_t dow = (seconds / kPassDaySeconds + 4) % 7;  // 0 Sunday
    return dow != 0 && dow != 6;
}

// The opens (09:30 Eastern, epoch seconds) of the `count` weekdays before
// the Monday, oldest first.
inline std::vector<std::int64_t> prior_opens(int count) {
    std::vector<std::int64_t> opens;
    // The walk starts on the Sunday, so the first open kept is Friday's; a count of zero or less
    // gives an empty list.
    for (std::int64_t t = kPassMondayOpenSeconds - kPassDaySeconds; static_cast<int>(opens.size()) < count;
         t -= kPassDaySeconds) {
        if (pass_weekday(t)) opens.insert(opens.begin(), t);
    }
    return opens;
}

// A wavy price path around 100.
inline double path(int i) { return 100 + 3 * std::sin(i / 37.0) + 0.002 * i + 0.3 * std::sin(i / 5.0); }

inline std::string bar_json(std::int64_t seconds, int i) {
    const double open = path(i);
    // The close is the next index's open, so consecutive bars join without a gap.
    const double close = path(i + 1);
    const double high = std::max(open, close) + 0.05;
    const double low = std::min(open, close) - 0.05;
    std::string row = "{\"timestamp\":" + std::to_string(seconds);
    row += ",\"price\":" + std::to_string(close);
    row += ",\"open\":" + std::to_string(open);
    row += ",\"high\":" + std::to_string(high);
    row += ",\"low\":" + std::to_string(low);
    row += ",\"close\":" + std::to_string(close);
    row += ",\"volume\":" + std::to_string(1'000 + (i * 37) % 500);
    row += "}";
    return row;
}

// Tradier time-and-sales: `per_day` bars of `step` seconds from each prior
// open, then `today` bars from the Monday's open.
inline std::string timesales(int days, int per_day, int step, int today) {
    std::string data;
    // The index runs on across days: with 2 days of 3 bars, Monday's first bar has index 6 and
    // opens at Friday's last close.
    int i = 0;
    const auto add = [&](std::int64_t seconds) {
        if (!data.empty()) data += ",";
        data += bar_json(seconds, i++);
    };
    for (const std::int64_t open : prior_opens(days)) {
        for (int k = 0; k < per_day; ++k) add(open + static_cast<std::int64_t>(k) * step);
    }
    for (int k = 0; k < today; ++k) add(kPassMondayOpenSeconds + static_cast<std::int64_t>(k) * step);
    return R"({"series":{"data":[)" + data + "]}}";
}

// Tradier daily history of the `days` weekdays before the Monday.
inline std::string daily_history(int days) {
    std::string rows;
    int i = 0;
    for (const std::int64_t open : prior_opens(days)) {
        const std::time_t t = static_cast<std::time_t>(open);
        std::tm parts{};
        // The opens fall at 13:30 UTC, so the UTC date is also the Eastern one.
        gmtime_r(&t, &parts);
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
        // Each day spans seven steps of the path, and its close is the next day's open.
        const double o = path(i * 7);
        const double c = path(i * 7 + 7);
        if (!rows.empty()) rows += ",";
        rows += "{\"date\":\"" + std::string(date) + "\",\"open\":" + std::to_string(o) +
                ",\"high\":" + std::to_string(std::max(o, c) + 0.8) + ",\"low\":" + std::to_string(std::min(o, c) - 0.8) +
                ",\"close\":" + std::to_string(c) + ",\"volume\":" + std::to_string(2'000'000 + i * 1'000) + "}";
        ++i;
    }
    return R"({"history":{"day":[)" + rows + "]}}";
}

// Only the state varies; it goes in unescaped, so it must hold no quotes or backslashes. The
// timestamp is kPassMondayMorningMs in seconds.
inline HttpReply clock_reply(const std::string& state) {
    return HttpReply::text(200, R"({"clock":{"date":"2025-06-16","description":"","state":")" + state +
                                    R"(","timestamp":1750084200,"next_change":"16:00","next_state":"postmarket"}})");
}

}  // namespace kestrune::testing
