#pragma once

#include <string>

#include "desk/engine.h"
#include "ui/connection_view.h"
#include "ui/shell_state.h"

// "Connect" and "Disconnect" off the interface thread: the broker's replies
// (and, with an account session, the vault save after a good connect) are
// waited for on the step's thread while the window keeps drawing; the
// outcome reaches the status line and the note beside the button when the
// step ends.
namespace kestrune::ui {

// Hands the typed connection to the desk and starts the connect. False when
// a step is running already.
bool start_connect(Engine& engine, ShellState& state, const ConnectionFields& fields);
// Stops the desk on the step's thread (the worker's pass in flight ends
// first). False when a step is running already.
bool start_disconnect(Engine& engine, ShellState& state);
// Whether "Cancel" is offered: a Connect is running.
bool connect_cancellable(const ShellState& state);
// "Cancel": the running Connect's broker reads end at once and the desk
// stays disconnected (a Connect past them goes on to its end); the status
// line then says kConnectCancelled.
void cancel_connect(ShellState& state);
inline constexpr const char* kConnectCancelled = "Connect cancelled";
// Each frame: an ended step's outcome into the status line and the note.
void settle_connection_step(ShellState& state);
// Whether Connect, Disconnect, arming and the account boxes wait: a
// connection step, the live/paper switch or the start-up's vault step is
// running.
bool connection_step_blocks(const ShellState& state);
// What the running step does now, with the frame's thinking dots; empty
// when none runs.
std::string connection_progress_line(const ShellState& state, double clock_seconds);

}  // namespace kestrune::ui
