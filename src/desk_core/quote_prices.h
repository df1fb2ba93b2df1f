#pragma once

#include <string_view>

#include "market/market_records.h"

namespace kestrune {

// Three price orders of one quote exist on purpose; each caller wants its own:
// - reference_price (market/market_records.h), mid first: the price the
//   per-symbol pass values a row at and fills a missing mark with, where a
//   stale last print would mislead;
// - quote_feed_price, last first: the quote feed, which marks positions and
//   builds range and minute bars from trade prints;
// - quote_reference_price, pre-market first: the reference an entry decision
//   is measured against before the open, when the last print is yesterday's.
// All three give 0 ("no price") when nothing usable is quoted, and none
// takes a crossed book's sides (market/market_records.h) for a price.

// The last if set; else the mid when bid and ask are set; else the bid; else
// the ask; else 0.
double quote_feed_price(const Quote& quote);

// The pre-market price if set; else the last; else the mid when bid and ask
// are set, the bid alone when only it is; else the ask; else the fallback
// (0 when the fallback is not a positive price either).
double quote_reference_price(const Quote& quote, double fallback);

// The price itself while the market is open and it is set; else
// quote_reference_price(quote, price).
double decision_reference_price(const Quote& quote, bool market_open, double price);

// Spread in percent of the mid; -1 for a quote without both sides or with a
// crossed book (bid above ask).
double spread_pct(double bid, double ask);

// The widest spread, in percent, an exit accepts: twice the entry limit
// (0.15 when unset), at least 0.3.
double exit_spread_tolerance(double max_spread_pct);

// The quote an exit would trade into and the price it falls back on.
struct ExitQuoteInput {
    bool short_side = false;
    double bid = 0;
    double ask = 0;
    double fallback = 0;       // the price taken when the quote will not do
    double tolerance_pct = 0;  // the widest spread accepted (exit_spread_tolerance)
};

// The side of the book an exit trades into (the ask for a short, the bid for
// a long) while the spread is within the tolerance; else the fallback.
double exit_quote_price(const ExitQuoteInput& input);

// An exit held back by a wide or one-sided quote. Protective exits (stops,
// flattens) always go.
bool spread_blocks_exit(std::string_view reason, double bid, double ask, double limit_pct);

}  // namespace kestrune
