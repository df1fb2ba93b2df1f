/*
 * Carries REST calls to the broker under one shared request budget and keeps the credentials, bars
 * and quotes that several threads use. A call copies the credentials, builds its URL, waits for
 * budget room, sends, and goes round again while the reply reads as rate limited; what remains
 * becomes a response or an error with a code. The stream session and the corporate calendars take
 * that same path. One mutex guards the credentials and both caches, and it is released before the
 * budget or the network is touched.
 */
#include "market/tradier/tradier_client.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "foundation/log.h"
#include "foundation/text/credential_mask.h"
#include "market/tradier/tradier_query.h"
#include "market/tradier/tradier_replies_account.h"

namespace kestrune {
namespace {

// Counts sends, the first one included, so a rate-limited request is repeated at most twice.
constexpr int kMaxAttempts = 3;
constexpr std::int64_t kLoggedWaitMs = 5'000;
constexpr std::size_t kErrorBodyBytes = 400;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string lower_bytes(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

HttpHeaders tradier_headers(const std::string& token, std::string_view method) {
    HttpHeaders headers{{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    if (method == "POST" || method == "PUT") {
        headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    }
    return headers;
}

}  // namespace

bool is_tradier_rate_limited(int status, std::string_view body) {
    if (status == 429) return true;
    // A successful reply is not searched, so ordinary data that mentions a quota cannot trigger a
    // retry.
    if (status < 400 || body.empty()) return false;
    const std::string lower = lower_bytes(body);
    // Needs "quota" plus one of three words: status 400 with "Quota Violation" counts as limited,
    // "quota" alone does not. Both spellings of violation are matched; without either, such a
    // reply would fail with no retry.
    return contains(lower, "quota") &&
           (contains(lower, "violation") || contains(lower, "violoation") ||
            contains(lower, "exceeded"));
}

TradierClient::TradierClient(std::string token, bool production, TradierEndpoints endpoints,
                             Clock& wall_clock, Clock& interval_clock, std::size_t max_reply_bytes)
    : endpoints_(std::move(endpoints)),
      max_reply_bytes_(max_reply_bytes),
      wall_clock_(wall_clock),
      interval_clock_(interval_clock),
      budget_(interval_clock),
      stream_(*this, interval_clock) {
    // Runs in the body because it locks state_mutex_ and calls budget_, which both have to be
    // constructed by then.
    set_credentials(std::move(token), production);
}

TradierClient::~TradierClient() { stop_stream(); }

void TradierClient::set_credentials(std::string token, bool production) {
    {
        // Token, endpoint flag, account id and generation change under one lock, so no reader can
        // pair the new token with the old account id.
        std::scoped_lock lock(state_mutex_);
        credentials_ = Credentials{std::move(token), production};
        account_id_.clear();
        ++credentials_generation_;
    }
    // Stands after the block so that state_mutex_ is free before the budget takes its own lock.
    budget_.set_endpoint(production);
}

TradierClient::Credentials TradierClient::credentials() const {
    std::scoped_lock lock(state_mutex_);
    return credentials_;
}

bool TradierClient::has_credentials() const {
    std::scoped_lock lock(state_mutex_);
    return !credentials_.token.empty();
}

bool TradierClient::production() const {
    std::scoped_lock lock(state_mutex_);
    return credentials_.production;
}

std::string TradierClient::host(bool production) const {
    return production ? endpoints_.production : endpoints_.sandbox;
}

std::string TradierClient::base_url() const { return host(production()) + "/v1"; }

Result<HttpResponse> TradierClient::request(std::string_view method, std::string_view path,
                                            std::string_view query, std::string_view body, Cancellation* cancel) {
    // One copy per request, so a credential change mid-flight cannot mix the
    // token of one endpoint with the host of the other.
    const Credentials creds = credentials();
    if (creds.token.empty()) return Result<HttpResponse>::failure("Tradier token is empty");

    std::string url = host(creds.production);
    if (!path.starts_with("/beta/")) url += "/v1";
    url += path;
    if (!query.empty()) {
        url += '?';
        url += query;
    }
    const HttpHeaders headers = tradier_headers(creds.token, method);
    const RestBudget::RequestClass cls = RestBudget::classify(method, path);
    // Read once per request, so all attempts use the same reserve even if another thread changes
    // it meanwhile.
    const int reserve = cls == RestBudget::kMarket ? rest_reserve_.load() : 0;

    HttpResponse reply;
    bool rate_limited = false;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::int64_t waited = budget_.acquire(cls, reserve, cancel != nullptr ? cancel : &budget_waits_);
        if (waited < 0) return Result<HttpResponse>::failure("Request cancelled", ErrorCode::cancelled);
        if (waited >= kLoggedWaitMs) {
            log_info("TRADIER", "Waiting " + std::to_string(waited) + " ms so we stay under the REST cap");
        }
        Result<HttpResponse> sent =
            broker_reply(http_request(method, url, headers, body, 0, max_reply_bytes_, cancel), max_reply_bytes_);
        // A failed send leaves the loop at once. Repeating a POST whose reply was lost could place
        // the same order twice.
        if (!sent.ok()) return sent;
        reply = std::move(sent).value();
        // Masking comes before the body is used for anything else, so the error texts below and
        // the returned reply are both built from the masked text.
        reply.body = mask_credentials(std::move(reply.body), {creds.token});
        // Fed from every reply, limited ones too, before the loop decides whether to go on.
        budget_.adapt(cls, reply.rate_limit_allowed, reply.rate_limit_used,
                      reply.rate_limit_available);
        rate_limited = is_tradier_rate_limited(reply.status, reply.body);
        if (!rate_limited) break;
        budget_.back_off(cls);
        log_info("TRADIER", "Rate limited (HTTP " + std::to_string(reply.status) +
                                ") — backing off 5s (attempt " + std::to_string(attempt) + ")");
    }

    if (reply.status == 401) {
        return Result<HttpResponse>::failure(
            "Tradier rejected the token (401). Use the production token, not sandbox.", ErrorCode::refused);
    }
    if (reply.status == 403) {
        return Result<HttpResponse>::failure("Tradier 403: account may still be pending or unfunded.",
                                             ErrorCode::refused);
    }
    // Holds the verdict on the last attempt: two limited replies followed by a 200 leave it false,
    // and the request succeeds.
    if (rate_limited) {
        return Result<HttpResponse>::failure("Tradier rate limited. The bot is waiting; retry the action.");
    }
    if (reply.status < 200 || reply.status > 299) {
        // A refused oversized sale gets its own code, so a caller can tell it from other failures
        // without reading the text.
        const ErrorCode code = reply.status == 400 && tradier_refuses_sale_above_position(reply.body)
                                   ? ErrorCode::exceeds_position
                                   : ErrorCode::failed;
        // The body is cut after it was masked, so the cut cannot leave part of a token that the
        // mask would then miss.
        return Result<HttpResponse>::failure(
            "Tradier HTTP " + std::to_string(reply.status) + ": " + reply.body.substr(0, kErrorBodyBytes), code);
    }
    return Result<HttpResponse>::success(std::move(reply));
}

Result<TradierStreamSession> TradierClient::open_stream_session(Cancellation& cancel) {
    const Result<HttpResponse> reply = request("POST", "/markets/events/session", "", "", &cancel);
    if (!reply.ok()) return Result<TradierStreamSession>::failure(reply.error(), reply.code());
    return parse_tradier_stream_session(reply->body, endpoints_.stream + "/v1/markets/events");
}

std::optional<std::vector<Bar>> TradierClient::cached_bars(const std::string& key,
                                                           int max_age_seconds) const {
    // Read before locking, so an entry stored in between can have a negative age, which counts as
    // fresh.
    const std::int64_t now = interval_clock_.now_ms();
    std::scoped_lock lock(state_mutex_);
    const auto it = bar_cache_.find(key);
    if (it == bar_cache_.end()) return std::nullopt;
    // The limit itself is still fresh: with 20 seconds, an age of 20000 ms is served and 20001 ms
    // is not. Widening before the multiplication keeps large ages from overflowing int. A stale
    // entry stays in the map until cache_bars replaces it.
    if (now - it->second.stored_ms > static_cast<std::int64_t>(max_age_seconds) * 1000) {
        return std::nullopt;
    }
    // The copy is made before the lock is released, so a later cache_bars cannot change what the
    // caller holds.
    return it->second.bars;
}

void TradierClient::cache_bars(const std::string& key, std::vector<Bar> bars) {
    const std::int64_t now = interval_clock_.now_ms();
    std::scoped_lock lock(state_mutex_);
    bar_cache_[key] = CachedBars{now, std::move(bars)};
}

Result<std::string> TradierClient::corporate_calendars(const std::vector<std::string>& symbols) {
    // Answers without a token check, budget use or network call.
    if (symbols.empty()) return Result<std::string>::success("[]");
    auto reply = request("GET", "/beta/markets/fundamentals/calendars",
                         "symbols=" + encoded_symbol_list(symbols), "");
    if (!reply.ok()) return Result<std::string>::failure(reply.error());
    return Result<std::string>::success(std::move(reply).value().body);
}

// Atomic, so it needs no lock; a request already past its own read keeps the older value.
void TradierClient::set_rest_reserve(int requests) { rest_reserve_ = std::max(requests, 0); }

Quote TradierClient::cached_quote(const std::string& symbol) const {
    std::scoped_lock lock(state_mutex_);
    const auto it = quote_cache_.find(symbol);
    // Returns a copy made under the lock. A miss does not insert an entry, as operator[] would.
    return it == quote_cache_.end() ? Quote{} : it->second;
}

}  // namespace kestrune
