#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace kestrune {

enum class UrlScheme { http, https };

// The pieces of an absolute http(s) URL that a request needs.
struct UrlParts {
    UrlScheme scheme = UrlScheme::http;
    std::string host;  // IPv6 literals keep their brackets
    std::uint16_t port = 80;
    std::string path = "/";  // path followed by "?" and the query when there is one
};

// The longest pieces a URL may have; a longer one is refused.
struct UrlLimits {
    std::size_t host = 255;
    std::size_t path = 4095;
    std::size_t query = 2047;
};

// Splits an absolute "http://" or "https://" URL; the port defaults to 80 or
// 443 and a missing path becomes "/". Anything else is "Invalid URL".
Result<UrlParts> crack_url(std::string_view url);

// The same split with other limits; empty when the URL cannot be split.
std::optional<UrlParts> split_url(std::string_view url, const UrlLimits& limits);

// The URL rebuilt from its parts, without user information or fragment.
std::string url_text(const UrlParts& parts);

// The pieces of a WebSocket URL: "wss://" and "ws://" are read as https and
// http, other schemes as they stand (https for TLS). Empty when the URL cannot
// be split.
std::optional<UrlParts> websocket_parts(std::string_view url);

}  // namespace kestrune
