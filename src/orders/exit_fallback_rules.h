#pragma once

#include <cstdint>

#include "desk_core/symbol_state.h"

namespace kestrune {

// A live discretionary exit that has not filled: from 18 s on the GTC stop
// goes back under the position, from 50 s on the position goes out at market.
constexpr std::int64_t kExitRearmAfterMs = 18'000;
constexpr std::int64_t kExitMarketAfterMs = 50'000;

enum class ExitFallbackStage {
    none,    // no window runs (or it was closed or restarted): nothing to do
    wait,    // the window runs, younger than 18 s
    rearm,   // 18 s to 50 s: cancel a stale exit and rest the stop again
    market,  // 50 s and older: cancel everything and leave at market
};

// The stage of the row's exit window at `now_ms` (epoch ms). Keeps the
// window's two times on the row as the rules say: closed (both 0) for a row
// without shares, a window left by an earlier position, or a manual order at
// work; taken from pending_exit_submit_ms when exit_protect_since_ms is
// unset; restarted at now while the desk may not trade (`can_trade`: live,
// market open, armed), so no time counts then.
ExitFallbackStage exit_fallback_stage(SymbolState& row, bool can_trade, std::int64_t now_ms);

// A closing order of the row works: in flight with side sell or buy_to_cover.
bool closing_order_working(const SymbolState& row);

// The row's order is over: working off, the order and client ids and the
// status emptied, no pending limit.
void clear_pending_fields(SymbolState& row);

}  // namespace kestrune
