#pragma once

#include <cstdint>
#include <string>

#include "desk/engine.h"
#include "orders/manual_order_records.h"

namespace kestrune::testing {

// A manual order of the trader on the day book, queued and run by the
// worker's step: its last result as "status: message", or why it was not
// queued.
inline std::string run_manual_order(Engine& engine, const std::string& symbol, ManualOrderKind kind,
                                    std::int32_t qty, double price) {
    ManualOrderRequest request;
    request.symbol = symbol;
    request.kind = static_cast<std::int32_t>(kind);
    request.qty = qty;
    request.price = price;
    request.book = "day";
    std::int64_t id = 0;
    const std::string refused = engine.manual_orders().enqueue(request, id);
    if (!refused.empty()) return refused;
    engine.manual_orders().drain();
    const ManualOrderResult last = engine.manual_orders().results().back();
    return last.status + ": " + last.message;
}

}  // namespace kestrune::testing
