#include "market/market_records.h"

namespace kestrune {

double reference_price(const Quote& quote) {
    if (quote.bid > 0 && quote.ask > 0) return (quote.bid + quote.ask) * 0.5;
    if (quote.last > 0) return quote.last;
    if (quote.bid > 0) return quote.bid;
    return quote.ask;
}

bool is_trade_print(const Quote& quote) {
    if (quote.source.empty()) return quote.last_size > 0;
    return quote.source == "trade" || quote.source == "tradex" || quote.source == "timesale";
}

}  // namespace kestrune
