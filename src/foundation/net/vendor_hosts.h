#pragma once

#include <string_view>

namespace kestrune {

// The vendor's update site (scheme and host, no trailing slash): releases and
// the published win-probability calibration. Compiled in so that nothing read
// from a file or the environment can redirect a download; clients take it as
// a default argument so tests can point them at 127.0.0.1.
inline constexpr std::string_view kUpdateSiteBase = "https://updates.kestrunevaxel.com";

// The vendor's online host (its web application): the desk hand-off and the
// ticker logos. Not the account server, whose address comes with the
// session. Compiled in for the same reason.
inline constexpr std::string_view kOnlineHostBase = "https://app.kestrunevaxel.com";

}  // namespace kestrune
