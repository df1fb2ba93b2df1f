#pragma once

#include <cstdint>

#include "desk_core/cents.h"
#include "desk_core/sizing_rules.h"
#include "desk_core/symbol_state.h"

namespace kestrune {

// The loss of `shares` stopped out at `risk_per_share` under `price`, with
// the slippage and commission of both legs.
double stop_risk_with_costs(double price, double risk_per_share, std::int32_t shares, const TradingCosts& costs);

// Adds one other row of the desk to the open book the portfolio ceilings
// read: its shares at their mark (last price, else average cost) and a
// working opening order at its limit. A row with neither adds nothing.
void add_row_to_open_book(PortfolioCeilingInput& book, const SymbolState& row, const TradingCosts& costs);

}  // namespace kestrune
