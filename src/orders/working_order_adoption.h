#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desk_core/symbol_state.h"
#include "market/market_records.h"

namespace kestrune {

// What one adoption pass over the broker's open orders leaves for the sync.
struct DayOrderAdoption {
    std::vector<std::string> imported;  // symbols given a fresh row
    std::vector<std::pair<std::string, std::string>> duplicates;  // (symbol, order id) to cancel
    std::vector<std::string> adopted;   // symbols whose row adopted an order (to save)
};

// Attaches the working day entries of one side ("buy" or "sell_short";
// stops are no entries) to their rows: a symbol without a row gets a fresh
// one; only a row holding no shares, and following no order of its own
// that the list does not show, adopts; the order the row already knows wins, else the lowest buy limit or the highest short limit (the
// earlier on a tie, the first when none has a price); the rest of the
// symbol's orders are duplicates. Logs each adoption on the symbol's channel.
void adopt_working_day_orders(std::unordered_map<std::string, SymbolState>& rows,
                              const std::vector<BrokerOrder>& orders, OrderSide side, DayOrderAdoption& out);

// How a resting overnight entry follows the premarket tape.
enum class RepriceStep {
    none,    // not this row's case: no resting entry, or the tape has not moved a cent past it
    frozen,  // too close to the open (or after it) for the broker to take a change
    modify,  // send the new limit
};

// For a row's resting "buy" (the tape dropped a cent below its limit) or
// "sell_short" (the tape rose a cent above it) at session phase `phase`
// (1 watch and 2 stage allow a change).
RepriceStep overnight_reprice_step(const SymbolState& row, double new_limit, int phase);

}  // namespace kestrune
