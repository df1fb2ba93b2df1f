/*
 * Rounds prices to whole cents, compares them a cent apart, and works out per-share trading costs,
 * open P&L and a position percentage. The two basic roundings turn an unset input into 0, and the
 * capped, floored, max and min variants build on them, reading 0 as a missing price instead of a
 * very low one. Nothing here keeps state, so each result depends on the arguments alone.
 */
#include "desk_core/cents.h"

#include <algorithm>
#include <cmath>

#include "desk_core/desk_values.h"

namespace kestrune {

double floor_cents(double x) {
    if (!value_is_set(x)) return 0;
    // 0.29 * 100 is 28.999999999999996 in binary, which would floor to 0.28 without the nudge. A
    // positive price under one cent becomes 0 here, while ceil_cents makes it 0.01.
    return std::floor(x * 100 + 1e-9) / 100;
}

double ceil_cents(double x) {
    if (!value_is_set(x)) return 0;
    return std::ceil(x * 100 - 1e-9) / 100;
}

double floor_cents_capped(double price, double cap) {
    const double capped = floor_cents(cap);
    // The price is compared with the cap already rounded down: with a cap of 10.019, a price of
    // 10.015 is above 10.01 and gives 10.01. A cap that rounds to 0 puts no bound on the price.
    if (capped > 0 && (!value_is_set(price) || price > capped)) return capped;
    return floor_cents(price);
}

double ceil_cents_floored(double price, double floor) {
    const double floored = ceil_cents(floor);
    if (floored > 0 && (!value_is_set(price) || price < floored)) return floored;
    return ceil_cents(price);
}

double max_ceil_cents(double a, double b) {
    const double ca = ceil_cents(a);
    const double cb = ceil_cents(b);
    if (ca == 0) return cb;
    if (cb == 0) return ca;
    return std::max(ca, cb);
}

double min_floor_cents(double a, double b) {
    const double fa = floor_cents(a);
    const double fb = floor_cents(b);
    // Without these two checks std::min would pick the 0 of a missing price over the real one.
    if (fa == 0) return fb;
    if (fb == 0) return fa;
    return std::min(fa, fb);
}

bool cent_below(double a, double b) { return value_is_set(a) && value_is_set(b) && a <= b - 0.01 + 1e-9; }

bool cent_above(double a, double b) { return value_is_set(a) && value_is_set(b) && a >= b + 0.01 - 1e-9; }

double round_trip_cost(double price, const TradingCosts& costs) {
    if (!value_is_set(price)) return 0;
    const double per_share = costs.commission_per_share;
    const double commission = std::isfinite(per_share) ? std::max(0.0, per_share) : 0;
    // Both ways are charged on the same price: at 50 with 0.005 commission and 10 bps slippage, 2
    // * 0.005 + 0.05 * 2 = 0.11 per share.
    return 2 * commission + bps_of(price, costs.slippage_bps) * 2;
}

double bps_of(double value, double bps) {
    if (!std::isfinite(value) || !std::isfinite(bps)) return 0;
    return std::max(0.0, bps) * value / 10000;
}

double position_pnl(std::int32_t side, double avg_price, double price, std::int32_t shares) {
    if (shares < 1 || !value_is_set(avg_price) || !value_is_set(price)) return 0;
    const double per_share = side == 2 ? avg_price - price : price - avg_price;
    return per_share * shares;
}

double position_pct_for_open_cap(int open_cap) {
    if (open_cap <= 1) return 50;
    if (open_cap == 2) return 40;
    return 30;
}

}  // namespace kestrune
