#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desk/engine.h"
#include "services/account_session.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// The vendor steps of start-up, started on the interface thread after the
// Engine is built and run off it, so the window draws from its first frame:
// with an account session the broker keys move into the vault and come back
// from it (a failure is logged on "VAULT"); beside that, the calibration is
// refreshed from the origin, then the account server's fetch is installed
// in place of the origin download and the calibration refreshed once more.
// Each step ends at once when the window closes (NetworkSteps::shut_down).
void start_vendor_steps(Engine& engine, std::shared_ptr<const SharedAccountSession> session,
                        std::string environment_token, ShellState& state);

// Each frame: keys the vault step put into the desk reload the Connection
// fields.
void settle_vendor_steps(ShellState& state);

// What the running start-up steps do now, one line each, with the frame's
// thinking dots.
std::vector<std::string> vendor_progress_lines(const ShellState& state, double clock_seconds);

}  // namespace kestrune::ui
