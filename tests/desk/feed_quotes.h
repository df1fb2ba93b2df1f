#pragma once

#include <cstdint>
#include <string>

#include "market/market_records.h"

namespace kestrune::testing {

// 2025-06-16 (a Monday) 10:30 Eastern.
inline constexpr std::int64_t kFeedMondayMorningMs = 1'750'084'200'000;

// A stamped trade print at the ask: the flow counts it as bought.
inline Quote trade_print(const std::string& symbol, double last, double size, std::int64_t t_ms) {
    Quote quote;
    quote.symbol = symbol;
    quote.last = last;
    quote.bid = last - 0.02;
    quote.ask = last;
    quote.last_size = size;
    quote.source = "trade";
    quote.updated_ms = t_ms;
    return quote;
}

}  // namespace kestrune::testing
