#include "ui/tab_views.h"

#include <imgui.h>

namespace kestrune::ui {

void draw_tab_content(MainTab tab, Engine& /*engine*/, ShellState& /*state*/) {
    // Each tab's panels arrive with their own view-models; until then a tab
    // shows its title.
    ImGui::TextUnformatted(main_tab_title(tab));
}

}  // namespace kestrune::ui
