#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Letters, digits, '-' and '.' of the text, upper-cased, in their order;
// every other byte is dropped. No length limit: this shapes suggestions and
// queries, and is not the gate for tickers that reach files or URLs.
std::string normalize_symbol(std::string_view text);

}  // namespace kestrune
