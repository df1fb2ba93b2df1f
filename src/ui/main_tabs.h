#pragma once

#include <array>

namespace kestrune::ui {

// The tabs of the main window, in the order they stand.
enum class MainTab { connection, settings, scout, monitor, paper, log };

inline constexpr std::array<MainTab, 6> kMainTabs = {MainTab::connection, MainTab::settings, MainTab::scout,
                                                     MainTab::monitor,    MainTab::paper,    MainTab::log};

const char* main_tab_title(MainTab tab);

}  // namespace kestrune::ui
