#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// A broker status of an order still working: "open", "pending",
// "partially_filled", "ok" or "submitted" (exact, lower case).
bool is_working_order_status(std::string_view status);

// Exact membership.
bool contains_ticker(const std::vector<std::string>& tickers, std::string_view ticker);

// The desk's form of a ticker from outside: trimmed and upper-cased by the
// one ticker validator; "" for a text that is no valid ticker, which every
// caller treats as "no symbol".
std::string normalize_ticker(std::string_view text);

// "a+b" when both are set and differ; else whichever is set (a when equal).
std::string join_tags(std::string_view a, std::string_view b);

}  // namespace kestrune
