/*
 * Brings a calibration document from the update site to the live file in two steps, and reads
 * calibration files into tables. The fetch checks the download and stages it as the pending file;
 * promotion checks that file again and copies it over the live one. The live file is thus replaced
 * only by a document that passed both the validation and the comparison of stamps. What passes
 * between the steps is held in the two files, not in memory.
 */
#include "signals/calibration/pwin_files.h"

#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/net/http_client.h"
#include "foundation/net/request_failure.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"

namespace kestrune {

namespace {

constexpr const char* kChannel = "PROB";
constexpr int kOriginTimeoutMs = 20000;
constexpr std::size_t kOriginMaxBytes = 16 * 1024 * 1024;

std::string live_path() { return data_file_path(kPwinLiveFile); }
std::string pending_path() { return data_file_path(kPwinPendingFile); }

// Takes a failed parse as well, so callers need no test of their own before asking for the stamp.
std::string generated_utc_of(const Result<nlohmann::json>& parsed) {
    if (!parsed.ok() || !parsed.value().is_object()) return "";
    const auto it = parsed.value().find("generated_utc");
    return it != parsed.value().end() && it->is_string() ? it->get<std::string>() : "";
}

// Strictly newer than the live stamp; anything is newer than no live file.
bool newer_than_live(const std::string& candidate, const std::string& live) { return live.empty() || candidate > live; }

void remove_pending() { ::unlink(pending_path().c_str()); }

// What the reader left out or refused, one line each, so the log names the
// fault rather than only the verdict.
void log_reading_notes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) log_error(kChannel, "P(win) calibration: " + note);
}

}  // namespace

Result<PwinTable> pwin_load_file(const std::string& path) {
    const Result<std::string> text = read_whole_file(path, kMaxJsonFileBytes);
    // The code is passed on because `PwinCalibration::reload` stays silent on `not_found` and logs
    // other failures.
    if (!text.ok()) return Result<PwinTable>::failure(text.error(), text.code());
    const Result<nlohmann::json> parsed = json_parse_checked(text.value());
    std::vector<std::string> ignored;
    // Buckets are read only from a parsed document. What the reader left out is logged even when
    // the table is accepted.
    Result<PwinTable> table =
        parsed.ok() ? pwin_read_buckets(parsed.value(), &ignored) : Result<PwinTable>::failure(parsed.error());
    log_reading_notes(ignored);
    if (!table.ok()) log_error(kChannel, "p_win_calibration.json parse failed: " + table.error());
    return table;
}

bool pwin_validate_body(std::string_view text) {
    if (text.empty()) return false;
    const Result<nlohmann::json> parsed = json_parse_checked(text);
    return parsed.ok() && pwin_validate_json(parsed.value());
}

std::string pwin_file_generated_utc(const std::string& path) {
    const Result<std::string> text = read_whole_file(path, kMaxJsonFileBytes);
    return text.ok() ? pwin_body_generated_utc(text.value()) : "";
}

std::string pwin_body_generated_utc(std::string_view text) { return generated_utc_of(json_parse_checked(text)); }

bool pwin_stage(std::string_view document_text) {
    const Result<nlohmann::json> parsed = json_parse_checked(document_text);
    if (!parsed.ok()) {
        log_error(kChannel, "Rejected P(win) staging: parse failed: " + parsed.error());
        return false;
    }
    std::string generated;
    std::vector<std::string> notes;
    const bool valid = pwin_validate_json(parsed.value(), &generated, &notes);
    log_reading_notes(notes);
    if (!valid) {
        log_error(kChannel, "Rejected P(win) staging: missing buckets or generated_utc");
        return false;
    }
    const std::string live = pwin_file_generated_utc(live_path());
    // The stamps compare as text, so this follows time only while they share one fixed-width
    // layout: "09" sorts before "10", but "9" sorts after it. An equal stamp is refused.
    if (!newer_than_live(generated, live)) {
        log_info(kChannel, "Rejected P(win) staging: not newer than live (" + live + ")");
        return false;
    }
    if (!write_file_atomic(pending_path(), json_dump(parsed.value(), 2) + "\n").ok()) {
        log_error(kChannel, "Could not write staged P(win) calibration");
        return false;
    }
    log_info(kChannel, "Staged P(win) calibration generated_utc=" + generated);
    return true;
}

bool pwin_promote() {
    const Result<std::string> text = read_whole_file(pending_path(), kMaxJsonFileBytes);
    // With nothing staged, promotion ends here without a message. So does a file that cannot be
    // read, which stays in place.
    if (!text.ok()) return false;
    const Result<nlohmann::json> parsed = json_parse_checked(text.value());
    if (!parsed.ok()) {
        log_error(kChannel, "Discarded staged P(win): parse failed");
        remove_pending();
        return false;
    }
    std::string generated;
    std::vector<std::string> notes;
    if (!pwin_validate_json(parsed.value(), &generated, &notes)) {
        log_reading_notes(notes);
        log_error(kChannel, "Discarded staged P(win): invalid buckets or generated_utc");
        remove_pending();
        return false;
    }
    // Staging made this test too, but the live file may have changed since. It also clears up
    // after a stop between the copy and the delete below: the leftover's stamp then equals the
    // live one.
    if (!newer_than_live(generated, pwin_file_generated_utc(live_path()))) {
        remove_pending();
        return false;
    }
    // The text is copied as it stands, and the pending file goes only after the copy succeeded, so
    // a failed write can be tried again by the next promotion.
    if (!write_file_atomic(live_path(), text.value()).ok()) {
        log_error(kChannel, "Could not promote staged P(win); keeping last good live copy");
        return false;
    }
    remove_pending();
    log_info(kChannel, "Applied P(win) calibration generated_utc=" + generated);
    return true;
}

bool pwin_fetch_origin(std::string_view site_base, const Clock& clock) {
    const std::string url =
        std::string(site_base) + "/downloads/p_win_calibration.json?t=" + std::to_string(clock.now_ms());
    const Result<HttpResponse> reply = http_request("GET", url, {}, "", kOriginTimeoutMs, kOriginMaxBytes);
    // The desk keeps the table it has: a warning, naming the host and why,
    // so that a start without a network reads as what it is. A fetch ended
    // because the desk is closing is nobody's fault.
    if (!reply.ok()) {
        if (reply.code() != ErrorCode::cancelled) {
            log_warning(kChannel, "P(win) origin fetch failed: " +
                                      host_failure_text(site_base, reply.code(), reply.error()) +
                                      "; keeping the local table");
        }
        return false;
    }
    if (reply->status != 200) {
        log_warning(kChannel, "P(win) origin returned HTTP " + std::to_string(reply->status));
        return false;
    }
    // An error page sent with status 200 ends here, before its stamp is looked at.
    if (!pwin_validate_body(reply->body)) {
        log_error(kChannel, "P(win) origin body failed validation");
        return false;
    }
    const std::string generated = pwin_body_generated_utc(reply->body);
    const std::string live = pwin_file_generated_utc(live_path());
    // The test for empty is separate because `newer_than_live` accepts any candidate when there is
    // no live stamp. An unchanged document ends here with an information line and nothing written.
    if (generated.empty() || !newer_than_live(generated, live)) {
        log_info(kChannel, "P(win) origin not newer than local (" + live + ")");
        return false;
    }
    // `pwin_stage` relies on none of the checks above and repeats them, so it can also be called
    // with text from elsewhere.
    return pwin_stage(reply->body);
}

}  // namespace kestrune
