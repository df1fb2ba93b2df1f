#pragma once

#include "desk/engine.h"

namespace kestrune {

// The paper book of a desk, for tests.
struct EnginePaperProbe {
    static SimBroker& paper(Engine& engine) { return engine.paper; }
    // A paper stop selling `qty` shares of the ticker at `stop_price`, as
    // the desk's protection rests one; the stop's id.
    static Result<std::string> rest_sell_stop(Engine& engine, const std::string& ticker, std::int32_t qty,
                                              double stop_price) {
        OrderRequest stop;
        stop.symbol = ticker;
        stop.side = OrderSide::sell;
        stop.quantity = qty;
        stop.type = "stop";
        stop.stop_price = stop_price;
        return engine.paper.place(stop);
    }
};

}  // namespace kestrune
