#pragma once

#include <string>
#include <string_view>

#include "foundation/result.h"

namespace kestrune {

// One line that names the host a request failed on (a broker, the update
// site, the account server) and what kind of failure it was (the name, the
// connection, TLS, a timeout or the other side's refusal), for a person to
// act on. `url` is the request's address or base
// address; `error` the request's own text, kept where it says more than the
// kind does.
std::string host_failure_text(std::string_view url, ErrorCode code, std::string_view error);

// The host of the address ("https://api.tradier.com/v1" gives
// "api.tradier.com"), or the address itself when it cannot be split.
std::string url_host_name(std::string_view url);

// Whether the failure kept the request from reaching the host at all (or
// from being answered in time): another request to it now fails the same way.
bool host_not_reached(ErrorCode code);

}  // namespace kestrune
