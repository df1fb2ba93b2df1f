/*
 * Runs the window's content frame by frame, with state_ carrying requests from one step or frame
 * to the next: a tab to select, a heartbeat to show, a prompt to raise. Drawing picks these up,
 * opens the matching ImGui popup and clears or advances the request. The window can close by the
 * away prompt or by a started update; both set force_close on the guard and make draw return true.
 */
#include "ui/desk_frame.h"

#include <imgui.h>

#include "ui/account_strip.h"
#include "ui/monitor_widgets.h"
#include "ui/tab_views.h"
#include "ui/vendor_start.h"

namespace kestrune::ui {
namespace {

constexpr float kHeartbeatWrap = 480.0F;
constexpr float kAwayWrap = 460.0F;
constexpr float kConfirmWidth = 160.0F;
constexpr float kCloseWidth = 140.0F;

// The panel itself never scrolls, not even under the wheel: the account
// strip and the tab bar stay put and each tab scrolls in its own region.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

void DeskFrame::before_frame() {
    guard_.armed_mirror.store(engine_.is_armed());
    // exchange reads and clears the request in one step, so a refused close raises the prompt once
    // and a request arriving in between is not lost. It replaces whatever prompt was pending.
    if (guard_.close_requested.exchange(false)) state_.away_prompt = AwayPrompt::closing;
}

void DeskFrame::desk_work() {
    settle_vendor_steps(state_);
    engine_.account().record_equity_point();
    engine_.watchdog_check();
    page_opener_.reap();
}

bool DeskFrame::draw() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Position and size are taken from the viewport every frame so that the panel follows a
    // resized window. Both calls apply to the next Begin only and must stay ahead of it.
    ImGui::SetNextWindowPos(viewport->WorkPos, ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(viewport->WorkSize, ImGuiCond_Always);
    ImGui::Begin(kMainPanelName, nullptr, kPanelFlags);
    draw_account_strip(account_strip_view(engine_.portfolio_summary(), engine_.settings().desk(), state_.user_name));
    draw_tabs();
    // The modals are drawn before End because ImGui derives a popup's ID from the current window;
    // opening and beginning one in different windows would not match.
    draw_heartbeat_modal();
    manual_confirm_modal(engine_, state_.monitor.pending);
    bool close_window = draw_away_prompt();
    if (update_panel_.end_run_if_started(engine_)) {
        guard_.force_close.store(true);
        close_window = true;
    }
    ImGui::End();
    return close_window;
}

void DeskFrame::draw_tabs() {
    if (!ImGui::BeginTabBar("main")) return;
    // The request is copied and cleared before the loop, so the tab is forced for one frame only;
    // left set, it would pull the user back each frame. If the tab bar is not drawn, the request
    // waits. An empty request matches no tab.
    const std::optional<MainTab> wanted = state_.select_tab;
    state_.select_tab.reset();
    for (MainTab tab : kMainTabs) {
        const ImGuiTabItemFlags flags = wanted == tab ? ImGuiTabItemFlags_SetSelected : ImGuiTabItemFlags_None;
        if (ImGui::BeginTabItem(main_tab_title(tab), nullptr, flags)) {
            state_.current_tab = tab;
            // The rest of the window, scrolled on its own when the tab is
            // taller than that.
            ImGui::BeginChild(kTabContentName, ImVec2(0, 0), false);
            draw_tab_content(tab, engine_, state_);
            // EndChild is due whatever BeginChild returned, whereas EndTabItem and EndTabBar may
            // only follow a Begin that returned true.
            ImGui::EndChild();
            ImGui::EndTabItem();
        }
    }
    ImGui::EndTabBar();
}

void DeskFrame::draw_heartbeat_modal() {
    if (state_.heartbeat_requested && !ImGui::IsPopupOpen(kHeartbeatModalTitle)) {
        ImGui::OpenPopup(kHeartbeatModalTitle);
    }
    if (!ImGui::BeginPopupModal(kHeartbeatModalTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Cleared only once the modal is being drawn, so a request is not lost in a frame where it
    // fails to appear. Without this, pressing Close would open it again on the next frame.
    state_.heartbeat_requested = false;
    // The wrap position is measured from the window's edge, so the cursor's offset is added to get
    // the full text width. In an auto-sized modal, unwrapped text would stretch the window
    // instead.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kHeartbeatWrap);
    ImGui::TextUnformatted(state_.heartbeat_text.empty() ? "No heartbeat status." : state_.heartbeat_text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("Close##heartbeat", ImVec2(kCloseWidth, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

bool DeskFrame::draw_away_prompt() {
    // The popup is opened by the constant but begun by view.title, so both must give the same
    // ImGui ID or the prompt would never show.
    if (state_.away_prompt != AwayPrompt::none && !ImGui::IsPopupOpen(kAwayPromptTitle)) {
        ImGui::OpenPopup(kAwayPromptTitle);
    }
    const AwayPromptView view = away_prompt_view(state_.away_prompt, state_.handoff_possible);
    if (!ImGui::BeginPopupModal(view.title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    if (state_.away_prompt == AwayPrompt::none) {
        // Its reason went away while it was open (the desk was paused).
        ImGui::CloseCurrentPopup();
        // A BeginPopupModal that returned true needs its EndPopup on this early way out too.
        ImGui::EndPopup();
        return false;
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kAwayWrap);
    ImGui::TextUnformatted(view.paragraph.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    std::optional<AwayChoice> choice;
    if (ImGui::Button(view.confirm_label.c_str(), ImVec2(kConfirmWidth, 0))) choice = AwayChoice::confirm;
    ImGui::SameLine();
    if (ImGui::Button(view.decline_label.c_str(), ImVec2(kCloseWidth, 0))) choice = AwayChoice::not_now;
    bool close_window = false;
    if (choice) {
        const AwayOutcome outcome = away_choice_outcome(state_.away_prompt, *choice);
        // If the next prompt is none, the popup stays shut; any other value makes the test at the
        // top open it again on the following frame.
        state_.away_prompt = outcome.next;
        if (outcome.arm_orders) {
            // Said under the Start trading button, where the trader looks.
            if (const Status armed = engine_.arm_orders(); !armed.ok()) state_.status_line = armed.message();
        }
        if (outcome.close_window) {
            guard_.force_close.store(true);
            close_window = true;
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return close_window;
}

}  // namespace kestrune::ui
