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

}  // namespace kestrune
