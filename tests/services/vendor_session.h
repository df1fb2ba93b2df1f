#pragma once

#include <chrono>
#include <string>

#include "services/account_session.h"
#include "services/vendor_limits.h"
#include "support/fake_vendor_server.h"

namespace kestrune::testing {

// A signed-in session on the fake vendor server.
inline AccountSession vendor_session(const FakeVendorServer& server) {
    AccountSession session;
    session.base_url = server.base_url() + "/";
    session.token = FakeVendorServer::kToken;
    session.user_name = "trader";
    session.device_id = FakeVendorServer::kDeviceId;
    return session;
}

// The vendor limits with short times, so that a test of a hanging server
// ends in a second or two.
inline HttpLimits short_vendor_limits() {
    HttpLimits limits = vendor_request_limits();
    limits.connect_timeout_ms = 1000;
    limits.stall_timeout_ms = 400;
    limits.total_timeout_ms = 1500;
    return limits;
}

}  // namespace kestrune::testing
