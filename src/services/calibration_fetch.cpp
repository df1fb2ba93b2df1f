/*
 * Asks the account server for a win-probability table newer than the live one and stages what
 * comes back. The hook takes a fresh copy of the shared session, the fetch posts the live file's
 * timestamp with it, and the reply ends as current, staged or an error. Both the timestamp lookup
 * and its path depend on the calling thread's data folder, so that folder must be installed before
 * the hook runs.
 */
#include "services/calibration_fetch.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/net/request_failure.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/json_fields.h"
#include "services/account_server.h"
#include "signals/calibration/pwin_files.h"

namespace kestrune {

std::string local_pwin_generated_utc() { return pwin_file_generated_utc(data_file_path(kPwinLiveFile)); }

// The values go through json_escape because the text is joined by hand: a bare quote in one would
// end its string early. An empty generated_utc is still sent, as "".
std::string pwin_request_body(const AccountSession& session, std::string_view generated_utc) {
    std::string body = "{\"token\":\"";
    body += json_escape(session.token);
    body += "\",\"hwid\":\"";
    body += json_escape(session.device_id);
    body += "\",\"client_generated_utc\":\"";
    body += json_escape(generated_utc);
    body += "\"}";
    return body;
}

Result<bool> fetch_pwin_calibration(const AccountSession& session, const HttpLimits& limits) {
    using Fetched = Result<bool>;
    if (!session.can_call_server()) return Fetched::failure("Not signed in");
    const Result<HttpResponse> sent =
        http_request("POST", join_server_url(session.base_url, "/api/pwin-calibration/fetch"),
                     json_request_headers(), pwin_request_body(session, local_pwin_generated_utc()), limits);
    if (!sent.ok()) return Fetched::failure(sent.error(), sent.code());
    // Kept to the end of the function, since the reply reader and the log line both handle text
    // that came from the server.
    const SentSecrets secrets(session);
    const Result<nlohmann::json> reply = read_account_server_reply(sent.value(), BadJsonReply::error_text, secrets);
    if (!reply.ok()) return Fetched::failure(reply.error(), reply.code());
    const nlohmann::json& value = reply.value();
    if (!value.is_object()) return Fetched::failure("Unexpected P(win) calibration response");
    const auto up_to_date = value.find("up_to_date");
    // The type test comes first because get<bool>() throws on anything but a boolean. A missing
    // flag, or one such as "true" in quotes, falls through to the calibration check.
    if (up_to_date != value.end() && up_to_date->is_boolean() && up_to_date->get<bool>()) {
        return Fetched::success(false);
    }
    const auto calibration = value.find("calibration");
    if (calibration == value.end() || !calibration->is_object()) {
        return Fetched::failure("Unexpected P(win) calibration response");
    }
    // A table that pwin_stage turns down is reported as nothing staged, not as a failure, so the
    // hook logs no warning for it.
    if (!pwin_stage(json_dump(*calibration))) return Fetched::success(false);
    std::string line = "P(win) calibration staged from Auth VPS generated_utc=";
    const auto generated = value.find("generated_utc");
    // The timestamp is optional: without it the line ends at "generated_utc=", and the table is
    // staged all the same.
    if (generated != value.end() && generated->is_string()) line += server_text(generated->get<std::string>(), secrets);
    log_info("PROB", std::move(line));
    return Fetched::success(true);
}

std::function<void()> make_calibration_fetch_hook(std::shared_ptr<const SharedAccountSession> session,
                                                  const HttpLimits& limits) {
    // The lambda owns its share of the session and a copy of the limits, so it may outlive the
    // caller. The session is copied anew at each run, so a sign-in made after the hook was created
    // counts.
    return [session = std::move(session), limits] {
        if (!session) return;
        const AccountSession copy = session->copy();
        if (!copy.present()) return;
        const Result<bool> fetched = fetch_pwin_calibration(copy, limits);
        // The desk keeps its table: a warning naming the server and why. A
        // fetch ended because the desk is closing says nothing.
        if (!fetched.ok() && fetched.code() != ErrorCode::cancelled) {
            log_warning("PROB", "P(win) calibration fetch failed: " +
                                    host_failure_text(copy.base_url, fetched.code(), fetched.error()) +
                                    "; keeping the local table");
        }
    };
}

}  // namespace kestrune
