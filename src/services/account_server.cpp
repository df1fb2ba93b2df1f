/*
 * Builds the JSON requests for the account server and turns each reply into a parsed value or an
 * error text. account_server_request sends the request and hands an HTTP answer to
 * read_account_server_reply, which judges it by its status and by whether the body parses. The
 * wording of a refused reply comes from account_server_error_text, which passes a 429 with an
 * object "detail" on to champion_throttle_text. Text taken from the server leaves through
 * server_text together with the caller's secrets, and a new error path has to do the same. No
 * state is kept between calls.
 */
#include "services/account_server.h"

#include <ctime>

#include "foundation/text/json_fields.h"

namespace kestrune {
namespace {

// The most a formatted throttle time may take.
constexpr std::size_t kTimeTextBytes = 64;

bool is_success(int status) { return status >= 200 && status <= 299; }

// Empty when the time cannot be converted or the text does not fit the buffer, since strftime then
// returns 0; the caller leaves the time out. localtime_r fills the local struct, so threads do not
// share a static one.
std::string local_time_text(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return "";
    char buffer[kTimeTextBytes] = {};
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M %Z", &local);
    return std::string(buffer, length);
}

}  // namespace

HttpHeaders json_request_headers() { return HttpHeaders{{"Content-Type", "application/json"}}; }

// Blanks and slashes at the end go in one loop, so a mixed tail is stripped too: " host/ / " with
// "/api" gives "host/api". Only the view shrinks; the caller's text is untouched.
std::string join_server_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.front() == ' ') base.remove_prefix(1);
    while (!base.empty() && (base.back() == '/' || base.back() == ' ')) base.remove_suffix(1);
    std::string url(base);
    url += path;
    return url;
}

std::string json_escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would fail the test
        // against 31, so the comparison needs the unsigned value.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte > 31) {
                    out += c;
                } else {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0f];
                }
        }
    }
    return out;
}

std::string session_auth_body(const AccountSession& session) {
    std::string body = "{\"token\":\"";
    body += json_escape(session.token);
    body += "\",\"hwid\":\"";
    body += json_escape(session.device_id);
    body += "\"}";
    return body;
}

std::string champion_throttle_text(const nlohmann::json& reply, const SentSecrets& secrets) {
    const auto detail = reply.is_object() ? reply.find("detail") : reply.end();
    if (reply.is_object() && detail != reply.end()) {
        if (detail->is_object()) {
            const auto message = detail->find("message");
            std::string text = "Champion configs are already current.";
            if (message != detail->end() && message->is_string()) text = message->get<std::string>();
            const std::int64_t next = json_int_field(*detail, "next_fetch_at");
            // Zero or a negative number counts as no time, and the message then stands alone.
            if (next > 0) {
                const std::string when = local_time_text(next);
                if (!when.empty()) {
                    text += " Try again after ";
                    text += when;
                    text += ".";
                }
            }
            return server_text(text, secrets);
        }
        if (detail->is_string()) return server_text(detail->get<std::string>(), secrets);
    }
    // Reached when the reply is no object, has no "detail", or has one that is neither object nor
    // string, such as null. The text is fixed, so it needs no server_text.
    return "Champion fetch blocked (HTTP 429).";
}

std::string account_server_error_text(int status, std::string_view body, const SentSecrets& secrets) {
    // An empty body becomes null instead of being parsed, so it passes by the "detail" lookup and
    // ends as the bare status text.
    const nlohmann::json value = body.empty() ? nlohmann::json() : json_parse(body);
    if (value.is_object()) {
        const auto detail = value.find("detail");
        if (detail != value.end()) {
            if (detail->is_string()) return server_text(detail->get<std::string>(), secrets);
            if (status == 429 && detail->is_object()) return champion_throttle_text(value, secrets);
            return server_text(json_dump(*detail), secrets);
        }
    }
    if (body.empty()) return "HTTP " + std::to_string(status);
    if (!value.is_discarded()) {
        // Escapes can spell a secret in many ways; written out again, the
        // value spells it the one way hide_in knows.
        const std::string rewritten = json_dump(value);
        if (secrets.hide_in(rewritten) != rewritten) return server_text(rewritten, secrets);
    }
    return server_text(body, secrets);
}

Result<nlohmann::json> read_account_server_reply(const HttpResponse& reply, BadJsonReply bad_json,
                                                 const SentSecrets& secrets) {
    using Reply = Result<nlohmann::json>;
    // Starting from an empty object lets a 2xx without a body succeed, and callers that look up a
    // key simply find none.
    nlohmann::json value = nlohmann::json::object();
    if (!reply.body.empty()) {
        value = json_parse(reply.body);
        if (value.is_discarded()) {
            // The fixed text needs both this mode and a 2xx; an HTML page sent with a 502 is
            // reported through account_server_error_text in either mode.
            if (bad_json == BadJsonReply::invalid_json_text && is_success(reply.status)) {
                return Reply::failure("Invalid JSON from auth server");
            }
            return Reply::failure(account_server_error_text(reply.status, reply.body, secrets));
        }
    }
    if (!is_success(reply.status)) {
        return Reply::failure(account_server_error_text(reply.status, reply.body, secrets));
    }
    return Reply::success(std::move(value));
}

Result<nlohmann::json> account_server_request(std::string_view method, std::string_view url,
                                              const HttpHeaders& headers, std::string_view body,
                                              const SentSecrets& secrets, const HttpLimits& limits,
                                              Cancellation* cancel) {
    const Result<HttpResponse> reply = http_request(method, url, headers, body, limits, cancel);
    // The transport's code is passed on with its text, so the caller can still tell what kind of
    // failure it was.
    if (!reply.ok()) return Result<nlohmann::json>::failure(reply.error(), reply.code());
    return read_account_server_reply(reply.value(), BadJsonReply::invalid_json_text, secrets);
}

}  // namespace kestrune
