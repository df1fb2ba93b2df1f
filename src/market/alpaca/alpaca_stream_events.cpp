#include "market/alpaca/alpaca_stream_events.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/json_fields.h"
#include "foundation/time_text.h"

namespace kestrune {
namespace {

using nlohmann::json;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Quote read_quote_or_trade(const json& event, bool is_quote, std::int64_t now_ms) {
    Quote quote;
    quote.symbol = json_field_text(event, "S");
    quote.source = is_quote ? "quote" : "trade";
    quote.updated_ms = now_ms;
    const auto time = event.find("t");
    if (time != event.end() && time->is_string()) quote.updated_ms = parse_iso8601_ms(time->get<std::string>());
    if (is_quote) {
        quote.bid = json_first_number(event, {"bp"});
        quote.ask = json_first_number(event, {"ap"});
        quote.bid_size = json_first_number(event, {"bs"});
        quote.ask_size = json_first_number(event, {"as"});
    } else {
        quote.last = json_first_number(event, {"p"});
        quote.last_size = json_first_number(event, {"s"});
    }
    return quote;
}

}  // namespace

AlpacaStreamMessage parse_alpaca_stream_message(std::string_view text, std::int64_t now_ms) {
    AlpacaStreamMessage read;
    json events = json_parse(text.empty() ? std::string_view("[]") : text);
    if (events.is_object()) events = json::array({std::move(events)});
    if (!events.is_array()) return read;
    for (const json& event : events) {
        if (!event.is_object()) continue;
        const std::string type = json_field_text(event, "T");
        if (type == "error") {
            read.errors.push_back(json_field_text(event, "msg"));
        } else if (type == "q" || type == "t") {
            read.updates.push_back(read_quote_or_trade(event, type == "q", now_ms));
        }
    }
    return read;
}

AlpacaAuthReply read_alpaca_auth_reply(std::string_view text) {
    if (contains(text, "authenticated") && !contains(text, "not authenticated")) return AlpacaAuthReply::authenticated;
    if (contains(text, "\"error\"") || contains(text, "auth failed") || contains(text, "not authenticated")) {
        return AlpacaAuthReply::refused;
    }
    return AlpacaAuthReply::undecided;
}

std::string alpaca_auth_message(const std::string& key_id, const std::string& secret) {
    return json_dump(json{{"action", "auth"}, {"key", key_id}, {"secret", secret}});
}

std::string alpaca_subscription_message(std::string_view action, const std::vector<std::string>& symbols) {
    return json_dump(json{{"action", action}, {"quotes", symbols}, {"trades", symbols}});
}

}  // namespace kestrune
