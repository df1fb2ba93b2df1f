#pragma once

#include <cstdint>
#include <string>

#include "desk_core/paper_blotter.h"
#include "market/order_side.h"

namespace kestrune {

// The last quote the desk handed in; 0 means unknown.
struct PaperQuote {
    double bid = 0;
    double ask = 0;
    double last = 0;
};

struct PaperRestingLimit {
    std::string id;  // "L<n>"
    std::string symbol;
    OrderSide side = OrderSide::buy;
    std::string note;
    std::int32_t qty = 0;
    double limit = 0;
    std::string linked_stop_id;  // the stop leg of a one-cancels-other pair, else ""
};

// A resting stop.
struct PaperRestingOrder {
    std::string id;  // "S<n>"
    std::string symbol;
    OrderSide side = OrderSide::sell;  // sell, or buy_to_cover for a cover stop
    std::int32_t qty = 0;
    double stop = 0;
    bool cover = false;           // protects a short and buys to cover
    std::string linked_limit_id;  // the target leg of a one-cancels-other pair, else ""
};

struct PaperPosition {
    std::string symbol;
    std::int32_t qty = 0;  // positive long, negative short
    double avg = 0;        // average cost per share
};

}  // namespace kestrune
