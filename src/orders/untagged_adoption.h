#pragma once

#include <cstdint>
#include <vector>

#include "desk_core/symbol_state.h"
#include "market/market_records.h"

namespace kestrune {

// The working order of the request's symbol that is this request in all but
// its tag: same side and share count, and a price within max(0.1 %, one
// cent) of the request's (a stop-only request matches only stop-only
// orders by their stop price; any other matches only orders with a limit).
// Market requests, requests without a price and the row's own resting
// protection never match. nullptr when none does.
const BrokerOrder* find_untagged_match(const SymbolState& row, const std::vector<BrokerOrder>& orders,
                                       const OrderRequest& request);

// The row follows the matched order instead of sending the request again.
void adopt_untagged_order(SymbolState& row, const OrderRequest& request, const BrokerOrder& order,
                          std::int64_t now_ms);

}  // namespace kestrune
