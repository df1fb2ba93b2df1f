#pragma once

#include <cstdint>
#include <string>

#include "desk/engine.h"

namespace kestrune::testing {

// A trader's limit buy of the ticker, queued on the desk and carried out at
// once, as the next pass would; "" when it was queued, else why not.
inline std::string manual_limit_buy(Engine& engine, const std::string& ticker, std::int32_t qty, double limit) {
    ManualOrderRequest buy;
    buy.symbol = ticker;
    buy.kind = static_cast<std::int32_t>(ManualOrderKind::limit_buy);
    buy.qty = qty;
    buy.price = limit;
    std::int64_t id = 0;
    std::string refused = engine.manual_orders().enqueue(buy, id);
    if (refused.empty()) engine.manual_orders().drain();
    return refused;
}

}  // namespace kestrune::testing
