/*
 * Builds the auth and subscription messages as JSON and sorts the auth reply by plain text search,
 * without parsing it. Received market events go to whichever reader chosen_stream_readers()
 * returns; the form that returns a message only wraps the one that fills a caller's record.
 */
#include "market/alpaca/alpaca_stream_events.h"

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "market/stream_reader_targets.h"

namespace kestrune {
namespace {

using nlohmann::json;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

AlpacaStreamMessage parse_alpaca_stream_message(StreamText text, std::int64_t now_ms) {
    AlpacaStreamMessage read;
    read_alpaca_stream_message(text, now_ms, read);
    return read;
}

void read_alpaca_stream_message(StreamText text, std::int64_t now_ms, AlpacaStreamMessage& read) {
    chosen_stream_readers().alpaca_message(text, now_ms, read);
}

AlpacaAuthReply read_alpaca_auth_reply(std::string_view text) {
    // "not authenticated" contains "authenticated", so the second test keeps that refusal from
    // passing as a login.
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
    // One symbol list serves both channels, so quotes and trades cover the same symbols.
    return json_dump(json{{"action", action}, {"quotes", symbols}, {"trades", symbols}});
}

}  // namespace kestrune
