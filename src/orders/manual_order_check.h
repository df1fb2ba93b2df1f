#pragma once

#include <string>

#include "desk_core/symbol_state.h"
#include "orders/manual_order_records.h"

namespace kestrune {

// Whether a manual order may go out now: run at validation on the interface
// thread and again on the worker just before the order is executed. Works
// on copies; takes no lock and changes nothing.
ManualOrderCheck check_manual_order(const ManualOrderRequest& request, const SymbolState& row,
                                    const ManualOrderContext& context);

// A manual order of the row works (pending_manual and an order in flight).
bool has_pending_manual_order(const SymbolState& row);

// Drops the manual flags a row keeps after its order is gone: pending_manual
// without an order in flight, and the manual entry of a row without shares.
void clear_stale_manual_flags(SymbolState& row);

// A manual cancel the broker confirmed: the row's order fields are emptied
// (the client id too, so the next order gets a fresh one), and an entry's
// plan and lock go with it; a row without shares stops being manual.
// `entry`: the cancelled order opened a position (buy or sell_short).
void clear_canceled_order_fields(SymbolState& row, bool entry);

// Fixed-point with 2 decimals, 4 when 0 < x < 1: "187.50", "0.4512"; a
// figure of a billion or more, or none, in six significant digits
// ("1e+308", "nan").
std::string manual_price_text(double x);

// The price as the checks use it: cents from 1 up, 1/10,000 below, halves
// away from zero; 0 for a price not above 0 or not finite.
double manual_rounded_price(double price);

}  // namespace kestrune
