#include "market/tradier/tradier_stream_events.h"

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "market/stream_reader_targets.h"

namespace kestrune {

bool parse_tradier_stream_line(StreamText line, Quote& quote, std::string& error, std::int64_t now_ms) {
    return chosen_stream_readers().tradier_line(line, quote, error, now_ms);
}

std::string tradier_subscribe_payload(const std::vector<std::string>& symbols, const std::string& session_id) {
    nlohmann::json payload = {
        {"filter", {"quote", "trade", "summary", "tradex"}},
        {"linebreak", true},
        {"sessionid", session_id},
        {"symbols", symbols.empty() ? std::vector<std::string>{"SPY"} : symbols},
    };
    return json_dump(payload);
}

}  // namespace kestrune
