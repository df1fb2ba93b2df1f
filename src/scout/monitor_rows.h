#pragma once

#include <string_view>

#include "desk_core/symbol_state.h"
#include "scout/scout_pick.h"

namespace kestrune {

// "Short Monitor" or "Long Monitor", as messages name them.
std::string_view monitor_name(bool short_side);

// A row the Monitor buttons and the Scout never move, remove or prune: it
// holds shares, has a working or pending order, or carries an overnight buy
// plan.
bool row_is_locked(const SymbolState& row);

// Puts an unlocked row without shares on the Monitor of a passed pick's side
// ("short" or "long"; any other side text changes nothing). A locked row,
// whose order or plan was made for its current side, stays where it is.
// Counts a Monitor edit when tape_side changes.
void set_row_scout_side(SymbolState& row, const ScoutPick& pick);

// Writes the Scout's provisional lead into the row's display until the next
// committee pass replaces it; true when the row changed (a Monitor edit).
// The row keeps a lead it already shows for the same side. A locked row
// takes the display but keeps its tape_side. Nothing is saved here.
bool apply_scout_lead(SymbolState& row, const ScoutPick& pick);

}  // namespace kestrune
