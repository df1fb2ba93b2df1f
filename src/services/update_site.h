#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/net/vendor_hosts.h"
#include "foundation/result.h"
#include "foundation/time/clock.h"

namespace kestrune {
class Cancellation;
}

// The vendor's update site: the published version and the release files.
// Every call blocks its thread; the update panel runs them on its worker.
namespace kestrune {

inline constexpr std::string_view kVersionJsonPath = "/version.json";
inline constexpr std::string_view kVersionJsPath = "/version.js";
inline constexpr std::string_view kArchivePath = "/downloads/KestruneVaxel-linux-x86_64.tar.gz";
inline constexpr std::string_view kChecksumSuffix = ".sha256";
inline constexpr std::string_view kManifestSuffix = ".manifest";  // the signed version and checksum
inline constexpr std::string_view kSignatureSuffix = ".sig";       // the vendor's signature of the manifest

inline constexpr int kSmallFileTimeoutMs = 20000;
inline constexpr std::size_t kSmallFileMaxBytes = 65536;
inline constexpr int kArchiveTimeoutMs = 180000;
inline constexpr std::size_t kArchiveMaxBytes = std::size_t{80} << 20;

// Where the site is and how its requests are made. The base is compiled in
// (tests point it at 127.0.0.1); the clock gives the cache-buster; a
// cancellation, when given, ends a request in flight at shutdown.
struct UpdateSite {
    std::string base_url = std::string(kUpdateSiteBase);
    const Clock* clock = &system_clock();
    Cancellation* cancel = nullptr;
};

// The outcome of a check. `error` is empty when the check worked.
struct UpdateCheck {
    std::string current_version;
    std::string latest_version;  // "" when none was read
    bool update_available = false;
    std::string error;
};

// The site's host name as the panel shows it ("" when the base is no URL).
std::string update_site_host(std::string_view base_url);

// The URL followed by "?t=" and the clock's epoch milliseconds, so that no
// cache between the desk and the site answers with an old file.
std::string with_cache_buster(std::string_view url, const Clock& clock);

// One GET of the site: https only (plain http to a loopback address for
// tests), no redirect, the time-out for connecting, any stall and the whole
// exchange. Status 200 gives the body; another status "Site returned HTTP "
// and the code; no reply the request's own text.
Result<std::string> site_get(const std::string& url, int timeout_ms, std::size_t max_bytes,
                             Cancellation* cancel = nullptr);

// The published version as major.minor.patch: "/version.json", else
// "/version.js"; "" when neither can be read or holds one.
std::string fetch_latest_version(const UpdateSite& site);

// Compares the installed version with the published one.
UpdateCheck check_for_update(const UpdateSite& site, std::string_view current_version);

}  // namespace kestrune
