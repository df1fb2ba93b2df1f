/*
 * Draws the Settings tab over copies of the Engine's settings kept in SettingsTabState. Each frame
 * refreshes the copies if they are stale, clears the one-frame request flags, takes in a finished
 * champion request, draws the controls in a scrolling child and then the popups. Desk and book
 * controls edit the copies and save through settings_saving; a control that needs a confirmation
 * raises a flag, and the popup is opened after the child has ended. Champion checks and downloads
 * are started here and their outcomes picked up in a later frame.
 */
#include "ui/settings_tab.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <imgui.h>

#include "services/champion_sync.h"
#include "ui/book_settings_editor.h"
#include "ui/drawing_helpers.h"
#include "ui/settings_desk_sliders.h"
#include "ui/settings_saving.h"

namespace kestrune::ui {
namespace {

constexpr float kSettingsPopupWrap = 460.0F;
constexpr Rgba kRiskColour{1.0F, 0.55F, 0.2F, 1};
// Nothing in this window signs in: the text says what the desk does instead.
constexpr const char* kNoSessionText =
    "Champion updates come with a Kestrune account session, and this desk has none. The saved champions stay in "
    "use.";
constexpr const char* kAskingText = "Asking the Kestrune VPS...";

// A click is a whole edit, so both switches save with final on. The save covers the whole desk
// copy: while it holds risk above the defaults that is not accepted, a switch raises the risk
// warning too and waits for its answer.
void draw_switches(Engine& engine, SettingsTabState& tab) {
    if (ImGui::Checkbox("Debug decision log", &tab.desk.debug_decisions)) save_account_settings(engine, tab, true);
    if (ImGui::Checkbox("Restart desk worker if ticks stall (3 min)", &tab.desk.desk_watchdog_restart)) {
        save_account_settings(engine, tab, true);
    }
    help_tooltip("Always writes desk_heartbeat.json (small, overwritten). When on, recycles the worker thread if it "
                 "stops ticking while connected.\n\nWrites one bin\\session_YYYY-MM-DD.jsonl per day: each decision "
                 "change, the book settings when they change, and a two-hour ghost on every buy and sell.");
}

void draw_risk(Engine& engine, SettingsTabState& tab) {
    ImGui::Separator();
    ImGui::TextUnformatted("Risk and buying power");
    const char* presets[] = {"Safer (factory)", "Moderate", "Aggressive", "Custom"};
    // Worked out from the desk copy each frame, not stored, so the profile shown follows the
    // sliders. The value doubles as the index into the labels, which must therefore keep the order
    // of RiskPreset.
    const RiskPreset shown = detect_risk_preset(tab.desk);
    int chosen = shown;
    ImGui::SetNextItemWidth(220);
    // Custom has no values of its own to apply; choosing it leaves the copy as it is, and the next
    // frame shows the detected profile again.
    if (ImGui::Combo("Risk profile", &chosen, presets, 4) && chosen != kRiskPresetCustom) {
        apply_risk_preset(tab.desk, chosen);
        // Going back to Safer withdraws the acceptance, so a later rise above the defaults asks
        // again.
        if (chosen == 0) tab.risk_accepted = false;
        save_account_settings(engine, tab, true);
    }
    help_tooltip("Safer is 1% equity risk, 2% hard cap, 15% position, 98% of buying power. Raising size can mean a "
                 "larger loss.");
    for (const DeskSlider& slider : risk_sliders()) draw_desk_slider(engine, tab, slider);
    if (risk_above_defaults(tab.desk)) ImGui::TextColored(to_imgui(kRiskColour), "Above factory risk.");
}

void draw_factory_button(SettingsTabState& tab) {
    // Only a flag here: the popup must be opened outside the scrolling child, where its modal is
    // drawn.
    if (ImGui::Button("Factory settings")) tab.factory_requested = true;
    help_tooltip("Restores Moderate factory risk and the saved champion defaults. Does not download. Token and "
                 "Monitor lists stay.");
}

AccountSession session_copy(const ShellState& state) {
    return state.account_session ? state.account_session->copy() : AccountSession{};
}

void check_champions(Engine& engine, ShellState& state) {
    SettingsTabState& tab = state.settings_tab;
    AccountSession session = session_copy(state);
    if (!session.present()) {
        tab.champion_message = kNoSessionText;
        return;
    }
    static_cast<void>(state.champion_requests.start_check(engine, std::move(session)));
}

void show_check(const Result<ChampionStatus>& status, ShellState& state) {
    SettingsTabState& tab = state.settings_tab;
    if (!status.ok()) {
        tab.champion_message = "Champion check failed: ";
        tab.champion_message += status.error();
    } else if (status.value().update_available) {
        tab.new_champions_requested = true;
    } else {
        tab.champions_current_requested = true;
    }
}

void show_fetch(Engine& engine, const Result<ChampionFetchResult>& fetched, ShellState& state) {
    SettingsTabState& tab = state.settings_tab;
    // Done on failure as well. Edits are applied from whole book copies, so stale ones would put
    // the earlier settings back over downloaded champions.
    for (const BookKind kind : kAllBooks) tab.books[book_index(kind)] = engine.settings().book(kind);
    if (fetched.ok()) {
        tab.champion_message = fetched.value().message;
    } else {
        tab.champion_message = "Champion fetch failed: ";
        tab.champion_message += fetched.error();
    }
}

// The outcome of a champion request that ended since the last frame.
void show_champion_outcome(Engine& engine, ShellState& state) {
    std::optional<ChampionOutcome> outcome = state.champion_requests.take_outcome();
    if (!outcome) return;
    // The type held tells which request ended: a check may raise a popup flag, a fetch reloads the
    // books and leaves a message.
    if (const auto* status = std::get_if<Result<ChampionStatus>>(&*outcome)) {
        show_check(*status, state);
    } else {
        show_fetch(engine, std::get<Result<ChampionFetchResult>>(*outcome), state);
    }
}

void draw_champions(Engine& engine, ShellState& state) {
    const bool busy = state.champion_requests.busy();
    ImGui::BeginDisabled(busy);
    if (ImGui::Button("Load latest champions")) check_champions(engine, state);
    ImGui::EndDisabled();
    if (busy) {
        ImGui::SameLine();
        ImGui::TextUnformatted(kAskingText);
    }
    const std::string& message = state.settings_tab.champion_message;
    // The message can carry error text, so it goes through "%s"; a percent sign in it must not act
    // as a format.
    if (!message.empty()) ImGui::TextWrapped("%s", message.c_str());
    help_tooltip("Checks the champion version. Downloads only after you confirm a newer bundle.");
}

void draw_book_tabs(Engine& engine, SettingsTabState& tab) {
    struct BookTab {
        const char* label;
        BookKind book;
        bool needs_margin;
        const char* help;
    };
    constexpr const char* kMarginHelp = "Needs a margin account. Shorts borrow shares.";
    const std::array<BookTab, kBookCount> tabs = {{
        {"Swing long", BookKind::swing_long, false, "Overnight long book. Its own committee."},
        {"Swing short", BookKind::swing_short, true, "Overnight short book. Borrows shares."},
        {"Day long", BookKind::day_long, false, "Cash-session long book. Its own committee."},
        {"Day short", BookKind::day_short, true, "Cash-session short book. Borrows shares."},
    }};
    if (!ImGui::BeginTabBar("book_settings")) return;
    const bool margin = engine.settings().views()->desk.margin_account;
    for (const BookTab& book_tab : tabs) {
        const bool locked = book_tab.needs_margin && !margin;
        ImGui::BeginDisabled(locked);
        const bool open = ImGui::BeginTabItem(book_tab.label);
        ImGui::EndDisabled();
        help_tooltip(locked ? kMarginHelp : book_tab.help);
        if (!open) continue;
        const std::size_t index = book_index(book_tab.book);
        // A short book's tab can still be the open one when margin goes away, so a locked book
        // draws no editor and its copy is not edited.
        if (!locked) book_settings_editor(engine, book_tab.book, tab.books[index], tab.dirty[index]);
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
    bool any_dirty = false;
    for (const bool dirty : tab.dirty) any_dirty = any_dirty || dirty;
    // Dirty books go to the Engine once, after all tabs. final stays off while any ImGui item is
    // held, so a drag is applied live; an edit seen with nothing held is applied as final.
    if (any_dirty) apply_book_settings(engine, tab, !ImGui::IsAnyItemActive());
}

void draw_scout_filters(Engine& engine, SettingsTabState& tab) {
    if (!ImGui::CollapsingHeader("Scout filters")) return;
    for (const DeskSlider& slider : scout_filter_sliders()) draw_desk_slider(engine, tab, slider);
}

void wrapped(const char* text) {
    // The wrap position is measured in window coordinates: with the cursor at 8 the text breaks at
    // 468. An auto-resizing popup has no fixed width of its own to wrap at.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kSettingsPopupWrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

void draw_risk_warning(Engine& engine, SettingsTabState& tab) {
    // The null argument gives the modal no close button, so the question is answered by one of the
    // two buttons.
    if (!ImGui::BeginPopupModal(kRiskWarningTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kSettingsPopupWrap);
    ImGui::TextColored(to_imgui(kRiskColour), "More risk / more buying power");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    wrapped("Factory settings use a safer risk factor. Increasing risk or buying-power use can cause larger losses "
            "as well as larger gains. Size, stops, and overnight caps will all scale up.");
    ImGui::Spacing();
    if (ImGui::Button("I accept the extra risk", ImVec2(240, 0))) {
        accept_extra_risk(engine, tab);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep Safer defaults", ImVec2(200, 0))) {
        keep_safer_defaults(engine, tab);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_new_champions(Engine& engine, ShellState& state) {
    if (!ImGui::BeginPopupModal(kNewChampionsTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    wrapped("New Champions available do you want to download the updated champion configs");
    ImGui::Spacing();
    if (ImGui::Button("Download", ImVec2(140, 0))) {
        // The session is copied anew at the click, since the popup may have stood open for many
        // frames after the check.
        static_cast<void>(state.champion_requests.start_fetch(engine, session_copy(state)));
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Not now", ImVec2(140, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_champions_current() {
    if (!ImGui::BeginPopupModal(kChampionsCurrentTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("Your client has the latest champion configs.");
    ImGui::Spacing();
    if (ImGui::Button("OK", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_factory_popup(Engine& engine, SettingsTabState& tab) {
    if (!ImGui::BeginPopupModal(kFactorySettingsTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    wrapped("Restore Moderate factory risk and each book's saved champion defaults? This does not download "
            "champions. Your Tradier token and Long/Short Monitor lists stay. Scout auto-run and Connection book "
            "checkboxes also return to factory. Use Reset this book on a book tab to wipe only that type.");
    ImGui::Spacing();
    if (ImGui::Button("Restore factory", ImVec2(200, 0))) {
        engine.settings().restore_factory();
        // Without this the tab would go on showing the old values, and the next desk edit would
        // save the whole old copy over the restored one.
        load_settings_copies(engine, tab);
        tab.risk_accepted = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(140, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void open_requested_popups(const SettingsTabState& tab) {
    // Each flag lives for one frame; ImGui keeps the popup open from then on, so OpenPopup need
    // not be repeated.
    if (tab.risk_requested) ImGui::OpenPopup(kRiskWarningTitle);
    if (tab.factory_requested) ImGui::OpenPopup(kFactorySettingsTitle);
    if (tab.new_champions_requested) ImGui::OpenPopup(kNewChampionsTitle);
    if (tab.champions_current_requested) ImGui::OpenPopup(kChampionsCurrentTitle);
}

}  // namespace

void draw_settings_tab(Engine& engine, ShellState& state) {
    SettingsTabState& tab = state.settings_tab;
    // visible is cleared by draw_settings_scout_paper_log_tab when another tab is drawn, so this
    // runs once per showing.
    if (!tab.visible) {
        // Edits made to settings.json while the tab was away show now.
        engine.settings().reload_file();
        tab.copies_fresh = false;
        tab.visible = true;
    }
    if (!tab.copies_fresh) load_settings_copies(engine, tab);
    // Cleared before show_champion_outcome, which can raise the two champion flags; clearing those
    // later would lose its popups.
    tab.risk_requested = false;
    tab.dirty = {};
    tab.factory_requested = false;
    tab.new_champions_requested = false;
    tab.champions_current_requested = false;
    show_champion_outcome(engine, state);

    ImGui::BeginChild("settings_scroll", ImVec2(0, 0), false);
    draw_switches(engine, tab);
    draw_risk(engine, tab);
    draw_factory_button(tab);
    draw_champions(engine, state);
    draw_book_tabs(engine, tab);
    draw_scout_filters(engine, tab);
    ImGui::EndChild();

    // After EndChild on purpose: ImGui ties a popup's identifier to the current window, so
    // OpenPopup and BeginPopupModal must both run in the parent window.
    open_requested_popups(tab);
    draw_risk_warning(engine, tab);
    draw_factory_popup(engine, tab);
    draw_new_champions(engine, state);
    draw_champions_current();
}

}  // namespace kestrune::ui
