#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "market/market_records.h"
#include "orders/broker_reconciliation.h"

namespace kestrune {

// Alpaca books each change of an order as a new order and ends the old one
// "replaced" with what it executed. A row whose order in flight was changed
// before a sync read the change names the first replaced order
// (`RowOrders::order_to_read`); the orders it stands on run from there along
// each `replaced_by` to the one that works or ended last. The sync and every
// cancel of the order in flight read that chain and book it the same way,
// each part once.

using OrderReader = std::function<Result<BrokerOrder>(const std::string& order_id)>;

// The chain from `first`, oldest first: each order read by `read` (an order
// read without an id takes the one asked for), followed by the order that
// replaced it. It ends at an order that names no replacement, or early
// where a read fails (the last order then names the replacement not read).
// Empty when `first` is empty or cannot be read.
std::vector<BrokerOrder> read_order_chain(const std::string& first, const OrderReader& read);

// Reconciles the row's order in flight with its chain: each replaced part's
// executed shares are booked as the row moves on to its replacement, and the
// last order read is reconciled as the row's own. It stops where the row
// does not move on (a part whose fill the positions do not show yet): the
// next sync reads the chain again from there.
RowSyncEffects reconcile_order_chain(SymbolState& row, const std::vector<BrokerOrder>& chain,
                                     RowSyncContext& context);

}  // namespace kestrune
