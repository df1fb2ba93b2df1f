/*
 * Splits http and https URLs into scheme, host, port and request path with libcurl's URL parser,
 * and joins such parts back into text. crack_url and websocket_parts both go through split_url:
 * the first turns an empty result into an error, the second rewrites the scheme beforehand.
 * Handles and strings from libcurl sit in owning pointers with the matching release function, so
 * every early return frees them.
 */
#include "foundation/net/url.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "foundation/net/curl_global.h"

namespace kestrune {

namespace {

struct CurlUrlCleanup {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    // Takes ownership before the copy, which may throw while allocating.
    CurlText owned(raw);
    return std::string(owned.get());
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url, const UrlLimits& limits) {
    // c_str() is read only up to the first NUL, so libcurl would otherwise parse a shortened URL.
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    // libcurl reads "http:///x" as the host "x"; a URL without a host is refused.
    const auto authority = url.find("://");
    if (authority == std::string_view::npos || url.substr(authority + 3).starts_with('/')) return std::nullopt;
    curl_global_start();
    CurlUrl handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;

    UrlParts parts;
    const auto scheme = url_part(handle.get(), CURLUPART_SCHEME, 0);
    if (scheme == "http") {
        parts.scheme = UrlScheme::http;
    } else if (scheme == "https") {
        parts.scheme = UrlScheme::https;
    } else {
        return std::nullopt;
    }

    const auto host = url_part(handle.get(), CURLUPART_HOST, 0);
    if (!host || host->empty() || host->size() > limits.host) return std::nullopt;
    parts.host = *host;

    const auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return std::nullopt;
    const long number = std::strtol(port->c_str(), nullptr, 10);
    // This range keeps the cast to 16 bits from wrapping; port 0 is refused.
    if (number <= 0 || number > 65535) return std::nullopt;
    parts.port = static_cast<std::uint16_t>(number);

    std::string path = url_part(handle.get(), CURLUPART_PATH, 0).value_or("");
    if (path.size() > limits.path) return std::nullopt;
    if (path.empty()) path.push_back('/');
    if (const auto query = url_part(handle.get(), CURLUPART_QUERY, 0)) {
        // Path and query are bounded separately, so the joined path can reach 4095 + 1 + 2047 =
        // 6143 characters under the default limits.
        if (query->size() > limits.query) return std::nullopt;
        path += '?';
        path += *query;
    }
    parts.path = std::move(path);
    return parts;
}

Result<UrlParts> crack_url(std::string_view url) {
    auto parts = split_url(url, UrlLimits{});
    if (!parts) return Result<UrlParts>::failure("Invalid URL");
    return Result<UrlParts>::success(std::move(*parts));
}

std::string url_text(const UrlParts& parts) {
    std::string text = parts.scheme == UrlScheme::https ? "https://" : "http://";
    text += parts.host;
    text += ':';
    text += std::to_string(parts.port);
    text += parts.path;
    return text;
}

std::optional<UrlParts> websocket_parts(std::string_view url) {
    // The path bound is tighter here than the default 4095.
    constexpr UrlLimits kLimits{255, 2047, 2047};
    std::string http_form(url);
    if (url.starts_with("wss://")) {
        http_form = "https://" + std::string(url.substr(6));
    } else if (url.starts_with("ws://")) {
        http_form = "http://" + std::string(url.substr(5));
    }
    return split_url(http_form, kLimits);
}

}  // namespace kestrune
