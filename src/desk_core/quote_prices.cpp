/*
 * Picks one usable price from a quote whose fields may be unset, and judges whether its spread is
 * narrow enough to exit on. The price functions try their sources in a fixed order and share one
 * fallback to the book's sides; the exit functions share spread_pct, whose -1 must be handled
 * before any comparison with a limit.
 */
#include "desk_core/quote_prices.h"

#include <algorithm>
#include <cmath>

#include "desk_core/desk_values.h"
#include "desk_core/exit_classes.h"

namespace kestrune {

namespace {

// The mid when both sides are quoted, else whichever side is; 0 when neither
// is, or when the book is crossed.
double quoted_sides_price(const Quote& quote) {
    if (quote_crossed(quote)) return 0;
    if (value_is_set(quote.bid) && value_is_set(quote.ask)) return (quote.bid + quote.ask) / 2;
    if (value_is_set(quote.bid)) return quote.bid;
    if (value_is_set(quote.ask)) return quote.ask;
    return 0;
}

}  // namespace

double quote_feed_price(const Quote& quote) {
    if (value_is_set(quote.last)) return quote.last;
    return quoted_sides_price(quote);
}

double quote_reference_price(const Quote& quote, double fallback) {
    if (value_is_set(quote.premarket_price)) return quote.premarket_price;
    if (value_is_set(quote.last)) return quote.last;
    if (const double sides = quoted_sides_price(quote); sides > 0) return sides;
    return value_is_set(fallback) ? fallback : 0;
}

double decision_reference_price(const Quote& quote, bool market_open, double price) {
    if (market_open && value_is_set(price)) return price;
    return quote_reference_price(quote, price);
}

double spread_pct(double bid, double ask) {
    if (!value_is_set(bid) || !value_is_set(ask) || bid > ask) return -1;
    // A bid of 99.90 and an ask of 100.10 give 0.20 / 100 * 100 = 0.2 percent.
    return (ask - bid) / ((ask + bid) / 2) * 100;
}

double exit_spread_tolerance(double max_spread_pct) {
    const double entry_limit = value_is_set(max_spread_pct) ? max_spread_pct : 0.15;
    // An entry limit of 0.25 allows 0.5; one of 0.1 would allow 0.2 and is raised to 0.3.
    return std::max(2 * entry_limit, 0.3);
}

double exit_quote_price(const ExitQuoteInput& input) {
    const double spread = spread_pct(input.bid, input.ask);
    // The tiny slack keeps a spread that equals the tolerance from failing on floating-point
    // rounding.
    const bool within = spread >= 0 && spread <= input.tolerance_pct + 1e-12;
    if (!within) return value_is_set(input.fallback) ? input.fallback : 0;
    return input.short_side ? input.ask : input.bid;
}

bool spread_blocks_exit(std::string_view reason, double bid, double ask, double limit_pct) {
    if (is_protective_exit_reason(reason)) return false;
    const double spread = spread_pct(bid, ask);
    // Tested first, since -1 would pass the limit check below as a very narrow spread.
    if (spread < 0) return true;
    return !(spread <= limit_pct + 1e-12);
}

}  // namespace kestrune
