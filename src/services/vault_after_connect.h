#pragma once

#include <string>

#include "foundation/result.h"
#include "services/account_session.h"
#include "services/vendor_limits.h"

namespace kestrune {

class Engine;

// After a good Connect, with an account session: the keys the desk just
// connected with (broker, token, key id, secret and the account flags) are
// saved to the vault. Nothing is blanked or fetched here. Without a session
// there is nothing to do (ok).
Status save_connected_credentials(const AccountSession& session, const Engine& engine,
                                  const HttpLimits& limits = vendor_request_limits());

// The Connection status line after a good Connect: the connect report, or
// "Connected; vault save failed: " and the reason.
std::string connect_status_line(const std::string& connect_report, const Status& vault_save);

}  // namespace kestrune
