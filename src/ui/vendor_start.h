#pragma once

#include <memory>
#include <string_view>

#include "desk/engine.h"
#include "services/account_session.h"

namespace kestrune::ui {

// The vendor steps of start-up, on the interface thread after the Engine is
// built: with an account session the broker keys move into the vault and
// come back from it (a failure is logged on "VAULT"); then the account
// server's calibration fetch is installed in place of the origin download
// and the calibration refreshed once.
void run_start_vendor_steps(Engine& engine, const std::shared_ptr<const SharedAccountSession>& session,
                            std::string_view environment_token);

}  // namespace kestrune::ui
