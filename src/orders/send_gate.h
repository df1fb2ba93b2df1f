#pragma once

#include <string>

#include "desk_core/symbol_state.h"
#include "market/market_records.h"

namespace kestrune {

// What the desk knows when it decides whether an order may go out.
struct SendGateInput {
    bool armed = false;
    std::string desk_lock_why;  // empty: the desk lock lets orders out
    bool live_trading = false;  // the desk's live flag
    bool live_route = false;    // a live broker is connected and chosen
    bool manual = false;
};

enum class SendSkip {
    none,
    not_armed,
    desk_lock,
    in_flight,
    protection_window,
    live_not_connected,
};

struct SendGateVerdict {
    SendSkip skip = SendSkip::none;
    std::string message;  // for the caller; empty when the order may go
};

// The checks every send passes, in order: armed, the desk lock, no other
// order in flight (a row whose last live place went unanswered may go on:
// the send looks it up by client id before anything is placed), the exit
// protection window, and a live flag that has a live broker to go to (a
// live order never falls to the paper account).
SendGateVerdict check_send_gate(const SendGateInput& input, const SymbolState& row, const OrderRequest& request);

}  // namespace kestrune
