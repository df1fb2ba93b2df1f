#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The one gate for tickers that come from outside (user input, files, broker
// replies that name a file or URL): trimmed, upper-cased, 1 to 12 characters
// of A-Z 0-9 . - $ ^. Anything else is refused with std::nullopt. Only a
// validated ticker may reach a file name or a URL.
std::optional<std::string> validate_ticker(std::string_view raw);

// What a trader may add as a US stock or fund: the gate above, then a root
// of 1 to 5 letters, with at most a share class of 1 or 2 letters after a
// '.', a '-' or a '/', given back after a '.' ("brk-b" and "BRK/B" give
// "BRK.B"). Digits, index marks and longer runs of letters ("AAPLAAPL") are
// refused with std::nullopt.
std::optional<std::string> us_equity_ticker(std::string_view raw);

}  // namespace kestrune
