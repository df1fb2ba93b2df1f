/*
 * Describes desk sliders as table rows and draws one row at a time over the tab's desk copy. Two
 * small builders fill a row for a double or an integer field, and the two tables are lists of such
 * rows. draw_desk_slider reads the field a row points at, lets ImGui edit it and passes a reported
 * edit to save_account_settings, live or final.
 */
#include "ui/settings_desk_sliders.h"

#include <imgui.h>

#include "ui/drawing_helpers.h"
#include "ui/settings_saving.h"
#include "ui/settings_sliders.h"

namespace kestrune::ui {
namespace {

using DeskRecord = SettingsRecord;

// Leaves integer null; a non-null real is how draw_desk_slider knows which kind of slider to draw.
DeskSlider desk_real(const char* label, double DeskRecord::*field, float min, float max, const char* format,
                     const char* help,
                double shown_per_unit = 1.0) {
    return DeskSlider{.label = label, .real = field, .min = min, .max = max, .format = format, .help = help,
                      .shown_per_unit = shown_per_unit};
}

// The limits travel as floats because both kinds share one row type; small whole numbers such as
// 15 and 120 come back from the cast exactly.
DeskSlider desk_integer(const char* label, std::int32_t DeskRecord::*field, std::int32_t min, std::int32_t max,
                        const char* help) {
    return DeskSlider{.label = label, .integer = field, .min = static_cast<float>(min),
                      .max = static_cast<float>(max), .format = "%d", .help = help};
}

}  // namespace

const std::vector<DeskSlider>& risk_sliders() {
    // Built on the first call and kept for the run, so the returned reference stays valid. Rows
    // hold member pointers, not addresses, so they fit any SettingsRecord.
    static const std::vector<DeskSlider> sliders = {
        desk_real("Risk per trade (% of equity)", &DeskRecord::max_dollar_risk_pct, 0.25F, 5, "%.2f%%",
             "Dollars at risk on one trade, as a percent of equity."),
        desk_real("Hard cap per trade (% of equity)", &DeskRecord::max_trade_risk_pct, 0.5F, 10, "%.2f%%",
             "Ceiling on that risk even if the profile wants more."),
        desk_real("Max position (% of equity)", &DeskRecord::max_position_pct, 5, 50, "%.0f%%",
             "Largest share of equity one name can use."),
        desk_real("Buying power to use", &DeskRecord::buying_power_pct, 50, 100, "%.0f%%",
             "How much of available buying power a new trade may use."),
    };
    return sliders;
}

const std::vector<DeskSlider>& scout_filter_sliders() {
    // min and max are in the shown unit: dollar volume runs from 5 to 200, which the 1'000'000
    // divisor makes 5,000,000 to 200,000,000 in the record.
    static const std::vector<DeskSlider> sliders = {
        desk_real("Scout min score", &DeskRecord::scout_min_score, 30, 80, "%.0f",
                  "Names below this score do not pass Scout."),
        desk_integer("Scout apply limit", &DeskRecord::scout_watch_limit, 2, 24,
                     "How many YES names Apply can put on a monitor."),
        desk_real("Min price", &DeskRecord::scout_min_price, 2, 50, "$%.0f", "Skip names cheaper than this."),
        desk_real("Max price", &DeskRecord::scout_max_price, 50, 800, "$%.0f", "Skip names more expensive than this."),
        desk_real("Min dollar volume ($M)", &DeskRecord::scout_min_dollar_vol, 5, 200, "%.0f",
             "Skip names that trade less than this many millions of dollars a day.", 1'000'000.0),
        desk_real("Min ATR %", &DeskRecord::scout_min_atr_pct, 0.4F, 4, "%.1f%%",
                  "Skip names that move less than this percent of price."),
        desk_real("Max ATR %", &DeskRecord::scout_max_atr_pct, 3, 15, "%.1f%%",
                  "Skip names that move more than this percent of price."),
        desk_integer("Auto-scout interval (min)", &DeskRecord::auto_scout_interval_min, 15, 120,
                "Minutes between automatic Scout passes while the market is open."),
    };
    return sliders;
}

void draw_desk_slider(Engine& engine, SettingsTabState& tab, const DeskSlider& slider) {
    bool reported = false;
    if (slider.real != nullptr) {
        double& field = tab.desk.*slider.real;
        // A stored 20,000,000 with shown_per_unit 1,000,000 is shown as 20; dragging to 25 stores
        // 25,000,000.
        double shown = field / slider.shown_per_unit;
        reported = slider_double(slider.label, &shown, slider.min, slider.max, slider.format);
        // Written back only when the user moved it, so the field keeps its
        // exact value while merely shown.
        if (reported && shown != field / slider.shown_per_unit) field = shown * slider.shown_per_unit;
    } else {
        reported = slider_int_live(slider.label, &(tab.desk.*slider.integer), static_cast<std::int32_t>(slider.min),
                                   static_cast<std::int32_t>(slider.max), slider.format);
    }
    // IsItemActive speaks of the last item submitted, so it is read here, straight after the
    // slider, before help_tooltip can draw anything.
    const bool final = !ImGui::IsItemActive();
    help_tooltip(slider.help);
    if (reported) save_account_settings(engine, tab, final);
}

}  // namespace kestrune::ui
