#pragma once

#include "desk/engine.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// The Paper tab, drawn every frame on the UI thread while selected: the
// route and armed labels, gate health, the blotter's path, paper equity and
// cash with "Restart", the ledger and the newest fills.
void draw_paper_tab(Engine& engine, ShellState& state);

inline constexpr const char* kRestartPaperTitle = "Restart paper";

}  // namespace kestrune::ui
