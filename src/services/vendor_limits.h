#pragma once

#include "foundation/net/http_client.h"

namespace kestrune {

// The bounds of every request to the vendor's account server. A stalled
// server must not freeze the window, the desk worker or shutdown, and a
// request that carries the session token goes over https to the host it was
// meant for and nowhere else: no redirect is followed and certificates are
// always checked (plain http is let through to a loopback address only).
inline constexpr int kVendorConnectTimeoutMs = 15000;
inline constexpr int kVendorStallTimeoutMs = 20000;
inline constexpr int kVendorTotalTimeoutMs = 60000;
inline constexpr std::size_t kVendorMaxReplyBytes = std::size_t{8} << 20;

inline HttpLimits vendor_request_limits() {
    HttpLimits limits;
    limits.connect_timeout_ms = kVendorConnectTimeoutMs;
    limits.stall_timeout_ms = kVendorStallTimeoutMs;
    limits.total_timeout_ms = kVendorTotalTimeoutMs;
    limits.max_bytes = kVendorMaxReplyBytes;
    limits.follow_redirects = false;
    limits.https_only = true;
    return limits;
}

}  // namespace kestrune
