#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "market/market_records.h"
#include "scout/sector_correlation.h"

namespace kestrune {

// What makes a fed quote the same event as the one before it. The pass
// hands the cached stream quote to the feed again; without this a trade
// print would be counted once per pass.
struct FedQuoteKey {
    std::int64_t updated_ms = 0;
    std::string source;
    double last_size = 0;
    double volume = 0;
    double last = 0;
    double bid = 0;
    double ask = 0;

    bool operator==(const FedQuoteKey&) const = default;
};

FedQuoteKey fed_quote_key(const Quote& quote);

// A quote more than this far ahead of the wall clock is refused.
inline constexpr std::int64_t kQuoteMaxAheadMs = 2'000;
// A quote older than this is refused.
inline constexpr std::int64_t kQuoteMaxAgeMs = 15'000;

// The time a quote counts at: its own stamp, or now when it has none;
// nothing when it lies outside the freshness window.
std::optional<std::int64_t> quote_feed_time(std::int64_t updated_ms, std::int64_t now_ms);

// A sector whose last close lies under the mean of its last 20 closes;
// never with fewer than 20.
bool sector_trend_weak(const std::vector<SectorSeries>& sectors, const std::string& etf);

// The balances a refresh leaves for the live route: the new read when it
// succeeded, else the last good live read (zero before the first, which
// blocks sizing). Paper figures never stand in for live ones.
AccountBalances live_balances_after_read(const Result<AccountBalances>& read, const AccountBalances& last_live);

}  // namespace kestrune
