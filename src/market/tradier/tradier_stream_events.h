#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "market/market_records.h"
#include "market/stream_text.h"

// Readers of Tradier market-event stream lines and the subscription message.
namespace kestrune {

// Reads one stream line, an event object or an array of them, into `quote`.
// True when the quote was updated; else false with `error` set: "empty" for a
// blank line, "stream line is not JSON", "not an object", "no symbol",
// "no type", "event type or symbol is not a text", or the event's "error"
// member ("stream error event" when that is not a text). Objects of an array
// are read in turn into the same quote, which is updated when any of them
// was. `now_ms` stamps events without a time.
bool parse_tradier_stream_line(StreamText line, Quote& quote, std::string& error, std::int64_t now_ms);

// The compact subscription message, keys in sorted order; no symbols
// subscribes SPY.
std::string tradier_subscribe_payload(const std::vector<std::string>& symbols, const std::string& session_id);

}  // namespace kestrune
