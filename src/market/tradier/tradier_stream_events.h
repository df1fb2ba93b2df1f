#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "market/market_records.h"
#include "market/stream_text.h"

// Readers of Tradier market-event stream lines and the subscription message.
namespace kestrune {

// Why a stream line updated no quote, with the text a log line shows.
enum class TradierLineFault : unsigned char {
    none,         // an array without an event object: ""
    blank,        // "empty"
    not_json,     // "stream line is not JSON"
    not_object,   // "not an object"
    no_symbol,    // "no symbol"
    no_type,      // "no type"
    not_text,     // "event type or symbol is not a text"
    error_event,  // the event's "error" member, "stream error event" when that is not a text
};

struct TradierLineError {
    TradierLineFault fault = TradierLineFault::none;
    std::string text;
};

// Reads one stream line, an event object or an array of them, into `quote`.
// True when the quote was updated; else false with `error` set. Objects of an
// array are read in turn into the same quote, which is updated when any of
// them was; the error is then the last event's. `now_ms` stamps events
// without a time.
bool parse_tradier_stream_line(StreamText line, Quote& quote, TradierLineError& error, std::int64_t now_ms);

// Faults that are routine on the stream (keep-alive blank lines, events
// without a symbol or type) and not worth a log line. Decided on the fault
// alone: an error event is always shown, whatever its text.
bool is_quiet_stream_fault(TradierLineFault fault);

// The compact subscription message, keys in sorted order; no symbols
// subscribes SPY.
std::string tradier_subscribe_payload(const std::vector<std::string>& symbols, const std::string& session_id);

}  // namespace kestrune
