#pragma once

#include <optional>
#include <string>

#include "ui/account_prompts.h"
#include "ui/away_prompt.h"
#include "ui/equity_chart_state.h"
#include "ui/connection_view.h"
#include "ui/main_tabs.h"

namespace kestrune::ui {

class UpdatePanel;

// What the shell and its tabs share for the whole run. Interface thread
// only.
struct ShellState {
    AwayPrompt away_prompt = AwayPrompt::none;
    // The Connection tab's "Confirm heartbeat" sets the request and the text;
    // the next frame opens "Desk heartbeat".
    bool heartbeat_requested = false;
    std::string heartbeat_text;
    // The Connection tab's status line, also written by other tabs' commands.
    std::string status_line = "Disconnected";
    // The account session's user name, empty without a session.
    std::string user_name;
    // A tab to bring to the front on the next frame (e.g. Monitor after the
    // Scout's picks are applied); cleared once honoured.
    std::optional<MainTab> select_tab;
    // The Connection tab's broker keys and choices; filled from the desk the
    // first time the tab is drawn, and reaching the desk only by "Connect".
    std::optional<ConnectionFields> connection_fields;
    // The update panel the Connection tab draws; owned by the frame, absent
    // where a tab is drawn on its own.
    UpdatePanel* update_panel = nullptr;
    // ---- Connection tab: account kinds and their confirmations, the equity chart ----
    AccountPrompts account_prompts;
    EquityChartState equity_chart;
    // The tab drawn in the last frame.
    MainTab current_tab = MainTab::connection;
};

}  // namespace kestrune::ui
