#pragma once

#include "desk/engine.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// The account part of the Connection tab: the four account boxes, "Open
// stocks at a time", the cash-session rule, the day-trade protection box and
// the "Live broker orders" and "Day-trade protection" popups. Live orders
// start only from the confirmation's own button; every change is one of the
// Engine's operations. The switch itself waits on the broker and runs off
// the interface thread (NetworkSteps::live_switch): the tab shows what it
// does, and then the desk's line for it or its refusal, beside the account
// boxes.
// Interface thread.
void draw_account_modes(Engine& engine, ShellState& state);

// What the confirmation's own button does: going live (with the request's
// account kind) or back to the paper book, on the step's thread. False when
// the step is running already.
bool start_live_switch(Engine& engine, ShellState& state, const LiveOrdersRequest& request);

}  // namespace kestrune::ui
