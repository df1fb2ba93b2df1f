#pragma once

#include "desk/engine.h"
#include "ui/main_tabs.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// Draws the content of the selected tab.
void draw_tab_content(MainTab tab, Engine& engine, ShellState& state);

}  // namespace kestrune::ui
