#pragma once

#include <string>
#include <vector>

namespace kestrune {

// The tickers a Scout pass may send to a broker: each text upper-cased, kept
// only when it is 1 to 5 letters (nothing trimmed), not in the Scout's
// excluded set and not already kept; input order is kept.
std::vector<std::string> normalize_symbol_list(const std::vector<std::string>& texts);

}  // namespace kestrune
