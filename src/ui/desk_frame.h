#pragma once

#include <utility>

#include "desk/engine.h"
#include "ui/close_guard.h"
#include "ui/shell_state.h"
#include "ui/update_panel.h"
#include "ui/web_page_opener.h"

namespace kestrune::ui {

// One frame of the main window's content, without the window system: the
// per-frame desk work, the full-window panel with the account strip and
// tabs, and the global modals. Every value it shows is copied out of the
// Engine through its accessors in the frame that shows it, and every
// command is a direct Engine call; it writes no Engine field itself.
//
// Interface thread only (the thread that owns the ImGui context); the
// Engine's own accessors take its locks.
class DeskFrame {
public:
    DeskFrame(Engine& engine, CloseGuard& guard, UpdateConfig update = default_update_config())
        : engine_(engine), guard_(guard), update_panel_(std::move(update)) {
        state_.update_panel = &update_panel_;
        state_.page_opener = &page_opener_;
    }
    DeskFrame(const DeskFrame&) = delete;
    DeskFrame& operator=(const DeskFrame&) = delete;

    // Before the ImGui frame starts: mirrors the armed flag for the close
    // callback and turns a refused close into the close prompt.
    void before_frame();
    // Inside the ImGui frame, before drawing: the start-up steps' outcomes,
    // the desk's per-frame work and the reaping of ended page openers.
    void desk_work();
    // Draws the panel and the modals. True when the window must close after
    // this frame ("Close anyway", or an update ready to apply).
    [[nodiscard]] bool draw();

    ShellState& state() { return state_; }
    UpdatePanel& update_panel() { return update_panel_; }
    const ShellState& state() const { return state_; }

private:
    void draw_tabs();
    void draw_heartbeat_modal();
    [[nodiscard]] bool draw_away_prompt();

    Engine& engine_;
    CloseGuard& guard_;
    UpdatePanel update_panel_;
    WebPageOpener page_opener_;
    ShellState state_;
};

// The main window's name and the title of its desk heartbeat modal.
inline constexpr const char* kMainPanelName = "Kestrune Vaxel";
inline constexpr const char* kHeartbeatModalTitle = "Desk heartbeat";
// The child region below the tab bar that holds the selected tab's content.
inline constexpr const char* kTabContentName = "tab_content";

}  // namespace kestrune::ui
