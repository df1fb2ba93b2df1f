#include "orders/paper_fill_price.h"

#include <limits>

namespace kestrune {
namespace {

// Prices this close to the limit count as reaching it.
constexpr double kFillPriceEpsilon = 1e-6;

// The quoted side when there is one, else the last; 0 when the one that
// decides does not reach the bound.
double fill_price(OrderSide side, double bound, double bid, double ask, double last) {
    if (is_buy_side(side)) {
        if (ask > 0) return ask <= bound + kFillPriceEpsilon ? ask : 0;
        return last > 0 && last <= bound + kFillPriceEpsilon ? last : 0;
    }
    if (bid > 0) return bound <= bid + kFillPriceEpsilon ? bid : 0;
    return last > 0 && bound <= last + kFillPriceEpsilon ? last : 0;
}

}  // namespace

double limit_fill_price(OrderSide side, double limit, double bid, double ask, double last) {
    if (!(limit > 0)) return 0;
    return fill_price(side, limit, bid, ask, last);
}

double market_fill_price(OrderSide side, double bid, double ask, double last) {
    const double unbounded =
        is_buy_side(side) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return fill_price(side, unbounded, bid, ask, last);
}

}  // namespace kestrune
