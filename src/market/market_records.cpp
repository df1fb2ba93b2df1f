#include "market/market_records.h"

namespace kestrune {

bool quote_crossed(const Quote& quote) { return quote.bid > 0 && quote.ask > 0 && quote.bid > quote.ask; }

double reference_price(const Quote& quote) {
    const bool sides = !quote_crossed(quote);
    const double bid = sides && quote.bid > 0 ? quote.bid : 0;
    const double ask = sides && quote.ask > 0 ? quote.ask : 0;
    if (bid > 0 && ask > 0) return (bid + ask) * 0.5;
    if (quote.last > 0) return quote.last;
    return bid > 0 ? bid : ask;
}

bool is_trade_print(const Quote& quote) {
    if (quote.source.empty()) return quote.last_size > 0;
    return quote.source == "trade" || quote.source == "tradex" || quote.source == "timesale";
}

}  // namespace kestrune
