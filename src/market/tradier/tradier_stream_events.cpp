#include "market/tradier/tradier_stream_events.h"

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "market/stream_reader_targets.h"

namespace kestrune {

bool parse_tradier_stream_line(StreamText line, Quote& quote, TradierLineError& error, std::int64_t now_ms) {
    return chosen_stream_readers().tradier_line(line, quote, error, now_ms);
}

bool is_quiet_stream_fault(TradierLineFault fault) {
    switch (fault) {
        case TradierLineFault::none:
        case TradierLineFault::blank:
        case TradierLineFault::no_symbol:
        case TradierLineFault::no_type: return true;
        case TradierLineFault::not_json:
        case TradierLineFault::not_object:
        case TradierLineFault::not_text:
        case TradierLineFault::error_event: return false;
    }
    return false;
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
