#pragma once

#include <cstdint>
#include <vector>

#include "desk/engine.h"
#include "foundation/settings/settings_record.h"
#include "ui/settings_tab_state.h"

// The Settings tab's sliders over the desk record: the four risk sliders and
// the eight Scout filters, as a table.
namespace kestrune::ui {

struct DeskSlider {
    const char* label = "";
    double SettingsRecord::*real = nullptr;         // a float slider over a double, or
    std::int32_t SettingsRecord::*integer = nullptr;  // an integer slider
    float min = 0;
    float max = 0;
    const char* format = "%.2f";
    const char* help = "";
    // The slider shows the field divided by this (dollars shown in millions).
    double shown_per_unit = 1.0;
};

const std::vector<DeskSlider>& risk_sliders();
const std::vector<DeskSlider>& scout_filter_sliders();

// Draws the slider over the desk copy; an edit is saved live while the
// slider is held and once more, final, in the frame it is let go.
void draw_desk_slider(Engine& engine, SettingsTabState& tab, const DeskSlider& slider);

}  // namespace kestrune::ui
