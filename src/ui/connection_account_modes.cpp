/*
 * Draws the account controls frame by frame and turns a click into a settings change, or into a
 * request that waits for a popup. A ticked box goes through account_toggle to apply_toggle, which
 * writes the setting at once or stores the request in AccountPrompts and opens the confirmation.
 * The confirmation's button calls start_live_switch, which runs the switch on the step's thread;
 * draw_account_modes picks up its outcome in a later frame. AccountPrompts holds what is asked
 * between frames, so a box can show a choice that the settings do not hold yet.
 */
#include "ui/connection_account_modes.h"

#include <array>
#include <optional>
#include <string>

#include <imgui.h>

#include "foundation/result.h"
#include "ui/drawing_helpers.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

// ImGui finds a popup by this text, which is also its title: opening, testing and drawing must all
// pass the same string, or the popup never shows.
constexpr const char* kLiveOrdersPopup = "Live broker orders";
constexpr const char* kPdtPopup = "Day-trade protection";

// AccountKind::none leaves the settings untouched, so a switch that names no account kind can pass
// through here too. Besides the boxes, start_live_switch calls this from the step's thread.
void set_account_mode(Engine& engine, AccountKind kind, bool on) {
    switch (kind) {
        case AccountKind::cash: engine.settings().set_cash_account(on); break;
        case AccountKind::margin: engine.settings().set_margin_account(on); break;
        case AccountKind::day_trading: engine.settings().set_day_trading_account(on); break;
        case AccountKind::none: break;
    }
}

// Opens the confirmation for the request; the popup is drawn later in the
// same ID scope, so the two names meet.
void open_live_orders_confirm(AccountPrompts& prompts, const LiveOrdersRequest& request) {
    prompts.live_orders = request;
    ImGui::OpenPopup(kLiveOrdersPopup);
}

// Carries out what account_toggle or pdt_account_choice decided. open_confirmation changes no
// setting: it leaves the request with the popup. It must run in the ID scope that draws that
// popup, which is why choose_pdt_account keeps this step away from here.
void apply_toggle(Engine& engine, AccountPrompts& prompts, const AccountToggle& toggle) {
    switch (toggle.step) {
        case AccountStep::set_mode_on: set_account_mode(engine, toggle.kind, true); break;
        case AccountStep::set_mode_off: set_account_mode(engine, toggle.kind, false); break;
        case AccountStep::open_confirmation: open_live_orders_confirm(prompts, toggle.request); break;
        case AccountStep::clear_modes: engine.settings().clear_account_modes(); break;
    }
}

// The ticks are built afresh from the settings and the live state in each frame. A click that only
// opens the confirmation therefore needs no undoing: once the popup is cancelled, the boxes show
// the stored modes again.
void draw_account_boxes(Engine& engine, AccountPrompts& prompts) {
    const bool live = engine.live_trading();
    const AccountModes modes{.cash = engine.settings().views()->desk.cash_account,
                             .margin = engine.settings().views()->desk.margin_account,
                             .day_trading = engine.settings().views()->desk.day_trading_account,
                             .live_orders = live};
    std::optional<LiveOrdersRequest> open_request;
    // prompts.live_orders keeps the last request after its popup has closed, so it counts only
    // while the popup is open.
    if (ImGui::IsPopupOpen(kLiveOrdersPopup)) open_request = prompts.live_orders;
    AccountTicks ticks = account_ticks(modes, open_request);

    // ticked points into the local ticks, so this table must be built anew in each call; a static
    // one would keep pointers to a finished frame.
    struct Box {
        const char* label;
        AccountKind kind;
        bool* ticked;
        const char* help;
    };
    const std::array<Box, 4> boxes = {{
        {"Cash account", AccountKind::cash, &ticks.cash,
         "Spends settled cash only. Turns Paper, margin, and day trading off. Shorts stay off. The 3-trade guard "
         "stays on. A sale is spendable the next weekday at 8:00 AM Eastern. New buys need a full BUY. Risk stays "
         "capped at 2.5%."},
        {"Margin account", AccountKind::margin, &ticks.margin,
         "Buys use unused equity, not 2x buying power. Turns Paper, cash, and day trading off. The 3-trade guard "
         "stays on. Shorts run only if that book is on. New buys wait under $2,000 equity, a debit, or a margin "
         "call."},
        {"Day trading", AccountKind::day_trading, &ticks.day_trading,
         "Turns the 3-trade guard off and clears the cash and margin rules. Turns Paper off. Use this when the "
         "brokerage account is allowed to day trade."},
        {"Paper", AccountKind::none, &ticks.paper,
         "Checked: the local paper book, and cash, margin, and day trading turn off. Uncheck to send buys, sells, "
         "and GTC exits to Tradier or Alpaca for this session. Each launch starts checked. Paper stops only fire "
         "while this app is running."},
    }};
    bool first = true;
    for (const Box& box : boxes) {
        if (!first) ImGui::SameLine();
        first = false;
        // Checkbox flips *ticked before it returns true, so account_toggle gets the state the
        // trader wants, not the one before the click.
        if (ImGui::Checkbox(box.label, box.ticked)) apply_toggle(engine, prompts, account_toggle(box.kind, *box.ticked, live));
        help_tooltip(box.help);
    }
}

void draw_max_open(Engine& engine) {
    const char* choices[] = {"1 (recommended)", "2", "3"};
    int index = max_open_index(engine.settings().views()->desk.cash_max_open);
    ImGui::SetNextItemWidth(180);
    // The combo counts from 0 and the setting from 1: picking "2" gives index 1 and stores 2. The
    // 3 passed here must match the length of choices.
    if (ImGui::Combo("Open stocks at a time", &index, choices, 3)) engine.settings().set_cash_max_open(index + 1);
    help_tooltip("How many names can be open at once on a cash or margin account. One is the default so more of "
                 "the account can sit in a single name.");
}

// The broker as the window names it: the one chosen in the tab, else the
// desk's.
std::string chosen_broker_name(const Engine& engine, const ShellState& state) {
    return broker_display_name(state.connection_fields ? broker_key_of_choice(state.connection_fields->broker_choice)
                                                       : engine.settings().connection().broker);
}

// Works on the stored request by reference, so a tick on the working-orders box lasts from frame
// to frame until the button hands it on. The view is worked out again in each frame, with the
// connection state and broker of that moment.
void draw_live_orders_popup(Engine& engine, ShellState& state) {
    if (!ImGui::BeginPopupModal(kLiveOrdersPopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    LiveOrdersRequest& request = state.account_prompts.live_orders;
    const LiveOrdersPopupView view =
        live_orders_popup_view(request, engine.is_connected(), chosen_broker_name(engine, state));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextColored(to_imgui(view.heading_colour), "%s", view.heading.c_str());
    ImGui::Spacing();
    ImGui::TextWrapped("%s", view.paragraph.c_str());
    if (!request.going_live) {
        ImGui::Checkbox("Cancel working broker orders on Monitor names", &request.cancel_working_orders);
    }
    if (!view.refusal.empty()) {
        ImGui::Spacing();
        ImGui::TextColored(to_imgui(palette::kNote), "%s", view.refusal.c_str());
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (request.buttons_shown) {
        // Only the confirm button is greyed out; "Cancel" lies outside the disabled part, so a
        // refused request can still be dismissed.
        ImGui::BeginDisabled(!view.confirm_enabled);
        if (ImGui::Button(view.confirm_label.c_str(), ImVec2(220, 0))) {
            // False means a switch is running already: nothing new starts, and the popup closes
            // all the same.
            static_cast<void>(start_live_switch(engine, state, request));
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(140, 0))) ImGui::CloseCurrentPopup();
    } else if (ImGui::Button("OK", ImVec2(200, 0))) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A click here writes no setting; it records the wanted state and asks. With protection off, a
// tick sets pdt_requested to true and the box shows ticked while the popup is open. "Cancel"
// clears pdt_pending, and the box falls back to the stored off.
void draw_pdt_box(Engine& engine, AccountPrompts& prompts) {
    bool shown = engine.settings().views()->desk.enable_pdt_protection;
    if (ImGui::IsPopupOpen(kPdtPopup) && prompts.pdt_pending) shown = prompts.pdt_requested;
    if (ImGui::Checkbox("Day-trade protection (PDT)", &shown)) {
        prompts.pdt_requested = shown;
        prompts.pdt_pending = true;
        ImGui::OpenPopup(kPdtPopup);
    }
    help_tooltip("Caps same-day round trips at 3 in 5 business days. Overnight holds do not count. Same-day profit "
                 "takes wait overnight. A stop the same day still sells. Turning this on asks for a cash or margin "
                 "account.");
}

// Closes the protection popup; an account chosen on the paper book then
// asks through the live-orders confirmation.
void choose_pdt_account(Engine& engine, AccountPrompts& prompts, AccountKind kind) {
    prompts.pdt_pending = false;
    ImGui::CloseCurrentPopup();
    const AccountToggle toggle = pdt_account_choice(kind, engine.live_trading());
    if (toggle.step != AccountStep::open_confirmation) {
        apply_toggle(engine, prompts, toggle);
        return;
    }
    // Only noted here, as this runs inside the protection popup: a popup opened now would get an
    // ID under that one, where draw_live_orders_popup does not look.
    prompts.live_orders = toggle.request;
    prompts.open_live_orders = true;
}

void draw_pdt_popup(Engine& engine, AccountPrompts& prompts) {
    if (!ImGui::BeginPopupModal(kPdtPopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const PdtPopupView view = pdt_popup_view(prompts.pdt_requested, prompts.pdt_pending);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ImGui::TextUnformatted(view.paragraph.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    // The view picks the buttons and their order. "Standard cash account" and "Turn protection
    // off" end with SameLine, so they expect another button after them; the other three end the
    // row.
    for (const PdtButton button : view.buttons) {
        switch (button) {
            case PdtButton::standard_cash:
                if (ImGui::Button("Standard cash account", ImVec2(220, 0))) {
                    choose_pdt_account(engine, prompts, AccountKind::cash);
                }
                ImGui::SameLine();
                break;
            case PdtButton::margin:
                if (ImGui::Button("Margin account", ImVec2(180, 0))) {
                    choose_pdt_account(engine, prompts, AccountKind::margin);
                }
                break;
            case PdtButton::turn_off:
                if (ImGui::Button("Turn protection off", ImVec2(220, 0))) {
                    // Turning protection off applies at once, with no account to choose and no
                    // live-orders confirmation.
                    engine.settings().disable_pdt_protection();
                    prompts.pdt_pending = false;
                    ImGui::CloseCurrentPopup();
                }
                ImGui::SameLine();
                break;
            case PdtButton::cancel:
                if (ImGui::Button("Cancel", ImVec2(140, 0))) {
                    prompts.pdt_pending = false;
                    ImGui::CloseCurrentPopup();
                }
                break;
            case PdtButton::ok:
                if (ImGui::Button("OK", ImVec2(200, 0))) {
                    prompts.pdt_pending = false;
                    ImGui::CloseCurrentPopup();
                }
                break;
        }
    }
    ImGui::EndPopup();
}

}  // namespace

// The request is usually the one in AccountPrompts, which the window can overwrite while the step
// runs, so its values are copied before the start. The step holds only the engine by reference,
// and the engine must outlive it.
bool start_live_switch(Engine& engine, ShellState& state, const LiveOrdersRequest& request) {
    const bool going_live = request.going_live;
    // Working orders are cancelled only on the way back to paper; a flag left set in a going-live
    // request is ignored.
    const bool cancel_orders = going_live ? false : request.cancel_working_orders;
    const AccountKind kind = request.kind;
    const std::string broker = chosen_broker_name(engine, state);
    const bool started = state.network.live_switch.start(
        going_live ? "Going live with " + broker : "Going back to the paper book",
        [&engine, going_live, cancel_orders, kind](StepProgress& progress) {
            // The desk's own words, as its log has them.
            const Result<std::string> switched = engine.set_live(going_live, cancel_orders, &progress.cancellation());
            // Stopped by the trader's "Cancel": the paper book stays, and
            // nothing failed.
            if (!switched.ok()) return LiveSwitchOutcome{switched.error(), switched.code() != ErrorCode::cancelled};
            // The modes change only after the desk has switched, so a refused or cancelled switch
            // leaves them as they were.
            if (going_live) {
                set_account_mode(engine, kind, true);
            } else {
                engine.settings().clear_account_modes();
            }
            return LiveSwitchOutcome{switched.value(), false};
        });
    // A start that is turned down must not touch these: going_live describes the step that is
    // running, and clearing the outcome belongs to a new one.
    if (started) {
        state.live_switch_outcome = {};
        state.going_live = going_live;
    }
    return started;
}

void draw_account_modes(Engine& engine, ShellState& state) {
    // Taken before anything is drawn, so a finished switch shows in this same frame. The line is
    // kept in the state because the note is redrawn in each frame; a refusal gets the loss colour,
    // anything else the default.
    if (const std::optional<LiveSwitchOutcome> switched = state.network.live_switch.take_outcome()) {
        state.live_switch_outcome = {switched->line,
                                     switched->refused ? std::optional<Rgba>(palette::kLoss) : std::nullopt};
    }
    AccountPrompts& prompts = state.account_prompts;
    draw_account_boxes(engine, prompts);
    // Beside the boxes that asked: what the switch waits for, then what it came to.
    const std::string waiting = state.network.live_switch.progress();
    if (!waiting.empty()) {
        note_beside(waiting + thinking_dots(ImGui::GetTime()), palette::kNeutral);
    } else {
        note_beside(state.live_switch_outcome.text, state.live_switch_outcome.colour);
    }
    draw_max_open(engine);
    draw_live_orders_popup(engine, state);

    bool cash_session_only = engine.settings().desk().enforce_market_hours;
    if (ImGui::Checkbox("Only send new orders in the cash session", &cash_session_only)) {
        engine.settings().set_enforce_market_hours(cash_session_only);
    }
    help_tooltip("New orders wait until the cash session is open.");

    draw_pdt_box(engine, prompts);
    draw_pdt_popup(engine, prompts);
    // Opened outside the protection popup, so both popups share one ID scope.
    if (prompts.open_live_orders) {
        // Cleared as it is read, so the popup is opened once. draw_live_orders_popup has already
        // run in this frame, so the confirmation appears in the next.
        prompts.open_live_orders = false;
        ImGui::OpenPopup(kLiveOrdersPopup);
    }
}

}  // namespace kestrune::ui
