/*
 * Builds the JSON bodies of the hand-off requests, sends them and turns the replies into a
 * PulledDesk or a Status. Pull, hold and release meet in handoff_post, which adds the session's
 * credentials to the desk and maps failures to showable text; the pull then reads its flags, while
 * hold and release need an explicit yes. No state is kept between calls: the sequence number, the
 * bounds and the cancellation come from the caller.
 */
#include "services/desk_lease_requests.h"

#include <utility>

#include "foundation/text/json_fields.h"
#include "services/account_server.h"

namespace kestrune {
namespace {

constexpr const char* kPullPath = "/api/handoff/pull";
constexpr const char* kHoldPath = "/api/handoff/hold";
constexpr const char* kReleasePath = "/api/handoff/release";

// A boolean member: `absent` when missing, nothing when it is another type.
std::optional<bool> pulled_flag(const nlohmann::json& reply, const char* key, bool absent) {
    const auto member = reply.find(key);
    if (member == reply.end()) return absent;
    // A null, 0 or "true" counts as another type too; the empty optional then makes
    // read_pulled_desk refuse the reply.
    if (!member->is_boolean()) return std::nullopt;
    return member->get<bool>();
}

std::string pulled_text(const nlohmann::json& reply, const char* key) {
    const auto member = reply.find(key);
    // Unlike the flags, a member of any type is taken here and serialized again.
    return member == reply.end() ? std::string() : json_dump(*member);
}

// A reply that arrived without error is not enough: its body must also pass lease_reply_accepted,
// or the result is a failure.
Status lease_post(const AccountSession& session, const char* path, std::string_view desk_text, std::int64_t seq,
                  const HandoffEndpoint& endpoint, Cancellation* cancel) {
    const Result<nlohmann::json> reply = handoff_post(session, path, desk_text, seq, endpoint, cancel);
    if (!reply.ok()) return Status::failure(reply.error(), reply.code());
    if (!lease_reply_accepted(reply.value())) return Status::failure("Unexpected desk response");
    return Status::success();
}

}  // namespace

std::string handoff_error_text(std::string_view text, const SentSecrets& secrets) {
    const nlohmann::json value = json_parse(text);
    if (value.is_object()) {
        const auto error = value.find("error");
        // {"error": "busy"} shows busy; {"error": 5} is no string, so the whole text is shown
        // instead.
        if (error != value.end() && error->is_string()) return server_text(error->get<std::string>(), secrets);
    }
    return server_text(text, secrets);
}

Result<nlohmann::json> handoff_post(const AccountSession& session, std::string_view path, std::string_view desk_text,
                                    std::int64_t seq, const HandoffEndpoint& endpoint, Cancellation* cancel) {
    using Reply = Result<nlohmann::json>;
    if (!session.present()) return Reply::failure("Not signed in");
    nlohmann::json body = nlohmann::json::object();
    if (!desk_text.empty()) {
        Result<nlohmann::json> desk = json_parse_checked(desk_text);
        if (!desk.ok() || !desk->is_object()) return Reply::failure("Could not read the local desk");
        // The desk's members become the top level of the body, beside the credentials, rather than
        // a nested object.
        body = std::move(desk).value();
    }
    // Set after the desk was moved in, so the session's values replace members of the same name in
    // the desk text.
    body["token"] = session.token;
    body["hwid"] = session.device_id;
    // 0 means no sequence number, which is how the pull leaves it out.
    if (seq > 0) body["seq"] = seq;
    const Result<HttpResponse> sent = http_request("POST", join_server_url(endpoint.base, path),
                                                   json_request_headers(), json_dump(body), endpoint.limits, cancel);
    // The code travels with the text, so a caller can still tell kinds of failure apart.
    if (!sent.ok()) return Reply::failure(sent.error(), sent.code());
    const SentSecrets secrets(session);
    Reply reply = read_account_server_reply(sent.value(), BadJsonReply::invalid_json_text, secrets);
    if (!reply.ok()) return Reply::failure(handoff_error_text(reply.error(), secrets), reply.code());
    return reply;
}

Result<PulledDesk> read_pulled_desk(const nlohmann::json& reply) {
    using Pulled = Result<PulledDesk>;
    if (!reply.is_object()) return Pulled::failure("Unexpected desk pull response");
    const std::optional<bool> empty = pulled_flag(reply, "empty", true);
    const std::optional<bool> armed = pulled_flag(reply, "armed", false);
    const std::optional<bool> live = pulled_flag(reply, "live", false);
    // These test whether a value is there, not whether it is true: a flag of false passes, a
    // wrongly typed one does not. The reply {} therefore reads as an empty, unarmed desk.
    if (!empty || !armed || !live) return Pulled::failure("Unexpected desk pull response");
    PulledDesk desk;
    desk.empty = *empty;
    desk.armed = *armed;
    desk.live = *live;
    desk.settings = pulled_text(reply, "settings");
    desk.paper_book = pulled_text(reply, "paper_book");
    return Pulled::success(std::move(desk));
}

bool lease_reply_accepted(const nlohmann::json& reply) {
    if (!reply.is_object()) return false;
    if (reply.empty()) return true;
    const auto ok = reply.find("ok");
    // The size check refuses extra members: {"ok": true, "note": 1} is not a yes.
    return reply.size() == 1 && ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

Result<PulledDesk> handoff_pull(const AccountSession& session, const HandoffEndpoint& endpoint, Cancellation* cancel) {
    // The empty text and 0 leave only "token" and "hwid" in the body.
    const Result<nlohmann::json> reply = handoff_post(session, kPullPath, "", 0, endpoint, cancel);
    if (!reply.ok()) return Result<PulledDesk>::failure(reply.error(), reply.code());
    return read_pulled_desk(reply.value());
}

Status handoff_hold(const AccountSession& session, std::string_view desk_text, std::int64_t seq,
                    const HandoffEndpoint& endpoint, Cancellation* cancel) {
    return lease_post(session, kHoldPath, desk_text, seq, endpoint, cancel);
}

Status handoff_release(const AccountSession& session, std::string_view desk_text, std::int64_t seq,
                       const HandoffEndpoint& endpoint, Cancellation* cancel) {
    return lease_post(session, kReleasePath, desk_text, seq, endpoint, cancel);
}

}  // namespace kestrune
