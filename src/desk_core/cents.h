#pragma once

#include <cstdint>

namespace kestrune {

// Cent arithmetic of prices sent to a broker. The 1e-9 nudge absorbs the
// binary representation error, so 1.29 stays 1.29 instead of dropping a
// cent. Every rounding gives 0 ("no price") for an input that is not a
// positive finite number, so NaN or a negative value never reaches an order.

double floor_cents(double x);
double ceil_cents(double x);

// floor_cents(price), but never above a positive cap: the cap's floor wins
// when the price is unset or above it.
double floor_cents_capped(double price, double cap);

// ceil_cents(price), but never below a positive floor.
double ceil_cents_floored(double price, double floor);

// The larger of the two ceil_cents, ignoring one that is 0.
double max_ceil_cents(double a, double b);

// The smaller of the two floor_cents, ignoring one that is 0.
double min_floor_cents(double a, double b);

// a at least a cent below b (both set).
bool cent_below(double a, double b);

// a at least a cent above b (both set).
bool cent_above(double a, double b);

// What a trade costs each way besides the price move.
struct TradingCosts {
    double slippage_bps = 0;          // basis points of the price
    double commission_per_share = 0;  // dollars
};

// Cost of a round trip per share: commission both ways plus slippage both
// ways; 0 without a price.
double round_trip_cost(double price, const TradingCosts& costs);

// max(0, bps) basis points of the value.
double bps_of(double value, double bps);

// Open P&L of a position; side 2 is short, anything else long. 0 without
// shares or prices.
double position_pnl(std::int32_t side, double avg_price, double price, std::int32_t shares);

// Percent of equity one position may take when at most n stocks are open.
double position_pct_for_open_cap(int open_cap);

}  // namespace kestrune
