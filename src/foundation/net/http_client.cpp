#include "foundation/net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "foundation/net/curl_global.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/net/url.h"
#include "foundation/time/cancellation.h"

namespace kestrune {

namespace {

// The WinHTTP defaults, kept so that a call without a timeout of its own can
// still never hang the desk worker.
constexpr long kDefaultConnectTimeoutMs = 60000;
constexpr long kDefaultStallMs = 30000;
// The stall watch alone lets a peer that sends a byte now and then hold a
// request for ever, so every exchange also has a deadline for the whole.
constexpr long kDeadlineTimeouts = 4;
constexpr long kDefaultDeadlineMs = 120000;
constexpr long kMaxRedirects = 5;
constexpr std::size_t kMaxHeaderNumberLength = 63;
constexpr const char* kReplyTooLarge = "Download is larger than the update limit";

// What one transfer gathers while it runs.
struct Exchange {
    CURL* handle = nullptr;
    std::string body;
    std::size_t max_bytes = 0;
    bool head_only = false;  // a HEAD request: Content-Length announces a body never sent
    bool too_large = false;
    HttpHeaderLines headers;
    Cancellation* cancel = nullptr;  // may end the exchange from another thread

    // Stall watch: the exchange fails once nothing moved for stall_limit
    // after the connection was made.
    std::chrono::milliseconds stall_limit{kDefaultStallMs};
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    std::size_t received = 0;
    std::size_t received_seen = 0;
    curl_off_t sent_seen = 0;
    bool stalled = false;  // ended by the stall watch: a timeout to the caller
};

bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// An HTTP token: what a method or a header name may be made of.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return alnum || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// A header value must not end its line early: no CR, LF or NUL.
bool is_field_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& entry) { return same_letters(entry.first, name); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    std::string& body = exchange.body;
    if (exchange.max_bytes > 0 && length > exchange.max_bytes - body.size()) {
        exchange.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // The body grows by doubling, but never past the limit: a reply that
    // streams without end holds at most the limit, not twice it. A string's
    // reserve may still round a request up to twice its room, so the larger
    // room is an empty string's, which takes what it is asked for.
    if (exchange.max_bytes > 0 && body.size() + length > body.capacity()) {
        std::string grown;
        grown.reserve(std::min(exchange.max_bytes, std::max(2 * body.capacity(), body.size() + length)));
        grown.append(body);
        body.swap(grown);
    }
    body.append(data, length);
    exchange.received += length;
    return length;
}

// Whether a Content-Length value announces more than max_bytes. A value
// too long for 64 bits is over any limit; one that is not a number is left
// to libcurl, which fails the transfer on it.
bool announces_more_than(std::string_view value, std::size_t max_bytes) {
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    std::uint64_t announced = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
    (void)end;
    return error == std::errc::result_out_of_range || announced > max_bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    exchange.received += length;
    // A followed redirect or an interim reply starts a new head.
    if (line.starts_with("HTTP/")) {
        exchange.headers.clear();
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    // A body announced over the limit is refused before any of it is read,
    // rather than taken in until the limit is reached.
    if (exchange.max_bytes > 0 && !exchange.head_only && same_letters(name, "Content-Length") &&
        announces_more_than(value, exchange.max_bytes)) {
        exchange.too_large = true;
        return 0;
    }
    exchange.headers.emplace_back(std::string(name), std::string(value));
    return length;
}

bool connected(CURL* handle) {
    curl_off_t pretransfer_us = 0;
    return curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us) == CURLE_OK && pretransfer_us > 0;
}

curl_socket_t open_cancellable_socket(void* user, curlsocktype, curl_sockaddr* address) {
    const int fd = static_cast<Cancellation*>(user)->open_socket(address->family, address->socktype, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int close_cancellable_socket(void* user, curl_socket_t fd) { return static_cast<Cancellation*>(user)->close_socket(fd); }

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (exchange.cancel != nullptr && exchange.cancel->cancelled()) return 1;
    const auto now = std::chrono::steady_clock::now();
    const bool moved = exchange.received != exchange.received_seen || sent != exchange.sent_seen;
    // Until the connection stands, the connect timeout is the one that counts.
    if (moved || !connected(exchange.handle)) {
        exchange.received_seen = exchange.received;
        exchange.sent_seen = sent;
        exchange.last_activity = now;
        return 0;
    }
    exchange.stalled = now - exchange.last_activity > exchange.stall_limit;
    return exchange.stalled ? 1 : 0;
}

// Only an address literal counts: a name such as "localhost" is whatever
// the resolver makes of it.
bool is_loopback_literal(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr address{};
        return inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    const std::string text(host);
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool append_line(CurlSlist& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;
    (void)list.release();
    list.reset(head);
    return true;
}

// The caller's headers, and nothing libcurl would add on its own: no
// "Accept", "Content-Type" or "Expect" the caller did not ask for.
std::optional<CurlSlist> header_lines(const HttpHeaders& headers) {
    CurlSlist list;
    for (const auto& [name, value] : headers) {
        if (!is_token(name) || !is_field_value(value)) return std::nullopt;
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        if (!append_line(list, line)) return std::nullopt;
    }
    for (const char* name : {"Accept", "Content-Type", "Expect"}) {
        if (!has_header(headers, name) && !append_line(list, std::string(name) + ":")) return std::nullopt;
    }
    return list;
}

void read_rate_limits(const HttpHeaderLines& headers, HttpResponse& response) {
    const auto take = [&](std::string_view name, std::int32_t& field) {
        const int value = http_header_int(headers, name);
        if (value >= 0) field = value;
    };
    take("X-Ratelimit-Allowed", response.rate_limit_allowed);
    take("X-Ratelimit-Used", response.rate_limit_used);
    take("X-Ratelimit-Available", response.rate_limit_available);
}

// What kind of transport failure a transfer ended in, for callers that
// tell the user what went wrong. Every one of them is still "no whole reply".
ErrorCode transfer_error_code(CURLcode result) {
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT: return ErrorCode::timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return ErrorCode::unresolved;
        case CURLE_COULDNT_CONNECT: return ErrorCode::unreachable;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE: return ErrorCode::tls;
        default: return ErrorCode::transport;
    }
}

}  // namespace

int http_header_int(const HttpHeaderLines& headers, std::string_view name) {
    const auto found = std::find_if(headers.begin(), headers.end(),
                                    [&](const auto& line) { return same_letters(line.first, name); });
    if (found == headers.end()) return -1;
    const std::string_view text = found->second;
    if (text.empty() || text.size() > kMaxHeaderNumberLength) return -1;
    const bool negative = text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range || value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

Result<HttpResponse> http_request(std::string_view method, std::string_view url, const HttpHeaders& headers,
                                  std::string_view body, int timeout_ms, std::size_t max_bytes,
                                  Cancellation* cancel) {
    HttpLimits limits;
    if (timeout_ms > 0) {
        limits.connect_timeout_ms = timeout_ms;
        limits.stall_timeout_ms = timeout_ms;
        limits.total_timeout_ms = static_cast<int>(std::min<long long>(kDeadlineTimeouts * 1LL * timeout_ms, INT_MAX));
    } else {
        limits.connect_timeout_ms = static_cast<int>(kDefaultConnectTimeoutMs);
        limits.stall_timeout_ms = static_cast<int>(kDefaultStallMs);
        limits.total_timeout_ms = static_cast<int>(kDefaultDeadlineMs);
    }
    limits.max_bytes = max_bytes;
    // Broker and account requests carry keys in their headers or body, and
    // libcurl would repeat those to wherever a redirect points.
    limits.follow_redirects = method == "GET" && headers.empty() && body.empty();
    return http_request(method, url, headers, body, limits, cancel);
}

Result<HttpResponse> broker_reply(Result<HttpResponse> sent, std::size_t max_bytes) {
    if (sent.code() != ErrorCode::too_large) return sent;
    return Result<HttpResponse>::failure(
        "Broker reply is larger than its limit of " + std::to_string(max_bytes) + " bytes", ErrorCode::too_large);
}

Result<HttpResponse> http_request(std::string_view method, std::string_view url, const HttpHeaders& headers,
                                  std::string_view body, const HttpLimits& limits, Cancellation* cancel) {
    using Reply = Result<HttpResponse>;
    constexpr const char* kCancelled = "Request cancelled";
    if (cancel == nullptr) cancel = scoped_request_cancellation();
    if (cancel != nullptr && cancel->cancelled()) return Reply::failure(kCancelled, ErrorCode::cancelled);
    const auto parts = crack_url(url);
    if (!parts.ok()) return Reply::failure(parts.error());
    if (limits.https_only && parts->scheme != UrlScheme::https && !is_loopback_literal(parts->host)) {
        return Reply::failure("Invalid URL");
    }

    CurlEasy easy = make_curl_easy();
    if (!easy) return Reply::failure("WinHttpOpen failed");
    CURL* handle = easy.get();

    auto lines = is_token(method) ? header_lines(headers) : std::nullopt;
    if (!lines) return Reply::failure("WinHttpOpenRequest failed");

    Exchange exchange;
    exchange.handle = handle;
    exchange.cancel = cancel;
    const std::string target = url_text(parts.value());
    const std::string verb(method);
    const auto or_default = [](int value, long fallback) { return value > 0 ? static_cast<long>(value) : fallback; };
    const long connect_ms = or_default(limits.connect_timeout_ms, kDefaultConnectTimeoutMs);
    const long total_ms = or_default(limits.total_timeout_ms, kDefaultDeadlineMs);
    exchange.stall_limit = std::chrono::milliseconds(or_default(limits.stall_timeout_ms, kDefaultStallMs));
    exchange.max_bytes = limits.max_bytes;
    exchange.head_only = verb == "HEAD" && body.empty();

    CURLcode setup = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (setup == CURLE_OK) setup = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_URL, target.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, limits.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    set(CURLOPT_TIMEOUT_MS, total_ms);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&exchange));
    set(CURLOPT_HTTPHEADER, lines->get());
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    if (cancel != nullptr) {
        set(CURLOPT_OPENSOCKETFUNCTION, &open_cancellable_socket);
        set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(cancel));
        set(CURLOPT_CLOSESOCKETFUNCTION, &close_cancellable_socket);
        set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(cancel));
    }
    if (verb == "GET" && body.empty()) {
        set(CURLOPT_HTTPGET, 1L);
    } else if (exchange.head_only) {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, verb.c_str());
        if (!body.empty() || verb == "POST" || verb == "PUT" || verb == "PATCH") {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        }
    }
    if (setup != CURLE_OK) return Reply::failure("WinHttpOpenRequest failed");

    const CURLcode result = curl_easy_perform(handle);
    if (cancel != nullptr && cancel->cancelled()) return Reply::failure(kCancelled, ErrorCode::cancelled);
    if (exchange.too_large) return Reply::failure(kReplyTooLarge, ErrorCode::too_large);
    // A reply cut off after its head is a failure too, never a short body
    // that a caller could take for a whole one.
    // Whether the other side acted on the request is unknown: the code says
    // so, for callers that must not repeat an order that may have arrived.
    if (result != CURLE_OK) {
        return Reply::failure("HTTP send/receive failed",
                              exchange.stalled ? ErrorCode::timeout : transfer_error_code(result));
    }

    HttpResponse response;
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 0 && status <= INT_MAX) {
        response.status = static_cast<std::int32_t>(status);
    }
    response.body = std::move(exchange.body);
    read_rate_limits(exchange.headers, response);
    return Reply::success(std::move(response));
}

}  // namespace kestrune
