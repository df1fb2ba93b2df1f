#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/net/http_client.h"
#include "foundation/result.h"
#include "services/account_session.h"
#include "services/vendor_limits.h"
#include "services/vendor_text.h"

// The JSON exchange with the vendor's account server that the vault, the
// champion sync and the calibration fetch share: one POST with a JSON body,
// its reply read into a JSON value or an English error text. Nothing here
// logs: the token and the bodies never reach the log, and what the server
// says comes back through server_text (the secrets the request carried
// hidden, control characters flattened, cut to kServerTextLimit bytes), so
// that a huge or hostile error page can neither flood a status line or the
// log nor put a key into them.
namespace kestrune {

// {"Content-Type": "application/json"}.
HttpHeaders json_request_headers();

// The base without its leading blanks and trailing blanks and slashes,
// followed by the path (which begins with "/").
std::string join_server_url(std::string_view base, std::string_view path);

// The text escaped for a place between double quotes in hand-written JSON:
// tab, line feed, carriage return, quote and backslash as two-character
// escapes, other control bytes as \u00XX; every byte above 31 as it is.
std::string json_escape(std::string_view text);

// {"token":"<token>","hwid":"<device id>"}.
std::string session_auth_body(const AccountSession& session);

// The text for a reply that is not a success: a string "detail", the
// throttle text of a 429 whose "detail" is an object, any other "detail" as
// compact JSON, else the body itself, else "HTTP <status>"; made fit to
// show by server_text. A body that hides one of the secrets behind JSON
// escapes comes back as its parsed value written out, secrets hidden.
std::string account_server_error_text(int status, std::string_view body, const SentSecrets& secrets);

// The text of a throttled champion request: the object detail's "message"
// (else "Champion configs are already current.") with " Try again after
// <local time>." when "next_fetch_at" is a time; a string detail; else
// "Champion fetch blocked (HTTP 429).". Made fit to show by server_text.
std::string champion_throttle_text(const nlohmann::json& reply, const SentSecrets& secrets);

// How a reply whose body is not JSON reads.
enum class BadJsonReply {
    invalid_json_text,  // a 2xx is "Invalid JSON from auth server"
    error_text,         // whatever the status, account_server_error_text
};

// The reply's JSON value (an empty body is an empty object), or its error
// text when the status is outside 200 to 299 or the body does not parse.
Result<nlohmann::json> read_account_server_reply(const HttpResponse& reply, BadJsonReply bad_json,
                                                 const SentSecrets& secrets);

// POSTs (or sends `method`) under the vendor limits and reads the reply with
// BadJsonReply::invalid_json_text. A transport failure is its own text.
// `secrets` are those the body carries; `cancel` (may be null) ends the
// request in flight.
Result<nlohmann::json> account_server_request(std::string_view method, std::string_view url,
                                              const HttpHeaders& headers, std::string_view body,
                                              const SentSecrets& secrets,
                                              const HttpLimits& limits = vendor_request_limits(),
                                              Cancellation* cancel = nullptr);

}  // namespace kestrune
