#pragma once

#include <cstdint>
#include <string>

#include "desk_core/symbol_state.h"
#include "orders/manual_order_records.h"

namespace kestrune {

// What a manual limit order came to right after its send.
struct ManualSendOutcome {
    std::string status;  // "working", "rejected" or "filled"
    std::string message;
    bool write_back = true;  // whether the changed row replaces the table's
};

// From the row after the send: a manual order in flight is "working"; an
// unchanged share count (`held`, before the send) is "rejected" with the
// send's error, the row written back only in live trading with an error
// (it carries the attempt's client id); else "filled". `name` is "Buy" or
// "Sell".
ManualSendOutcome manual_send_outcome(const SymbolState& row, std::int32_t held, const ManualOrderCheck& check,
                                      const std::string& send_error, const std::string& name, bool live);

}  // namespace kestrune
