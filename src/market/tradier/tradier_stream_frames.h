#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "market/market_records.h"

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

// Calls `on_line` with every non-empty line of a received message; lines end
// at CR, LF or CR LF, and a last line without an end counts.
template <typename OnLine>
void for_each_stream_line(std::string_view text, OnLine&& on_line) {
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (!line.empty()) on_line(line);
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Merges one event's update into the cached quote. Prices and sizes move only
// when the event carries them (above 0); the trade size, source and time
// always follow the event. A summary's previous close only fills a cached
// quote that has no last price yet.
void merge_stream_update(Quote& cached, const Quote& update);

// Reader texts that are routine on the stream and not worth a log line.
bool is_quiet_stream_error(std::string_view error);

// "stream live (N symbols)".
std::string tradier_stream_live_status(std::size_t symbols);

}  // namespace kestrune
