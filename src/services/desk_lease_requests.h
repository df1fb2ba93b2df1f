#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/net/http_client.h"
#include "foundation/net/vendor_hosts.h"
#include "foundation/result.h"
#include "services/account_session.h"
#include "services/vendor_limits.h"
#include "services/vendor_text.h"

// The desk hand-off requests to the vendor's online host: the pull of the
// shared desk, the hold that keeps this program's lease on it and the
// release that hands it back. Each is one blocking POST of a compact JSON
// object carrying the session's "token" and "hwid"; nothing here logs, so
// neither the token nor a desk ever reaches the log.
namespace kestrune {

// Where the hand-off requests go and under which bounds. The host is the
// compiled-in online host, not the account server of the session; tests
// point it at 127.0.0.1.
struct HandoffEndpoint {
    std::string base = std::string(kOnlineHostBase);
    HttpLimits limits = vendor_request_limits();
};

// What a pull found on the host.
struct PulledDesk {
    bool empty = true;       // the host holds no shared desk
    bool armed = false;      // the host had the desk armed
    bool live = false;       // the desk trades a live account
    std::string settings;    // the reply's "settings" as compact JSON; "" when missing
    std::string paper_book;  // the reply's "paper_book" as compact JSON; "" when missing
};

// The "error" string of a text that is a JSON object holding one (the
// host's 409 and friends), else the text; either made fit to show by
// server_text, so that the session token never reaches a log line.
std::string handoff_error_text(std::string_view text, const SentSecrets& secrets);

// POSTs the desk text (an empty text starts from an empty object) to the
// endpoint's base + path with "token" and "hwid" from the session, and
// "seq" when seq > 0. A desk text that is not a JSON object is "Could not
// read the local desk" and nothing is sent; "Not signed in" without a
// token. The reply's JSON value, or its error text through
// handoff_error_text. `cancel` (may be null) ends a request in flight.
Result<nlohmann::json> handoff_post(const AccountSession& session, std::string_view path, std::string_view desk_text,
                                    std::int64_t seq, const HandoffEndpoint& endpoint,
                                    Cancellation* cancel = nullptr);

// A pull reply read into a PulledDesk. A reply that is not an object, or
// whose "empty", "armed" or "live" is there but not a boolean, is refused
// whole ("Unexpected desk pull response"): a desk read half-right could
// arm this program on settings the host never had.
Result<PulledDesk> read_pulled_desk(const nlohmann::json& reply);

// Whether a hold or release reply is the host's yes: {} or {"ok": true}.
// {"ok": false} is the host saying no, and anything else is a reply this
// program does not understand; neither may refresh the lease.
bool lease_reply_accepted(const nlohmann::json& reply);

// "/api/handoff/pull", without "seq".
Result<PulledDesk> handoff_pull(const AccountSession& session, const HandoffEndpoint& endpoint,
                                Cancellation* cancel = nullptr);

// "/api/handoff/hold" and "/api/handoff/release" with the desk text and its
// sequence number: ok when the host accepted it; "Unexpected desk
// response" for any other reply; else the request's error text.
Status handoff_hold(const AccountSession& session, std::string_view desk_text, std::int64_t seq,
                    const HandoffEndpoint& endpoint, Cancellation* cancel = nullptr);
Status handoff_release(const AccountSession& session, std::string_view desk_text, std::int64_t seq,
                       const HandoffEndpoint& endpoint, Cancellation* cancel = nullptr);

}  // namespace kestrune
