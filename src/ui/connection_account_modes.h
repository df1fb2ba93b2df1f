#pragma once

#include "desk/engine.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// The account part of the Connection tab: the four account boxes, "Open
// stocks at a time", the cash-session rule, the day-trade protection box and
// the "Live broker orders" and "Day-trade protection" popups. Live orders
// start only from the confirmation's own button; every change is one of the
// Engine's operations. Interface thread.
void draw_account_modes(Engine& engine, ShellState& state);

}  // namespace kestrune::ui
