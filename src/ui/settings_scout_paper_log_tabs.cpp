/*
 * Routes the selected main tab to its drawing function and reports whether it drew one.
 */
#include "ui/settings_scout_paper_log_tabs.h"

#include "ui/log_tab.h"
#include "ui/paper_tab.h"
#include "ui/scout_tab.h"
#include "ui/settings_tab.h"

namespace kestrune::ui {

bool draw_settings_scout_paper_log_tab(MainTab tab, Engine& engine, ShellState& state) {
    if (tab != MainTab::settings) state.settings_tab.visible = false;
    switch (tab) {
        case MainTab::settings: draw_settings_tab(engine, state); return true;
        case MainTab::scout: draw_scout_tab(engine, state); return true;
        case MainTab::paper: draw_paper_tab(engine, state); return true;
        case MainTab::log: draw_log_tab(); return true;
        // Spelled out instead of a default, so a compiler that checks switches over enums can
        // point out a newly added tab.
        case MainTab::connection:
        case MainTab::monitor: break;
    }
    return false;
}

}  // namespace kestrune::ui
