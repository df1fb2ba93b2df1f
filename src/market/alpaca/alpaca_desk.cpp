/*
 * Holds the desk's account settings and sends its REST requests. Callers come in through get for
 * market data or trading for the account host, and both end in request, which copies the keys,
 * waits for a pacing slot, sends, masks the reply and sorts it by status. Settings are read under
 * state_mutex_ in short copies, so no lock is held while a request waits or runs.
 */
#include "market/alpaca/alpaca_desk.h"

#include <algorithm>

#include "foundation/net/http_client.h"
#include "foundation/text/credential_mask.h"
#include "market/alpaca/alpaca_trading_replies.h"
#include "market/order_reply_rules.h"

namespace kestrune {
namespace {

constexpr int kRequestTimeoutMs = 20'000;
constexpr std::size_t kErrorBodyChars = 280;

}  // namespace

// The stream takes its address from the member endpoints_, because the parameter has already been
// moved from by then.
AlpacaDesk::AlpacaDesk(AlpacaEndpoints endpoints, Clock& wall_clock, Clock& interval_clock,
                       std::chrono::milliseconds stream_receive_timeout, std::size_t max_reply_bytes)
    : endpoints_(std::move(endpoints)),
      wall_clock_(wall_clock),
      interval_clock_(interval_clock),
      max_reply_bytes_(max_reply_bytes),
      pacing_(interval_clock),
      stream_(*this, endpoints_.stream, interval_clock, stream_receive_timeout) {}

// Stops the stream while the whole object still exists, since its thread calls back into this
// class.
AlpacaDesk::~AlpacaDesk() { stop_stream(); }

void AlpacaDesk::set_credentials(const std::string& key_id, const std::string& secret, bool paper, bool sip) {
    {
        std::scoped_lock lock(state_mutex_);
        key_id_ = key_id;
        secret_ = secret;
        paper_ = paper;
        feed_ = sip ? "sip" : "iex";
        cap_per_minute_ = sip ? kSipCap : kIexCap;
    }
    // Called after the block has released state_mutex_, because the stream has its own lock and
    // the two are never held together.
    stream_.reset_status();
}

bool AlpacaDesk::has_credentials() const {
    std::scoped_lock lock(state_mutex_);
    return !key_id_.empty() && !secret_.empty();
}

bool AlpacaDesk::paper() const {
    std::scoped_lock lock(state_mutex_);
    return paper_;
}

// paper() takes the non-recursive state_mutex_ itself, so this must not be called with it held.
// endpoints_ is const and needs no lock.
std::string AlpacaDesk::trading_base_url() const {
    return paper() ? endpoints_.paper_trading : endpoints_.live_trading;
}

std::string AlpacaDesk::feed() const {
    std::scoped_lock lock(state_mutex_);
    return feed_;
}

int AlpacaDesk::cap_per_minute() const {
    std::scoped_lock lock(state_mutex_);
    return cap_per_minute_;
}

std::string AlpacaDesk::feed_label() const {
    return feed() == "sip" ? "SIP (Alpaca Pro)" : "IEX (free tier)";
}

// One lock covers all three fields, so a concurrent set_credentials cannot mix an old key with a
// new secret or account kind.
AlpacaDesk::Credentials AlpacaDesk::credentials() const {
    std::scoped_lock lock(state_mutex_);
    return Credentials{key_id_, secret_, paper_};
}

AlpacaStreamLogin AlpacaDesk::stream_login() const {
    std::scoped_lock lock(state_mutex_);
    return AlpacaStreamLogin{key_id_, secret_, feed_};
}

Result<std::string> AlpacaDesk::request(bool data_host, const std::string& method, const std::string& path,
                                        const std::string& query, const std::string& body, Cancellation* cancel) {
    const Credentials keys = credentials();
    if (keys.key_id.empty() || keys.secret.empty()) {
        return Result<std::string>::failure("Paste an Alpaca API Key ID and API Secret");
    }
    // The wait comes before anything is sent, so a request cancelled here never reached the
    // broker.
    if (!pacing_.acquire(cap_per_minute(), cancel)) return Result<std::string>::failure("Request cancelled", ErrorCode::cancelled);

    // The host follows the copied keys.paper, not trading_base_url(), so keys and host still match
    // if the account is switched during the pacing wait.
    const std::string& base = data_host ? endpoints_.market_data
                              : keys.paper ? endpoints_.paper_trading
                                           : endpoints_.live_trading;
    std::string url = base + path;
    if (!query.empty()) url += "?" + query;

    HttpHeaders headers{{"APCA-API-KEY-ID", keys.key_id},
                        {"APCA-API-SECRET-KEY", keys.secret},
                        {"Accept", "application/json"}};
    if (!body.empty()) headers.emplace("Content-Type", "application/json");

    Result<HttpResponse> reply = broker_reply(
        http_request(method, url, headers, body, kRequestTimeoutMs, max_reply_bytes_, cancel), max_reply_bytes_);
    if (!reply.ok()) return Result<std::string>::failure(reply.error(), reply.code());
    HttpResponse& response = reply.value();
    // Masking precedes every use of the body, including the cut to 280 characters below: cutting
    // first could leave part of a key that no longer matches the mask.
    response.body = mask_credentials(std::move(response.body), {keys.key_id, keys.secret});
    // Handled before the general refusal so that the text can name the account kind in use, the
    // likely mix-up.
    if (response.status == 401) {
        return Result<std::string>::failure(
            std::string("Alpaca rejected the key (401). Account is set to ") + (keys.paper ? "Paper" : "Live") +
            ". Paper and live keys are different.", ErrorCode::refused);
    }
    if (response.status >= 200 && response.status <= 299) return Result<std::string>::success(response.body);
    const AlpacaRefusal refusal = alpaca_refusal(response.status, response.body);
    std::string text = "Alpaca HTTP " + std::to_string(response.status) + " on " + alpaca_host_name(base) + ": " +
                       response.body.substr(0, kErrorBodyChars);
    // Only a refusal that carries an available share count has its text reworked; the error code
    // comes from the refusal either way.
    if (refusal.available) text = shares_refusal_text(std::move(text), *refusal.available);
    return Result<std::string>::failure(std::move(text), refusal.code);
}

Result<std::string> AlpacaDesk::get(const std::string& path, const std::string& query, Cancellation* cancel) {
    return request(true, "GET", path, query, {}, cancel);
}

// No cancellation is passed, so a trading call runs until it is answered, fails or times out.
Result<std::string> AlpacaDesk::trading(const std::string& method, const std::string& path,
                                        const std::string& body) {
    return request(false, method, path, {}, body);
}

int AlpacaDesk::requests_in_window() const { return pacing_.requests_in_window(); }

void AlpacaDesk::set_reserve(int n) { pacing_.set_reserve(n); }

}  // namespace kestrune
