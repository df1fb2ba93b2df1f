#pragma once

#include "desk_core/symbol_state.h"

namespace kestrune {

// True when the row follows an order at the broker: one sent (with or
// without an id back yet) or filled and not booked yet.
bool follows_broker_order(const SymbolState& row);

// Carries the live order a row follows, and the position it was sent
// against, from the row before a reload onto the reloaded row, so that the
// order's fill is still booked by the sync when it comes (and a send whose
// outcome is unknown keeps its client id).
void carry_broker_order(const SymbolState& before, SymbolState& reloaded);

}  // namespace kestrune
