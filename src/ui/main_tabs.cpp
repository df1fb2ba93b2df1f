/*
 * Turns a main tab into its fixed title text, with "Connection" as the answer for a value outside
 * the listed tabs.
 */
#include "ui/main_tabs.h"

namespace kestrune::ui {

const char* main_tab_title(MainTab tab) {
    switch (tab) {
        case MainTab::connection: return "Connection";
        case MainTab::settings: return "Settings";
        case MainTab::scout: return "Scout";
        case MainTab::monitor: return "Monitor";
        case MainTab::paper: return "Paper";
        case MainTab::log: return "Log";
    }
    return "Connection";
}

}  // namespace kestrune::ui
