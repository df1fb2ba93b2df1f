/*
 * Builds the key that marks a repeated quote, judges a quote's stamp against the clock, and picks
 * the balances to keep after a read.
 */
#include "desk/quote_feed_rules.h"

namespace kestrune {

FedQuoteKey fed_quote_key(const Quote& quote) {
    return FedQuoteKey{quote.updated_ms, quote.source, quote.last_size, quote.volume,
                       quote.last,       quote.bid,    quote.ask};
}

std::optional<std::int64_t> quote_feed_time(std::int64_t updated_ms, std::int64_t now_ms) {
    if (updated_ms <= 0) return now_ms;
    // Both limits are inclusive: a stamp 2,000 ms ahead still counts, 2,001 does not.
    if (updated_ms - now_ms > kQuoteMaxAheadMs) return std::nullopt;
    if (now_ms - updated_ms > kQuoteMaxAgeMs) return std::nullopt;
    return updated_ms;
}

AccountBalances live_balances_after_read(const Result<AccountBalances>& read, const AccountBalances& last_live) {
    return read.ok() ? read.value() : last_live;
}

}  // namespace kestrune
