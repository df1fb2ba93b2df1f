#pragma once

#include "desk/engine.h"
#include "ui/connection_view.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// The Connection tab, drawn every frame on the UI thread while selected:
// broker and keys, connect, arm, heartbeat, the update panel, the equity
// chart, books, the account kinds with their confirmations, the cash-session
// rule, day-trade protection, the status, stream and market lines, balances
// and holdings. It writes no
// Engine field: every command is one of the Engine's own operations.
// "Connect", "Disconnect" and the live/paper switch run off the UI thread
// (connect_step.h, connection_account_modes.h): the tab shows what they do
// while they run and their outcome once they end.
void draw_connection_tab(Engine& engine, ShellState& state, ConnectionFields& fields);

}  // namespace kestrune::ui
