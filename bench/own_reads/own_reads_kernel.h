#pragma once

// simdjson's own on-demand read of the fields the stream readers take from a
// quote message, written the way simdjson's documentation reads a known
// shape: members looked up in the order they come, members not asked for
// left unread. It is the yardstick for the readers, which read as strictly as
// a full parse and so walk every member. Included once per instruction set,
// inside that set's target region, with OWN_READS_TARGET naming it.
#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "market/market_records.h"

namespace own_reads::OWN_READS_TARGET {

namespace ondemand = simdjson::ondemand;

// {"type":"quote","symbol":..,"bid":..,"bidsz":..,..,"ask":..,"asksz":..}
inline bool tradier_quote(ondemand::parser& parser, const std::string& text, kestrune::Quote& quote) {
    ondemand::document document;
    if (parser.iterate(text.data(), text.size(), text.capacity()).get(document)) return false;
    ondemand::object object;
    if (document.get_object().get(object)) return false;
    std::string_view type;
    std::string_view symbol;
    if (object["type"].get_string().get(type) || object["symbol"].get_string().get(symbol)) return false;
    if (object["bid"].get_double().get(quote.bid) || object["bidsz"].get_double().get(quote.bid_size)) return false;
    if (object["ask"].get_double().get(quote.ask) || object["asksz"].get_double().get(quote.ask_size)) return false;
    quote.symbol = symbol;
    quote.source = type;
    return true;
}

// [{"T":"q","S":..,"bp":..,"ap":..,"bs":..,"as":..,"t":..}]
inline bool alpaca_quote(ondemand::parser& parser, const std::string& text, kestrune::Quote& quote) {
    ondemand::document document;
    if (parser.iterate(text.data(), text.size(), text.capacity()).get(document)) return false;
    for (auto element : document) {
        ondemand::object object;
        if (element.get_object().get(object)) return false;
        std::string_view type;
        std::string_view symbol;
        std::string_view time;
        if (object["T"].get_string().get(type) || object["S"].get_string().get(symbol)) return false;
        if (object["bp"].get_double().get(quote.bid) || object["ap"].get_double().get(quote.ask)) return false;
        if (object["bs"].get_double().get(quote.bid_size) || object["as"].get_double().get(quote.ask_size)) return false;
        if (object["t"].get_string().get(time)) return false;
        quote.symbol = symbol;
        quote.source = type;
        quote.updated_ms = static_cast<std::int64_t>(time.size());
    }
    return true;
}

// The entry points each target's file hands out, each with its own parser
// (the benchmarks read on one thread).
bool tradier(const std::string& text, kestrune::Quote& quote) {
    static ondemand::parser parser;
    return tradier_quote(parser, text, quote);
}

bool alpaca(const std::string& text, kestrune::Quote& quote) {
    static ondemand::parser parser;
    return alpaca_quote(parser, text, quote);
}

}  // namespace own_reads::OWN_READS_TARGET
