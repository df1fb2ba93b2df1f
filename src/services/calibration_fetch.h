#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/net/http_client.h"
#include "foundation/result.h"
#include "services/account_session.h"
#include "services/vendor_limits.h"

// The win-probability calibration from the vendor's account server. The
// calibration refresh runs the fetch hook on its own thread (the interface's
// at start-up, the desk worker's at a session day change) with the desk's
// data folder installed; a newer table is staged as
// "p_win_calibration.json.pending" for the refresh to promote.
namespace kestrune {

// The "generated_utc" of the live calibration file in the calling thread's
// data folder; "" when there is none.
std::string local_pwin_generated_utc();

// {"token":"…","hwid":"…","client_generated_utc":"…"}.
std::string pwin_request_body(const AccountSession& session, std::string_view generated_utc);

// "/api/pwin-calibration/fetch": true when a newer table was staged, false
// when there was nothing to stage, or the error text ("Not signed in",
// "Unexpected P(win) calibration response", a request text).
Result<bool> fetch_pwin_calibration(const AccountSession& session,
                                    const HttpLimits& limits = vendor_request_limits());

// The hook for Engine::set_calibration_fetch_hook: copies the session, and
// with a token fetches; a failure is logged on "PROB" as a warning naming
// the server and the reason.
std::function<void()> make_calibration_fetch_hook(std::shared_ptr<const SharedAccountSession> session,
                                                  const HttpLimits& limits = vendor_request_limits());

}  // namespace kestrune
