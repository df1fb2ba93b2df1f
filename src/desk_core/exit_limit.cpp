#include "desk_core/exit_limit.h"

#include "desk_core/cents.h"
#include "desk_core/entry_plan.h"

namespace kestrune {

double marketable_exit_limit(const Quote& quote, OrderSide side, double fallback) {
    const double price = marketable_quote_price(quote, side, fallback);
    // A sub-penny quote written to the wire would round to the nearer cent,
    // which for a sell can sit above the bid and leave the exit resting.
    return is_buy_side(side) ? ceil_cents(price) : floor_cents(price);
}

}  // namespace kestrune
