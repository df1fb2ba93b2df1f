/*
 * Draws the Scout tab each frame: the commands, the side to rank, the state of the current pass
 * and the table of picks. Starting a pass and switching auto-scout go to the scout_start step,
 * because they can wait on a lock held during broker calls; the other controls call the engine or
 * its settings directly. The widgets hold no state of their own: each frame reads the settings
 * again, and a click changes them for the frames after it.
 */
#include "ui/scout_tab.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/drawing_helpers.h"
#include "ui/logo_cache.h"
#include "ui/scout_start_step.h"
#include "ui/scout_view.h"

namespace kestrune::ui {
namespace {

constexpr Rgba kConnectFirst{1.0F, 0.65F, 0.0F, 1};
constexpr const char* kMarginHelp = "Needs a margin account. Shorts borrow shares.";

void draw_commands(Engine& engine, ShellState& state) {
    // Read once, so both disabled blocks below agree within a frame. A step started by this
    // frame's click greys the controls from the next frame on.
    const bool starting = state.network.scout_start.busy();
    ImGui::BeginDisabled(engine.scout_running() || starting);
    // The result can be dropped: start refuses only when a step is already running or the window
    // is shutting down, and the button is disabled in the first case.
    if (ImGui::Button("Run scout")) static_cast<void>(start_scout_run(engine, state));
    ImGui::EndDisabled();
    help_tooltip("Ranks liquid names. A YES is a lead, not an order. The committee still has to fire.");
    ImGui::SameLine();
    if (ImGui::Button("Apply picks")) {
        engine.apply_scout_picks(false);
        // Takes the user to the Monitor tab, where the applied picks are listed.
        state.select_tab = MainTab::monitor;
    }
    help_tooltip("Sends YES longs to Long Monitor and YES shorts to Short Monitor. Open lots stay.");

    // A local copy for ImGui to toggle. The click only requests the change; the box is filled from
    // the setting again in the next frame, so it can show the old value until the step has applied
    // the new one.
    bool auto_scout = engine.settings().views()->desk.enable_auto_scout;
    // Disabled only while a step is starting, not during a pass, so auto-scout can still be
    // switched while the Scout runs.
    ImGui::BeginDisabled(starting);
    if (ImGui::Checkbox("Auto-scout through the day", &auto_scout)) {
        static_cast<void>(start_auto_scout_switch(engine, state, auto_scout));
    }
    ImGui::EndDisabled();
    help_tooltip("One pass before the open, then again on the interval in Settings. Off means Scout runs only when "
                 "you click it.");
    bool day_long = engine.settings().book_enabled(BookKind::day_long);
    if (ImGui::Checkbox("Day long committee (5m tape)", &day_long)) {
        // Written straight from this thread, unlike auto-scout, as it starts no pass.
        engine.settings().set_book_enabled(BookKind::day_long, day_long);
    }
    help_tooltip("Include the day-long book in this Scout pass.");
}

void draw_side(Engine& engine) {
    const bool margin = engine.settings().views()->desk.margin_account;
    // The index matches the order of the radios below, and scout_side_of_index turns it back into
    // a side. Reordering the array means changing both mappings.
    const int index = scout_side_index(engine.settings().desk().scout_side, margin);
    struct Radio {
        const char* label;
        const char* help;
        bool needs_margin;
    };
    const std::array<Radio, 3> radios = {{
        {"Longs", "Rank names for the long books.", false},
        {"Shorts", "Rank easy-to-borrow names below the 200-day.", true},
        {"Both", "Rank longs and shorts in one pass.", true},
    }};
    ImGui::TextUnformatted("Scout for");
    for (int i = 0; i < 3; ++i) {
        const Radio& radio = radios[static_cast<std::size_t>(i)];
        // Without a margin account "Shorts" and "Both" are locked and "Longs" stays open; with
        // one, nothing is locked.
        const bool locked = radio.needs_margin && !margin;
        ImGui::SameLine();
        ImGui::BeginDisabled(locked);
        const bool pressed = ImGui::RadioButton(radio.label, index == i);
        ImGui::EndDisabled();
        // A locked choice explains what it needs instead of what it does.
        help_tooltip(locked ? kMarginHelp : radio.help);
        // Clicking the side already chosen changes nothing, so the engine is called only for a
        // real change.
        if (pressed && !locked && index != i) engine.set_scout_side(scout_side_of_index(i));
    }
}

// Shows one of three states, tested in this order: a command still starting, no pass running, a
// pass under way. The starting line comes first and returns, so the desk's older status is not
// shown as if it answered the click just made.
void draw_progress(Engine& engine, const ShellState& state) {
    if (const std::string starting = scout_start_progress_line(state, ImGui::GetTime()); !starting.empty()) {
        ImGui::TextColored(to_imgui(palette::kNeutral), "%s", starting.c_str());
        return;
    }
    if (!engine.scout_running()) {
        // With no pass running, this line still tells how the last start or pass went.
        ImGui::TextWrapped("%s", engine.scout_status().c_str());
        return;
    }
    const float progress = engine.scout_progress();
    std::array<char, 16> label{};
    // The progress is a fraction from 0 to 1: 0.37 gives "37%". The doubled percent sign prints
    // one, and "100%" fits the 16 characters easily.
    std::snprintf(label.data(), label.size(), "%.0f%%", static_cast<double>(progress) * 100.0);
    ImGui::ProgressBar(progress, ImVec2(-1, 22), label.data());
    ImGui::TextColored(to_imgui(palette::kAmber), "%s", engine.scout_status().c_str());
}

void draw_picks(const std::vector<ScoutPick>& picks, LogoCache* logos) {
    // ScrollY with no size given fills the rest of the window, so the picks have to be the tab's
    // last item.
    constexpr ImGuiTableFlags kFlags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY;
    // EndTable may only follow a true return, so a table that is clipped away leaves here.
    if (!ImGui::BeginTable("scout", 8, kFlags)) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Symbol", ImGuiTableColumnFlags_WidthFixed, 92);
    ImGui::TableSetupColumn("Side", ImGuiTableColumnFlags_WidthFixed, 52);
    ImGui::TableSetupColumn("Pass", ImGuiTableColumnFlags_WidthFixed, 50);
    ImGui::TableSetupColumn("Score", ImGuiTableColumnFlags_WidthFixed, 50);
    ImGui::TableSetupColumn("Price", ImGuiTableColumnFlags_WidthFixed, 70);
    ImGui::TableSetupColumn("RS vs SPY", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableSetupColumn("ATR%", ImGuiTableColumnFlags_WidthFixed, 50);
    // The fixed columns take 444 pixels before padding; the reason gets whatever width remains.
    ImGui::TableSetupColumn("Why", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    for (const ScoutPick& pick : picks) {
        // The cell texts and the pass and side flags come ready from scout_pick_cells; this loop
        // only picks colours and places them. The cells must follow the order of the columns set
        // up above.
        const ScoutPickCells cells = scout_pick_cells(pick);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        logo_text(logos, cells.symbol);
        ImGui::TableNextColumn();
        if (cells.short_side) {
            ImGui::TextColored(to_imgui(palette::kShort), "%s", cells.side.c_str());
        } else {
            ImGui::TextUnformatted(cells.side.c_str());
        }
        ImGui::TableNextColumn();
        ImGui::TextColored(to_imgui(cells.passed ? palette::kGain : palette::kLoss), "%s", cells.pass.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(cells.score.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(cells.price.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(cells.rs_vs_spy.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(cells.atr_pct.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(cells.why.c_str());
    }
    ImGui::EndTable();
}

}  // namespace

void draw_scout_tab(Engine& engine, ShellState& state) {
    // Only a notice: the controls below stay usable without a connection.
    if (!engine.is_connected()) ImGui::TextColored(to_imgui(kConnectFirst), "Connect first.");
    draw_commands(engine, state);
    draw_side(engine);
    draw_progress(engine, state);
    draw_picks(engine.scout_results(), state.logo_cache);
}

}  // namespace kestrune::ui
