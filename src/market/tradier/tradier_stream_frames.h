#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "market/market_records.h"
#include "market/stream_text.h"

// The pieces of the Tradier market-event stream that need no connection:
// the session reply, splitting a received message into lines, merging one
// event into the cached quote, and the status texts.
namespace kestrune {

// Where and with which id to open the event stream.
struct TradierStreamSession {
    std::string url;
    std::string session_id;
};

// Reads the reply of the stream-session request. A "wss://" url in the reply
// wins, anything else gives `default_url`. Fails with "No sessionid in stream
// session" when the reply names no session.
Result<TradierStreamSession> parse_tradier_stream_session(std::string_view body, std::string_view default_url);

// Calls `on_line` with every non-empty line of a received message, as a
// StreamText that keeps the room after it; lines end at LF, one CR at a
// line's end is dropped, and a last line without an end counts.
template <typename OnLine>
void for_each_stream_line(StreamText message, OnLine&& on_line) {
    const char* const start = message.text.data();
    std::string_view rest = message.text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) on_line(StreamText(line, message.readable - static_cast<std::size_t>(line.data() - start)));
        if (end == std::string_view::npos) return;
        rest.remove_prefix(end + 1);
    }
}

// Merges one event's update into the cached quote. Prices and sizes move only
// when the event carries them (above 0); the trade size, source and time
// always follow the event. A summary's previous close only fills a cached
// quote that has no last price yet.
void merge_stream_update(Quote& cached, const Quote& update);

// "stream live (N symbols)".
std::string tradier_stream_live_status(std::size_t symbols);

}  // namespace kestrune
