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
// a step is running already. Connect and Disconnect each clear the last
// step's outcome: only the running step's progress shows until it ends.
bool start_connect(Engine& engine, ShellState& state, const ConnectionFields& fields);
// Stops the desk on the step's thread (the worker's pass in flight ends
// first). False when a step is running already.
bool start_disconnect(Engine& engine, ShellState& state);
// What "Cancel" beside the progress line ends: a running Connect, or going
// live while it reads the broker's positions. A Disconnect and a switch
// back to the paper book run to their end.
enum class CancellableStep { none, connect, going_live };
CancellableStep cancellable_step(const ShellState& state);
// "Cancel": the running step's broker reads end at once and the desk stays
// as it was. A Connect leaves it disconnected (one past its reads goes on to
// its end) and the status line then says kConnectCancelled; going live
// leaves it on the paper book, which the note beside the account boxes
// then says, in the default colour.
void cancel_step(ShellState& state);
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
