/*
 * Applies one line of the Tradier stream to a Quote the caller provides and answers whether it was
 * updated. The line is trimmed and parsed whole, an array is walked element by element, and each
 * object passes the same checks before its type picks the function that copies its prices. Events
 * add to the quote, so a symbol or price already held decides part of the result. A refusal
 * returns false with a fault and a text, but may have changed the quote by then.
 */
#pragma once

// The Tradier stream line reader as it was on nlohmann/json, kept as the
// reference the pull reader is compared against.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/text_format.h"
#include "market/market_records.h"
#include "market/tradier/tradier_replies_common.h"
#include "market/tradier/tradier_stream_events.h"

namespace kestrune::reference {

namespace tradier_reference_detail {

using tradier_detail::member;
using tradier_detail::present;

inline void read_quote_event(const nlohmann::json& event, Quote& quote) {
    double bid = json_first_number(event, {"bid"});
    double ask = json_first_number(event, {"ask"});
    double last = json_first_number(event, {"last"});
    if (bid > 0) quote.bid = bid;
    if (ask > 0) quote.ask = ask;
    if (last > 0) {
        quote.last = last;
    } else if (quote.last <= 0 && quote.bid > 0 && quote.ask > 0 && !quote_crossed(quote)) {
        // With no last price held or read, the middle of bid and ask stands in, and either may
        // come from an earlier event: a held bid of 12 and a new ask of 13 give 12.5.
        quote.last = (quote.bid + quote.ask) * 0.5;
    }
    // Sizes are assigned without the > 0 test the prices have, so a held size does not outlive the
    // event.
    quote.bid_size = json_first_number(event, {"bidsz", "bidsize", "bid_size"});
    quote.ask_size = json_first_number(event, {"asksz", "asksize", "ask_size"});
}

inline void read_trade_event(const nlohmann::json& event, Quote& quote) {
    double last = json_first_number(event, {"last", "price"});
    double bid = json_first_number(event, {"bid"});
    double ask = json_first_number(event, {"ask"});
    double volume = json_first_number(event, {"cvol", "volume"});
    if (last > 0) quote.last = last;
    if (bid > 0) quote.bid = bid;
    if (ask > 0) quote.ask = ask;
    if (volume > 0) quote.volume = volume;
    quote.last_size = json_first_number(event, {"size", "last_size"});
}

inline void read_summary_event(const nlohmann::json& event, Quote& quote) {
    double previous_close = json_first_number(event, {"prevClose", "prevclose", "close"});
    // The previous close only fills a last price that is not there yet; a last above zero stays.
    if (quote.last <= 0 && previous_close > 0) quote.last = previous_close;
}

inline std::int64_t event_time_ms(const nlohmann::json& event, std::int64_t now_ms) {
    const std::optional<double> value = json_number_field(event, "date");
    if (!value) return now_ms;
    // Values in this range are taken as milliseconds: 1718631000053 passes through unchanged.
    if (*value > 1e12 && *value < 1e15) return static_cast<std::int64_t>(*value);
    // Smaller values are taken as seconds: 1718631000 becomes 1718631000000. Exactly 1e12 belongs
    // here, while 1e9, 1e15 and anything outside them fall back to now_ms.
    if (*value > 1e9 && *value <= 1e12) return static_cast<std::int64_t>(*value * 1000);
    return now_ms;
}

inline bool refuse(TradierLineError& error, TradierLineFault fault, std::string text) {
    error = TradierLineError{fault, std::move(text)};
    return false;
}

inline bool read_event_object(const nlohmann::json& event, Quote& quote, TradierLineError& error,
                              std::int64_t now_ms) {
    if (const nlohmann::json* event_error = member(event, "error")) {
        return refuse(error, TradierLineFault::error_event,
                      event_error->is_string() ? event_error->get<std::string>() : "stream error event");
    }
    const nlohmann::json* type_field = present(event, "type");
    const nlohmann::json* symbol_field = present(event, "symbol");
    if ((type_field != nullptr && !type_field->is_string()) || (symbol_field != nullptr && !symbol_field->is_string())) {
        return refuse(error, TradierLineFault::not_text, "event type or symbol is not a text");
    }
    const std::string empty;
    // Refers to the string inside the event, or to the local empty one, which is a named variable
    // so that it lives as long as the reference.
    const std::string& type = type_field != nullptr ? type_field->get_ref<const std::string&>() : empty;
    if (symbol_field != nullptr) {
        const std::string_view symbol = trim_blanks(symbol_field->get_ref<const std::string&>());
        // A blank symbol keeps the held one, so an array element without a symbol belongs to the
        // symbol read before it.
        if (!symbol.empty()) quote.symbol = std::string(symbol);
    }
    if (quote.symbol.empty()) return refuse(error, TradierLineFault::no_symbol, "no symbol");
    // Set before the type is looked at: an unknown type such as "heartbeat" still changes source
    // and time and counts as an update, and only an empty type is refused.
    quote.source = type;
    if (type == "quote") {
        read_quote_event(event, quote);
    } else if (type == "trade" || type == "tradex" || type == "timesale") {
        read_trade_event(event, quote);
    } else if (type == "summary") {
        read_summary_event(event, quote);
    } else if (type.empty()) {
        return refuse(error, TradierLineFault::no_type, "no type");
    }
    quote.updated_ms = event_time_ms(event, now_ms);
    return true;
}

}  // namespace tradier_reference_detail

inline bool parse_tradier_stream_event(const nlohmann::json& event, Quote& quote, TradierLineError& error,
                                       std::int64_t now_ms) {
    using tradier_reference_detail::read_event_object;
    using tradier_reference_detail::refuse;
    if (event.is_array()) {
        // An empty array, or one of scalars alone, returns false with this cleared error and not
        // with one from an earlier line.
        error = {};
        bool updated = false;
        for (const auto& element : event) {
            if (element.is_object() && read_event_object(element, quote, error, now_ms)) updated = true;
        }
        // One accepted element is enough to drop the refusals of its neighbours. If none is
        // accepted, the error of the last refused element stays.
        if (updated) error = {};
        return updated;
    }
    if (!event.is_object()) return refuse(error, TradierLineFault::not_object, "not an object");
    // On success a lone object leaves the error as the caller passed it, unlike an array, which
    // clears it.
    return read_event_object(event, quote, error, now_ms);
}

inline bool parse_tradier_stream_line(std::string_view line, Quote& quote, TradierLineError& error,
                                      std::int64_t now_ms) {
    using tradier_reference_detail::refuse;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) return refuse(error, TradierLineFault::blank, "empty");
    nlohmann::json event = json_parse(line);
    if (event.is_discarded()) return refuse(error, TradierLineFault::not_json, "stream line is not JSON");
    return parse_tradier_stream_event(event, quote, error, now_ms);
}

}  // namespace kestrune::reference
