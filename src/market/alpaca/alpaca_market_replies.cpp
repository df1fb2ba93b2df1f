/*
 * Turns Alpaca's JSON replies into the desk's quotes, bars and market clock. The bar, page token
 * and clock readers parse the raw body themselves, while the snapshot reader works on one parsed
 * object picked from the map that alpaca_snapshot_map() finds. Missing or mistyped containers read
 * as empty instead of raising an error; the clock reader alone can return a failure. Nothing is
 * kept between calls, so the readers can be used in any order.
 */
#include "market/alpaca/alpaca_market_replies.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"
#include "foundation/time/eastern_time.h"
#include "foundation/time/time_text.h"
#include "market/alpaca/alpaca_json.h"

namespace kestrune {
namespace {

using nlohmann::json;

// Gives callers an object in every case, so they can look up members without checking first. The
// shared empty object is static because a reference is returned; otherwise the reference points
// into `parent`, which must outlive it.
const json& member_object(const json& parent, const char* key) {
    static const json empty = json::object();
    if (!parent.is_object()) return empty;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? *it : empty;
}

// Text is read as ISO 8601 and a number is taken as milliseconds without scaling. A missing time
// or another type gives 0, which alpaca_regular_session_bar() rejects.
std::int64_t bar_time_ms(const json& bar) {
    const auto it = bar.find("t");
    if (it == bar.end()) return 0;
    if (it->is_string()) return parse_iso8601_ms(it->get<std::string>());
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) return saturating_int64(static_cast<double>(it->get<std::uint64_t>()));
    if (it->is_number_float()) return saturating_int64(it->get<double>());
    return 0;
}

}  // namespace

Quote parse_alpaca_snapshot(const std::string& symbol, const json& snapshot, std::int64_t read_ms) {
    Quote quote;
    quote.symbol = symbol;
    quote.source = "quote";
    const json& latest_quote = member_object(snapshot, "latestQuote");
    const json& latest_trade = member_object(snapshot, "latestTrade");
    quote.bid = json_first_number(latest_quote, {"bp"});
    quote.ask = json_first_number(latest_quote, {"ap"});
    quote.bid_size = json_first_number(latest_quote, {"bs"});
    quote.ask_size = json_first_number(latest_quote, {"as"});
    quote.last = json_first_number(latest_trade, {"p"});
    quote.last_size = json_first_number(latest_trade, {"s"});
    const auto trade_time = latest_trade.find("t");
    // The trade's time stamps the whole quote, bid and ask included; the read time is used when
    // the trade is absent or its time is not text.
    quote.updated_ms = trade_time != latest_trade.end() && trade_time->is_string()
                           ? parse_iso8601_ms(trade_time->get<std::string>())
                           : read_ms;
    quote.volume = json_first_number(member_object(snapshot, "dailyBar"), {"v"});
    // Alpaca has no average volume; the previous session's volume stands in.
    quote.average_volume = json_first_number(member_object(snapshot, "prevDailyBar"), {"v"});
    // No trade yet: the quote's own price stands in, which a crossed book
    // does not have.
    if (!(quote.last > 0)) quote.last = reference_price(quote);
    return quote;
}

// The result refers into `reply` and must not outlive it. It may be a non-object when the reply is
// one, so callers check before searching.
const json& alpaca_snapshot_map(const json& reply) {
    if (reply.is_object()) {
        const auto it = reply.find("snapshots");
        if (it != reply.end() && it->is_object()) return *it;
    }
    return reply;
}

// Every unexpected shape gives an empty list rather than an error, and an item that is not an
// object is skipped without losing the others.
std::vector<Bar> parse_alpaca_bars(const std::string& body, const std::string& symbol) {
    std::vector<Bar> bars;
    const json reply = json_parse(body.empty() ? std::string_view("{}") : std::string_view(body));
    if (!reply.is_object()) return bars;
    const auto bars_member = reply.find("bars");
    if (bars_member == reply.end()) return bars;
    // A pointer, so that it can be moved from the map to the symbol's own array without copying
    // the JSON.
    const json* list = &*bars_member;
    if (list->is_object()) {
        const auto per_symbol = list->find(symbol);
        if (per_symbol == list->end()) return bars;
        list = &*per_symbol;
    }
    if (!list->is_array()) return bars;
    for (const json& item : *list) {
        if (!item.is_object()) continue;
        Bar bar;
        bar.t_ms = bar_time_ms(item);
        bar.open = json_first_number(item, {"o"});
        bar.high = json_first_number(item, {"h"});
        bar.low = json_first_number(item, {"l"});
        bar.close = json_first_number(item, {"c"});
        bar.volume = json_first_number(item, {"v"});
        if (bar.close > 0) bars.push_back(bar);
    }
    std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.t_ms < b.t_ms; });
    return bars;
}

// A missing, null or non-text token gives empty text, which ends the paging loop in
// AlpacaDesk::bars().
std::string alpaca_next_page_token(const std::string& body) {
    const json reply = json_parse(body);
    if (!reply.is_object()) return {};
    const auto it = reply.find("next_page_token");
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<MarketClock> parse_alpaca_clock(const std::string& body) {
    const Result<json> parsed = alpaca_parse(body, "{}");
    if (!parsed.ok()) return Result<MarketClock>::failure(parsed.error());
    const json& reply = parsed.value();
    if (!reply.is_object()) return Result<MarketClock>::failure("Alpaca clock reply was not an object");
    MarketClock clock;
    const auto is_open_member = reply.find("is_open");
    // Only a JSON true means open; a missing member, or a value such as the text "true", reads as
    // closed.
    const bool is_open = is_open_member != reply.end() && is_open_member->is_boolean() &&
                         is_open_member->get<bool>();
    clock.state = is_open ? "open" : "closed";
    clock.next_state = is_open ? "closed" : "open";

    const auto timestamp = reply.find("timestamp");
    if (timestamp != reply.end() && timestamp->is_string()) {
        const std::string text = timestamp->get<std::string>();
        const std::int64_t t = parse_iso8601_ms(text);
        // Kept in whole seconds, whereas the parsed time is in milliseconds.
        clock.timestamp = t / 1000;
        // The date is New York's, not UTC's: 2024-01-03T02:00:00Z is 21:00 on January 2 there. If
        // the parsed time is not positive, the first ten characters of the text are used instead.
        if (t >= 1) clock.date = eastern_date_string(t);
        else if (text.size() >= 10) clock.date = text.substr(0, 10);
    }

    const auto next_open = reply.find("next_open");
    if (!is_open && next_open != reply.end() && next_open->is_string()) {
        const std::int64_t n = parse_iso8601_ms(next_open->get<std::string>());
        // Back to milliseconds for the comparison with `n`; 0 marks an unknown time and rules out
        // "premarket".
        const std::int64_t u = clock.timestamp < 1 ? 0 : clock.timestamp * 1000;
        constexpr std::int64_t kPremarketMs = 6 * 3600 * 1000;
        // With the open at 09:30, a clock at 08:00 is 5,400,000 ms ahead of it and within the
        // 21,600,000 allowed, so the state is "premarket". At 03:00 the gap is 23,400,000 and it
        // stays "closed". next_state remains "open" either way.
        if (u > 0 && u < n && n - u <= kPremarketMs) clock.state = "premarket";
    }
    const auto next_change = reply.find(is_open ? "next_close" : "next_open");
    if (next_change != reply.end() && next_change->is_string()) clock.next_change = next_change->get<std::string>();
    return Result<MarketClock>::success(clock);
}

std::string alpaca_timeframe(const std::string& interval) {
    if (interval == "1min" || interval == "1Min") return "1Min";
    if (interval == "15min" || interval == "15Min") return "15Min";
    return "5Min";
}

bool alpaca_regular_session_bar(const Bar& bar) {
    if (bar.t_ms < 1) return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    eastern_time_parts(bar.t_ms, year, month, day, hour, minute);
    const int minute_of_day = hour * 60 + minute;
    // Minutes since midnight: 9 * 60 + 30 = 570 and 15 * 60 + 59 = 959. A bar starting at 16:00
    // gives 960 and is left out.
    return minute_of_day >= 570 && minute_of_day <= 959;
}

}  // namespace kestrune
