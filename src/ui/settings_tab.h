#pragma once

#include "desk/engine.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// The Settings tab, drawn every frame on the UI thread while selected: the
// decision-log and watchdog switches, the risk profile and its sliders, the
// factory restore, the champion check and download, the four book editors
// and the Scout filters, with their popups. The champion check and download
// run on the state's ChampionRequests worker; the tab shows their outcome
// in the first frame after it arrived.
void draw_settings_tab(Engine& engine, ShellState& state);

// The popups' titles.
inline constexpr const char* kRiskWarningTitle = "Risk warning";
inline constexpr const char* kFactorySettingsTitle = "Factory settings";
inline constexpr const char* kNewChampionsTitle = "New champions";
inline constexpr const char* kChampionsCurrentTitle = "Champions current";

}  // namespace kestrune::ui
