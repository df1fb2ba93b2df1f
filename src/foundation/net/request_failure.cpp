/*
 * Turns a failed request's URL, error code and text into one line that starts with the host. The
 * code picks the wording, and four kinds return before the caller's text is appended. Those same
 * four make host_not_reached true, so the two switches of meaning should change together.
 */
#include "foundation/net/request_failure.h"

#include <optional>

#include "foundation/net/url.h"

namespace kestrune {

std::string url_host_name(std::string_view url) {
    const std::optional<UrlParts> parts = split_url(url, UrlLimits{});
    // An address without "://", such as "localhost:80", comes back whole, so the line still names
    // something.
    return parts ? parts->host : std::string(url);
}

std::string host_failure_text(std::string_view url, ErrorCode code, std::string_view error) {
    std::string line = url_host_name(url);
    switch (code) {
        case ErrorCode::unresolved:
            line += ": the name could not be resolved \u2014 check the network connection and DNS";
            return line;
        case ErrorCode::unreachable:
            line += ": no connection could be made \u2014 check the network connection or a firewall";
            return line;
        case ErrorCode::tls:
            line += ": the secure connection (TLS) failed \u2014 check the system clock and certificates";
            return line;
        case ErrorCode::timeout:
            line += ": no answer in time \u2014 the network or the server is slow";
            return line;
        case ErrorCode::refused:
            line += " refused the request: ";
            break;
        case ErrorCode::transport:
            line += ": the connection broke off: ";
            break;
        // There is no default label, so a compiler's unhandled-enumerator warning can point here
        // when a code is added.
        case ErrorCode::none:
        case ErrorCode::failed:
        case ErrorCode::cancelled:
        case ErrorCode::not_found:
        case ErrorCode::too_large:
        case ErrorCode::untrue:
        case ErrorCode::exceeds_position:
            line += ": ";
            break;
    }
    line += error;
    return line;
}

bool host_not_reached(ErrorCode code) {
    return code == ErrorCode::unresolved || code == ErrorCode::unreachable || code == ErrorCode::tls ||
           code == ErrorCode::timeout;
}

}  // namespace kestrune
