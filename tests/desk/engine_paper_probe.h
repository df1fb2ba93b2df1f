#pragma once

#include "desk/engine.h"

namespace kestrune {

// The paper book and the money records of a desk, for tests.
struct EnginePaperProbe {
    static SimBroker& paper(Engine& engine) { return engine.paper; }
    static std::vector<CashSettlement> settlements(Engine& engine) { return engine.settlements.pending(); }
    static PaperBookedFills& booked(Engine& engine) { return engine.paper_booked; }
    // A fresh quote as the pass hands it to the paper book: what it fills is
    // booked at once.
    static void apply_quote(Engine& engine, const Quote& quote, double price) {
        engine.apply_paper_quote(quote.symbol, quote, price);
    }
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
