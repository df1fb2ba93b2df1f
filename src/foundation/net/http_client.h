#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/result.h"

namespace kestrune {
class Cancellation;
}

namespace kestrune {

// One reply, whatever its status. The rate-limit fields carry the values of
// "X-Ratelimit-Allowed", "X-Ratelimit-Used" and "X-Ratelimit-Available"
// when the reply has them with a value of 0 or more.
struct HttpResponse {
    std::int32_t status = 0;
    std::string body;
    std::int32_t rate_limit_allowed = 0;
    std::int32_t rate_limit_used = 0;
    std::int32_t rate_limit_available = -1;
};

// The most a broker reply may hold, far above any real one; a larger reply
// is a failed request rather than memory taken without bound.
inline constexpr std::size_t kMaxBrokerReplyBytes = std::size_t{64} << 20;

// Request headers, name to value; the order they go out in does not matter.
using HttpHeaders = std::unordered_map<std::string, std::string>;

// Response header lines as received, name and value (value trimmed).
using HttpHeaderLines = std::vector<std::pair<std::string, std::string>>;

// The bounds and rules of one request, for callers whose peers need other
// ones than the timeout-and-size form below gives.
struct HttpLimits {
    int connect_timeout_ms = 60000;  // name resolution included
    int stall_timeout_ms = 30000;    // nothing moved for this long after the connection stood
    int total_timeout_ms = 120000;   // the whole exchange
    std::size_t max_bytes = 0;       // the longest body; 0 is no limit
    bool follow_redirects = false;   // to https only, at most 5
    // Refuses plain http ("Invalid URL") unless the host is a loopback
    // address literal (127.0.0.0/8 or [::1]), which only tests use.
    bool https_only = false;
};

// Performs one blocking request on the calling thread and returns the reply
// of any status, or an English error text when no reply was obtained:
// "Invalid URL", "WinHttpOpen failed", "WinHttpOpenRequest failed",
// "HTTP send/receive failed", "Download is larger than the update limit"
// (code too_large) or "Request cancelled" (the given cancellation was
// cancelled before or during the request; it ends the request at once).
//
// timeout_ms > 0 bounds the connection (name resolution included) and any
// stall of the exchange; 0 or less uses 60 s to connect and a 30 s stall.
// The whole exchange must end within 4 x timeout_ms, or 120 s without a
// timeout of its own; past that it is "HTTP send/receive failed".
// max_bytes > 0 fails a body longer than that many bytes, and a reply whose
// Content-Length announces more before its body is read; 0 is no limit.
//
// Nothing is kept between calls; any number of threads may call at once.
// Only a plain download (GET, no headers, no body) follows redirects, to
// https only and at most 5; a request that may carry credentials never does.
Result<HttpResponse> http_request(std::string_view method, std::string_view url,
                                  const HttpHeaders& headers, std::string_view body,
                                  int timeout_ms, std::size_t max_bytes, Cancellation* cancel = nullptr);

// The same request under explicit limits; the errors are the same texts.
// Times of 0 or less fall back to the defaults of HttpLimits.
Result<HttpResponse> http_request(std::string_view method, std::string_view url, const HttpHeaders& headers,
                                  std::string_view body, const HttpLimits& limits, Cancellation* cancel = nullptr);

// A broker call's outcome with a reply over the broker's limit (max_bytes)
// failing in words of its own, code too_large; the downloader's words would
// send a person looking at updates. Any other outcome is passed on.
[[nodiscard]] Result<HttpResponse> broker_reply(Result<HttpResponse> sent, std::size_t max_bytes);

// The named header (any letter case) read as a decimal integer; -1 when it
// is absent, longer than 63 characters or not a number. A number beyond the
// 32-bit range saturates.
int http_header_int(const HttpHeaderLines& headers, std::string_view name);

}  // namespace kestrune
