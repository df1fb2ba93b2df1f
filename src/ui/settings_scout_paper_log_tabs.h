#pragma once

#include "desk/engine.h"
#include "ui/main_tabs.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// Draws the Settings, Scout, Paper or Log tab when `tab` is one of them and
// says so; for any other tab it notes that Settings is hidden (so its next
// showing reloads the settings) and draws nothing.
bool draw_settings_scout_paper_log_tab(MainTab tab, Engine& engine, ShellState& state);

}  // namespace kestrune::ui
