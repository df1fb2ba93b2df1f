#include "ui/tab_views.h"

#include <imgui.h>

#include "ui/connection_tab.h"
#include "ui/monitor_tab.h"
#include "ui/settings_scout_paper_log_tabs.h"

namespace kestrune::ui {

void draw_tab_content(MainTab tab, Engine& engine, ShellState& state) {
    if (draw_settings_scout_paper_log_tab(tab, engine, state)) return;
    if (tab == MainTab::connection) {
        if (!state.connection_fields) state.connection_fields = fields_from_connection(engine.broker_connection());
        draw_connection_tab(engine, state, *state.connection_fields);
        return;
    }
    if (tab == MainTab::monitor) return draw_monitor_tab(engine, state.monitor, state.logo_cache, ImGui::GetTime());
    // Each tab's panels arrive with their own view-models; until then a tab
    // shows its title.
    ImGui::TextUnformatted(main_tab_title(tab));
}

}  // namespace kestrune::ui
