#pragma once

#include "desk_core/symbol_state.h"

namespace kestrune {

// The row a symbol pass writes back over the table's row. The pass worked on
// a copy taken at its start; when a Monitor edit landed on the table's row
// meanwhile (its monitor_edits differs from the copy's), the written row
// keeps the table's Monitor (tape_side) and Scout lead (last_score, reasons
// and the verdict's score, action, window, thesis, setup and logic lines,
// size multiplier, trigger and permission), with the table's counter.
// Everything else is the pass's. A pass row with exposure (shares, an order,
// a buy plan) keeps its own tape_side: the side of an order the pass sent
// outranks a Monitor move that it raced.
SymbolState merge_pass_row(const SymbolState& table_row, SymbolState pass_row);

}  // namespace kestrune
