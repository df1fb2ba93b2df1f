#include "orders/paper_fill_price.h"

#include <limits>

namespace kestrune {
namespace {

// Prices this close to the limit count as reaching it.
constexpr double kEpsilon = 1e-6;

// The quoted side when there is one, else the last; 0 when the one that
// decides does not reach the bound.
double fill_price(std::string_view side, double bound, double bid, double ask, double last) {
    if (is_buy_side(side)) {
        if (ask > 0) return ask <= bound + kEpsilon ? ask : 0;
        return last > 0 && last <= bound + kEpsilon ? last : 0;
    }
    if (bid > 0) return bound <= bid + kEpsilon ? bid : 0;
    return last > 0 && bound <= last + kEpsilon ? last : 0;
}

}  // namespace

bool is_buy_side(std::string_view side) { return side == "buy" || side == "buy_to_cover"; }

bool is_paper_side(std::string_view side) {
    return is_buy_side(side) || side == "sell" || side == "sell_short";
}

double limit_fill_price(std::string_view side, double limit, double bid, double ask, double last) {
    if (!(limit > 0)) return 0;
    return fill_price(side, limit, bid, ask, last);
}

double market_fill_price(std::string_view side, double bid, double ask, double last) {
    const double unbounded =
        is_buy_side(side) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return fill_price(side, unbounded, bid, ask, last);
}

}  // namespace kestrune
