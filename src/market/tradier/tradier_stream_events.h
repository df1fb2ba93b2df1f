#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "market/market_records.h"

// Readers of Tradier market-event stream lines and the subscription message.
namespace kestrune {

// Reads one stream line into `quote`. True when the quote was updated; else
// false with `error` set: "empty" for a blank line, the parser's or the
// event's own text otherwise. `now_ms` stamps events without a time.
bool parse_tradier_stream_line(std::string_view line, Quote& quote, std::string& error, std::int64_t now_ms);

// Reads one parsed event (an object, or an array of them) into `quote`, as
// parse_tradier_stream_line. Errors "not an object", "no symbol", "no type",
// or the event's "error" member.
bool parse_tradier_stream_event(const nlohmann::json& event, Quote& quote, std::string& error, std::int64_t now_ms);

// The compact subscription message, keys in sorted order; no symbols
// subscribes SPY.
std::string tradier_subscribe_payload(const std::vector<std::string>& symbols, const std::string& session_id);

}  // namespace kestrune
