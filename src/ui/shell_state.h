#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/account_session.h"
#include "ui/account_prompts.h"
#include "ui/champion_requests.h"
#include "ui/away_prompt.h"
#include "ui/connection_view.h"
#include "ui/equity_chart_state.h"
#include "ui/main_tabs.h"
#include "ui/monitor_tab_state.h"
#include "ui/network_steps.h"
#include "ui/settings_tab_state.h"

namespace kestrune::ui {

class LogoCache;
class UpdatePanel;
class WebPageOpener;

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
    // Why the last "Connect" failed, shown under the button; empty after a
    // good one.
    std::string connect_failure;
    // Whether the connection step last started is a Connect ("Cancel" stops
    // it) rather than a Disconnect.
    bool connecting = false;
    // What the last switch to live orders or back to the paper book came
    // to, beside the account boxes that asked for it; empty while none.
    ColouredLine live_switch_outcome;
    // Whether the live switch last started goes live ("Cancel" stops it)
    // rather than back to the paper book.
    bool going_live = false;
    // Connect, Disconnect and the start-up's vendor steps, off this thread.
    NetworkSteps network;
    // Opens the brokers' pages in the browser; owned by the frame, absent
    // where a tab is drawn on its own. The note says when it could not.
    WebPageOpener* page_opener = nullptr;
    std::string page_opener_note;
    // The broker choice the two notes above (and the status line) came
    // with; another choice drops them.
    std::int32_t notes_broker_choice = 0;
    // The account session's user name, empty without a session.
    std::string user_name;
    // Whether closing now would hand the desk to the online host: an account
    // session with a held desk lease. Refreshed every frame by the lease.
    bool handoff_possible = false;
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

    // ---- Settings, Scout, Paper and Log tabs ----
    // The Settings tab's copies of the desk and book records and its flags.
    SettingsTabState settings_tab;
    // The program's account session, copied by the champion buttons; absent
    // where a tab is drawn on its own (the buttons then ask to sign in).
    std::shared_ptr<const SharedAccountSession> account_session;
    // The champion check and download running off the interface thread.
    ChampionRequests champion_requests;
    // ---- end of Settings, Scout, Paper and Log tabs ----

    // Ticker logos: the cache the tables draw symbols with (draw_logo);
    // owned by the window loop, absent where a tab is drawn without an
    // OpenGL context.
    LogoCache* logo_cache = nullptr;

    // ---- Monitor tab ----
    // The selection, the add side, the ticker box, the manual-order ticket
    // and the manual order waiting for "Confirm manual order".
    MonitorTabState monitor;
    // ---- end of Monitor tab ----
};

}  // namespace kestrune::ui
