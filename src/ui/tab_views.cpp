#include "ui/tab_views.h"

#include <imgui.h>

#include "ui/connection_tab.h"
#include "ui/log_tab.h"
#include "ui/monitor_tab.h"
#include "ui/paper_tab.h"
#include "ui/scout_tab.h"
#include "ui/settings_tab.h"

namespace kestrune::ui {

void draw_tab_content(MainTab tab, Engine& engine, ShellState& state) {
    // The Settings tab takes fresh copies of the settings each time it opens
    // again, never while it stays open under the user's hands.
    if (tab != MainTab::settings) state.settings_tab.visible = false;
    switch (tab) {
        case MainTab::connection:
            if (!state.connection_fields) state.connection_fields = fields_from_connection(engine.settings().connection());
            draw_connection_tab(engine, state, *state.connection_fields);
            return;
        case MainTab::settings: draw_settings_tab(engine, state); return;
        case MainTab::scout: draw_scout_tab(engine, state); return;
        case MainTab::monitor: draw_monitor_tab(engine, state.monitor, state.logo_cache, ImGui::GetTime()); return;
        case MainTab::paper: draw_paper_tab(engine, state); return;
        case MainTab::log: draw_log_tab(); return;
    }
}

}  // namespace kestrune::ui
