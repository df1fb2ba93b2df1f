#include "ui/connection_tab.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/settings/settings_record.h"
#include "ui/connect_step.h"
#include "ui/connection_account_modes.h"
#include "ui/drawing_helpers.h"
#include "ui/equity_chart_panel.h"
#include "ui/palette.h"
#include "ui/update_panel.h"
#include "ui/vendor_start.h"
#include "ui/web_page_opener.h"

namespace kestrune::ui {
namespace {

// The log channel of the window's own troubles.
constexpr const char* kConnectionChannel = "UI";

// A text field over a std::string: a fixed buffer of the Part's size, as
// the key fields are pasted, hidden like a password.
bool secret_field(const char* label, std::string& value, std::size_t capacity) {
    std::vector<char> buffer(capacity, '\0');
    value.copy(buffer.data(), capacity - 1);
    const bool changed = ImGui::InputText(label, buffer.data(), buffer.size(), ImGuiInputTextFlags_Password);
    if (changed) value = buffer.data();
    // The buffer held a secret: leave no copy of it in freed memory.
    std::fill(buffer.begin(), buffer.end(), '\0');
    return changed;
}

constexpr const char* kTradierPopup = "Tradier API";
constexpr const char* kAlpacaPopup = "Alpaca API";

// A broker page opened from its popup's "Continue"; an opener that could not
// start leaves its reason under the Connect row and in the log.
void open_broker_page(ShellState& state, Status (*open_page)(WebPageOpener&)) {
    const Status opened = state.page_opener != nullptr
                              ? open_page(*state.page_opener)
                              : Status::failure("No browser opener in this window", ErrorCode::not_found);
    state.page_opener_note = opened.ok() ? std::string() : opened.message();
    // The same note as the tab's, in the same orange.
    if (!opened.ok()) log_warning(kConnectionChannel, opened.message());
}

// "Continue" opens the page; either button closes the popup.
void draw_broker_page_popup(ShellState& state, const char* title, const char* text, const char* cancel_label,
                            Status (*open_page)(WebPageOpener&)) {
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("Continue", ImVec2(200, 0))) {
        open_broker_page(state, open_page);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(cancel_label, ImVec2(200, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_broker_page_popups(ShellState& state) {
    draw_broker_page_popup(state, kTradierPopup,
                           "You are being redirected to Tradier's website so you can set up the API and copy your "
                           "access token. Paste that token here for the trading bot to connect.",
                           "Cancel", open_tradier_token_page);
    draw_broker_page_popup(state, kAlpacaPopup,
                           "You are being redirected to Alpaca's signup page. Create an account, or sign in if you "
                           "already have one, then create an API Key ID and Secret. Use a paper key for Alpaca "
                           "paper, or a live key for Alpaca live. Free market data is IEX, not SIP. Alpaca Pro is "
                           "recommended if you want SIP. You can connect without Pro.",
                           "Cancel##alpaca", open_alpaca_signup_page);
}

void draw_broker_fields(ShellState& state, ConnectionFields& fields) {
    const char* brokers[] = {"Tradier", "Alpaca (IEX)", "Alpaca Pro (SIP)"};
    ImGui::SetNextItemWidth(200);
    ImGui::Combo("Broker", &fields.broker_choice, brokers, 3);
    help_tooltip("Tradier = SIP. Alpaca = free IEX data. Alpaca Pro = SIP + higher API limits (same keys, paid "
                 "market data).");
    if (fields.broker_choice == 1 || fields.broker_choice == 2) {
        secret_field("API Key ID", fields.alpaca_key, 256);
        help_tooltip("Alpaca API Key ID. Not a Tradier token.");
        secret_field("API Secret", fields.alpaca_secret, 256);
        help_tooltip("Alpaca API Secret. Both the key and the secret are required.");
        const char* accounts[] = {"Alpaca paper", "Alpaca live"};
        ImGui::SetNextItemWidth(180);
        ImGui::Combo("Alpaca account", &fields.alpaca_account, accounts, 2);
        help_tooltip("Paper uses Alpaca's paper API. Live uses Alpaca's live API. This is not the local paper book. "
                     "Orders stay off until you enable live orders.");
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 560);
        ImGui::TextUnformatted(fields.broker_choice == 2
                                   ? "Alpaca Pro uses the SIP feed (full NBBO) and a much higher market-data API "
                                     "budget. Your Alpaca subscription must include SIP; use the same API keys as "
                                     "standard Alpaca."
                                   : "Standard Alpaca uses the free IEX feed (~150 market-data calls/min). Choose "
                                     "Alpaca Pro above for SIP parity with Tradier.");
        ImGui::PopTextWrapPos();
        if (ImGui::Button("Alpaca signup")) ImGui::OpenPopup(kAlpacaPopup);
    } else {
        secret_field("Access Token", fields.tradier_token, 512);
        help_tooltip("Tradier production token, not the sandbox. Tradier market data is SIP.");
        ImGui::SameLine();
        if (ImGui::Button("Get API key")) ImGui::OpenPopup(kTradierPopup);
    }
    draw_broker_page_popups(state);
}

void draw_arm_button(Engine& engine, ShellState& state) {
    // Arming waits for a connect under way; the button waits with it.
    const bool connected = engine.is_connected() && !connection_step_blocks(state);
    const bool armed = engine.is_armed();
    const Rgba base = armed ? Rgba{0.12F, 0.52F, 0.22F, 1} : Rgba{0.78F, 0.12F, 0.12F, 1};
    const Rgba hovered = armed ? Rgba{0.16F, 0.64F, 0.28F, 1} : Rgba{0.92F, 0.2F, 0.18F, 1};
    const Rgba active = armed ? Rgba{0.08F, 0.4F, 0.16F, 1} : Rgba{0.6F, 0.08F, 0.08F, 1};
    ImGui::BeginDisabled(!connected);
    ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(base));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imgui(hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imgui(active));
    const bool pressed = ImGui::Button(armed ? "Trading Active###arm" : "Start trading###arm", ImVec2(168, 32));
    ImGui::PopStyleColor(3);
    ImGui::EndDisabled();
    if (connected) {
        help_tooltip_above_item(armed ? "Click to pause orders. Monitor keeps scoring."
                                      : "Arms buys, sells, and overnight caps. Connect alone does not trade.");
    }
    if (!pressed) return;
    if (armed) {
        engine.pause_orders();
        state.away_prompt = AwayPrompt::none;
    } else if (state.user_name.empty()) {
        if (const Status armed = engine.arm_orders(); !armed.ok()) state.status_line = armed.message();
    } else {
        state.away_prompt = AwayPrompt::arming;
    }
}

void confirm_heartbeat(Engine& engine, ShellState& state) {
    try {
        const nlohmann::json report = engine.desk_status_report();
        const auto summary = report.find("summary");
        state.heartbeat_text = report.is_object() && summary != report.end() && summary->is_string()
                                   ? summary->get<std::string>()
                                   : "Heartbeat status unavailable.";
    } catch (const std::exception& error) {
        state.heartbeat_text = "Could not read heartbeat: ";
        state.heartbeat_text += error.what();
    } catch (...) {
        state.heartbeat_text = "Could not read heartbeat.";
    }
    state.heartbeat_requested = true;
}

void draw_books(Engine& engine) {
    struct BookBox {
        const char* label;
        BookKind book;
        bool needs_margin;
        const char* help;
    };
    const std::array<BookBox, 4> boxes = {{
        {"Swing long", BookKind::swing_long, false, "Overnight long committee. A winner can stay open past the close."},
        {"Swing short", BookKind::swing_short, true,
         "Overnight short committee. Needs a margin account so shares can be borrowed."},
        {"Day long", BookKind::day_long, false,
         "Cash-session long committee. Uses the same quotes as swing, with its own settings."},
        {"Day short", BookKind::day_short, true,
         "Cash-session short committee. Needs a margin account so shares can be borrowed."},
    }};
    ImGui::TextUnformatted("Books");
    const bool margin = engine.settings().views()->desk.margin_account;
    for (const BookBox& box : boxes) {
        bool on = engine.settings().book_enabled(box.book);
        ImGui::BeginDisabled(box.needs_margin && !margin);
        if (ImGui::Checkbox(box.label, &on)) engine.settings().set_book_enabled(box.book, on);
        ImGui::EndDisabled();
        help_tooltip(box.help);
    }
}

void draw_stream_and_market(Engine& engine) {
    if (!engine.is_connected()) return;
    BrokerSession& session = engine.broker_session();
    ImGui::Text("Stream: %s", session.stream_status().c_str());
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        const RestUsage usage = session.rest_usage();
        std::array<char, 160> text{};
        std::snprintf(text.data(), text.size(),
                      "REST this minute: market %d/%d, account %d/%d, trading %d/%d. Quote stream ticks do not count.",
                      usage.market_used, usage.market_limit, usage.account_used, usage.account_limit,
                      usage.trading_used, usage.trading_limit);
        help_tooltip(text.data());
    }
    const std::string market = engine.market().market_text();
    if (market != "open") ImGui::Text("Market: %s", market.empty() ? "closed" : market.c_str());
}

// Each line wrapped at the tab's edge, so a long one is read whole.
void draw_lines(const std::vector<ColouredLine>& lines) {
    for (const ColouredLine& line : lines) {
        if (line.colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(*line.colour));
        ImGui::TextWrapped("%s", line.text.c_str());
        if (line.colour) ImGui::PopStyleColor();
    }
}

// The notes beside the broker's controls and the status line are about the
// broker they came with: once another is chosen, they are dropped (the
// status line goes back to "Disconnected" while nothing is connected).
void drop_other_broker_notes(const Engine& engine, ShellState& state, const ConnectionFields& fields) {
    if (fields.broker_choice == state.notes_broker_choice) return;
    state.notes_broker_choice = fields.broker_choice;
    state.page_opener_note.clear();
    state.connect_failure.clear();
    state.live_switch_outcome = {};
    if (!engine.is_connected()) state.status_line = "Disconnected";
}

// Connect, Start trading and Confirm heartbeat; while a Connect or going
// live runs, "Cancel" and what it waits for beside them. The row's tooltips
// open above it: right under it lies the outcome the trader reads.
void draw_connect_row(Engine& engine, ShellState& state, const ConnectionFields& fields) {
    const bool waiting = connection_step_blocks(state);
    const bool connected = engine.is_connected();
    ImGui::BeginDisabled(waiting);
    if (ImGui::Button(connected ? "Disconnect" : "Connect")) {
        static_cast<void>(connected ? start_disconnect(engine, state) : start_connect(engine, state, fields));
    }
    ImGui::EndDisabled();
    help_tooltip_above_item(connected ? "Stops quotes, the clock, Monitor scores and the Scout, and disarms orders "
                                        "until Start trading after the next Connect. Orders already at the broker "
                                        "stay working; paper stops wait for the next Connect."
                                      : "Starts quotes, the clock, and Monitor scores. Connect does not send orders.");
    ImGui::SameLine();
    draw_arm_button(engine, state);
    ImGui::SameLine();
    if (ImGui::Button("Confirm heartbeat")) confirm_heartbeat(engine, state);
    help_tooltip_above_item("Shows whether the desk worker loop is ticking, when it last ran, armed/session state, "
                            "and desk_heartbeat.json on disk.");
    // Ahead of the progress line, whose dots turn: the button keeps still.
    const CancellableStep cancellable = cancellable_step(state);
    if (cancellable != CancellableStep::none) {
        ImGui::SameLine();
        if (ImGui::Button("Cancel##connect")) cancel_step(state);
        help_tooltip_above_item(cancellable == CancellableStep::connect
                                    ? "Stops waiting for the broker. The desk stays disconnected."
                                    : "Stops waiting for the broker. The desk stays on the paper book.");
    }
    note_beside(connection_progress_line(state, ImGui::GetTime()), palette::kNeutral);
}

}  // namespace

void draw_connection_tab(Engine& engine, ShellState& state, ConnectionFields& fields) {
    settle_connection_step(state);
    drop_other_broker_notes(engine, state, fields);
    draw_broker_fields(state, fields);
    drop_other_broker_notes(engine, state, fields);

    draw_connect_row(engine, state, fields);
    // Right under the buttons, in sight on the smallest window: nothing
    // drawn above them grows, so a click aimed at Connect lands on it.
    // What the broker held at the last connect says nothing once it is
    // gone, nor while the next Connect or a Disconnect runs.
    const bool connection_settled = engine.is_connected() && !state.network.connection.busy();
    const std::vector<ColouredLine> outcome =
        connection_outcome_lines({.status_line = state.status_line,
                                  .connect_failure = state.connect_failure,
                                  .carryover_note = connection_settled ? engine.live_carryover_note() : "",
                                  .page_opener_note = state.page_opener_note});
    // A step's outcome is still to come: its line is kept, so the tab below
    // does not jump when it comes.
    if (outcome.empty()) ImGui::TextUnformatted("");
    draw_lines(outcome);
    if (state.update_panel != nullptr) state.update_panel->draw();
    ImGui::Separator();
    equity_chart_panel(engine, state.equity_chart);
    ImGui::Separator();

    draw_books(engine);
    ImGui::Separator();

    // A switch of the route waits for a connect or a switch under way.
    ImGui::BeginDisabled(connection_step_blocks(state));
    draw_account_modes(engine, state);
    ImGui::EndDisabled();

    for (const std::string& line : vendor_progress_lines(state, ImGui::GetTime())) {
        ImGui::TextColored(to_imgui(palette::kNeutral), "%s", line.c_str());
    }
    draw_stream_and_market(engine);

    const bool cash_account = engine.settings().views()->desk.cash_account;
    const bool margin_account = engine.settings().views()->desk.margin_account;
    BalanceFigures figures;
    figures.balances = engine.account().snapshot();
    figures.cash_account = cash_account;
    figures.margin_account = margin_account;
    if (cash_account) {
        figures.settled_cash = engine.settled_cash();
        figures.unsettled_cash = engine.books().unsettled_cash();
    }
    if (margin_account) figures.unused_equity = engine.unused_equity();
    figures.broker_key = engine.settings().connection().broker;
    draw_lines(balance_lines(figures));
    for (const std::string& line : holding_lines(engine.holdings(), engine.live_trading())) {
        ImGui::TextUnformatted(line.c_str());
    }
}

}  // namespace kestrune::ui
