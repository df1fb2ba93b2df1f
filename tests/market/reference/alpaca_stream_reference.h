/*
 * Turns one Alpaca stream text into a list of error texts and a list of quotes, by parsing it
 * whole into a JSON tree and walking the events in order. The T member sorts the events, and each
 * q or t event fills a fresh Quote, so nothing carries over from one event to the next.
 */
#pragma once

// The Alpaca stream message reader as it was on nlohmann/json, kept as the
// reference the pull reader is compared against.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/time/time_text.h"
#include "market/alpaca/alpaca_stream_events.h"

namespace kestrune::reference {

namespace alpaca_reference_detail {

inline Quote read_quote_or_trade(const nlohmann::json& event, bool is_quote, std::int64_t now_ms) {
    Quote quote;
    quote.symbol = json_field_text(event, "S");
    quote.source = is_quote ? "quote" : "trade";
    quote.updated_ms = now_ms;
    const auto time = event.find("t");
    // A t that is missing, null or a number leaves now_ms in place.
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

}  // namespace alpaca_reference_detail

inline AlpacaStreamMessage parse_alpaca_stream_message(std::string_view text, std::int64_t now_ms) {
    using nlohmann::json;
    AlpacaStreamMessage read;
    json events = json_parse(text.empty() ? std::string_view("[]") : text);
    // A lone object is wrapped so that the loop sees one shape: {"T":"q"} is read as [{"T":"q"}].
    if (events.is_object()) events = json::array({std::move(events)});
    // Text that does not parse and bare scalars such as 7 end here with both lists empty.
    if (!events.is_array()) return read;
    for (const json& event : events) {
        if (!event.is_object()) continue;
        const std::string type = json_field_text(event, "T");
        if (type == "error") {
            read.errors.push_back(json_field_text(event, "msg"));
        } else if (type == "q" || type == "t") {
            read.updates.push_back(alpaca_reference_detail::read_quote_or_trade(event, type == "q", now_ms));
        }
    }
    return read;
}

}  // namespace kestrune::reference
