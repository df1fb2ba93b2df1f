#pragma once

#include <string>

#include "desk/engine.h"
#include "ui/shell_state.h"

// "Run scout" and the auto-scout switch off the interface thread: the desk
// starts a pass under the lock its connect and its stop hold for as long as
// they wait on the broker, so the window never takes that lock itself. The
// pass's own status line says how the start went.
namespace kestrune::ui {

// Starts a Scout pass on the step's thread. False when the step is running
// already.
bool start_scout_run(Engine& engine, ShellState& state);
// Switches auto-scout (which may start a pass) on the step's thread. False
// when the step is running already.
bool start_auto_scout_switch(Engine& engine, ShellState& state, bool on);
// What the running step does now, with the frame's thinking dots; empty
// when none runs.
std::string scout_start_progress_line(const ShellState& state, double clock_seconds);

}  // namespace kestrune::ui
