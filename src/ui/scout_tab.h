#pragma once

#include "desk/engine.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// The Scout tab, drawn every frame on the UI thread while selected: run and
// apply, auto-scout, the day-long book, the side, the pass's status or
// progress and the picks table. Every command is an Engine operation;
// "Run scout" and the auto-scout switch run off the interface thread
// (scout_start_step.h) and the tab says so while they do.
void draw_scout_tab(Engine& engine, ShellState& state);

}  // namespace kestrune::ui
