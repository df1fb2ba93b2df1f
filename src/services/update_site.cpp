/*
 * Reads the published version and fetches files from the update site, with site_get as the single
 * path for requests. A check asks for the JSON version file first, falls back to the script file,
 * and compares what it finds with the running version. Failures of the version requests are folded
 * into an empty version, which the check turns into one message naming the host.
 */
#include "services/update_site.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "foundation/net/http_client.h"
#include "foundation/net/url.h"
#include "services/update_version.h"
#include "services/vendor_limits.h"

namespace kestrune {

std::string update_site_host(std::string_view base_url) {
    const Result<UrlParts> parts = crack_url(base_url);
    return parts.ok() ? parts->host : std::string();
}

// The query is appended without looking for an existing one, so the URL passed in must not already
// contain a "?".
std::string with_cache_buster(std::string_view url, const Clock& clock) {
    std::string busted(url);
    busted += "?t=";
    busted += std::to_string(clock.now_ms());
    return busted;
}

Result<std::string> site_get(const std::string& url, int timeout_ms, std::size_t max_bytes, Cancellation* cancel) {
    HttpLimits limits;
    // Connecting gets the smaller of the two limits, so a long archive time-out does not lengthen
    // the wait for a connection.
    limits.connect_timeout_ms = std::min(timeout_ms, kVendorConnectTimeoutMs);
    limits.stall_timeout_ms = timeout_ms;
    limits.total_timeout_ms = timeout_ms;
    limits.max_bytes = max_bytes;
    // A redirect is therefore seen as its own 3xx status, and the test for 200 below turns it into
    // a failure.
    limits.follow_redirects = false;
    limits.https_only = true;
    Result<HttpResponse> reply = http_request("GET", url, {}, "", limits, cancel);
    if (!reply.ok()) return Result<std::string>::failure(reply.error(), reply.code());
    if (reply->status != 200) {
        std::string text = "Site returned HTTP ";
        text += std::to_string(reply->status);
        return Result<std::string>::failure(std::move(text),
                                            reply->status == 404 ? ErrorCode::not_found : ErrorCode::failed);
    }
    return Result<std::string>::success(std::move(reply->body));
}

std::string fetch_latest_version(const UpdateSite& site) {
    const auto published = [&site](std::string_view path) -> std::optional<std::string> {
        std::string url = site.base_url;
        url += path;
        const Result<std::string> body =
            site_get(with_cache_buster(url, *site.clock), kSmallFileTimeoutMs, kSmallFileMaxBytes, site.cancel);
        if (!body.ok()) return std::nullopt;
        return version_from_published_text(body.value());
    };
    const std::optional<std::string> from_json = published(kVersionJsonPath);
    // The second file is requested only when the first could not be fetched or held no version, so
    // the usual check costs one request.
    if (from_json && !from_json->empty()) return *from_json;
    return published(kVersionJsPath).value_or(std::string());
}

UpdateCheck check_for_update(const UpdateSite& site, std::string_view current_version) {
    UpdateCheck check;
    check.current_version = std::string(current_version);
    const std::string latest = fetch_latest_version(site);
    // On this path update_available stays false and latest_version stays empty, so the error text
    // is what tells a failed check from an up-to-date program.
    if (latest.empty()) {
        check.error = "Could not read the version on ";
        check.error += update_site_host(site.base_url);
        check.error += '.';
        return check;
    }
    check.latest_version = latest;
    check.update_available = is_newer_version(latest, current_version);
    return check;
}

}  // namespace kestrune
