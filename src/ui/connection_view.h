#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desk/desk_views.h"
#include "desk/engine.h"
#include "market/market_records.h"
#include "ui/palette.h"

// The Connection tab's rules as plain records, built from copies of the
// Engine's values so that every one of them can be checked from a table
// without a window. Everything here runs on the UI thread.
namespace kestrune::ui {

// The keys and choices the user types before "Connect"; they reach the
// Engine only through connection_from_fields.
struct ConnectionFields {
    std::string tradier_token;
    std::string alpaca_key;
    std::string alpaca_secret;
    std::int32_t broker_choice = 0;   // 0 Tradier, 1 Alpaca (IEX), 2 Alpaca Pro (SIP)
    std::int32_t alpaca_account = 0;  // 0 Alpaca paper, 1 Alpaca live
};

// "tradier", "alpaca" or "alpaca_pro"; a choice outside the combo reads Tradier.
std::string broker_key_of_choice(std::int32_t choice);
// The fields as the desk's stored connection fills them (an unknown broker
// key reads Tradier).
ConnectionFields fields_from_connection(const BrokerConnection& connection);
// The connection the Engine takes on "Connect". Tradier always runs on
// production: nothing here ever selects its sandbox.
BrokerConnection connection_from_fields(const ConnectionFields& fields);

// The account kinds of the tab's four boxes; none is the local paper book.
enum class AccountKind : std::int32_t { none = 0, cash = 1, margin = 2, day_trading = 3 };

// What the "Live broker orders" popup asks for.
struct LiveOrdersRequest {
    AccountKind kind = AccountKind::none;
    bool going_live = false;
    bool buttons_shown = false;
    bool cancel_working_orders = false;
    friend bool operator==(const LiveOrdersRequest&, const LiveOrdersRequest&) = default;
};

// The Engine's account modes, copied in the frame.
struct AccountModes {
    bool cash = false;
    bool margin = false;
    bool day_trading = false;
    bool live_orders = false;
};

// The ticks the four boxes show: the Engine's modes, or the pending choice
// while the confirmation is open with its buttons.
struct AccountTicks {
    bool cash = false;
    bool margin = false;
    bool day_trading = false;
    bool paper = false;
    friend bool operator==(const AccountTicks&, const AccountTicks&) = default;
};
AccountTicks account_ticks(const AccountModes& modes, const std::optional<LiveOrdersRequest>& open_request);

// What a toggle of one account box does.
enum class AccountStep {
    set_mode_on,        // the kind's Engine setter with true
    set_mode_off,       // the kind's Engine setter with false
    open_confirmation,  // open "Live broker orders" with the request
    clear_modes,        // Engine::clear_account_modes
};
struct AccountToggle {
    AccountStep step = AccountStep::clear_modes;
    AccountKind kind = AccountKind::none;
    LiveOrdersRequest request;  // meaningful with open_confirmation
    friend bool operator==(const AccountToggle&, const AccountToggle&) = default;
};
// box is the kind of the box toggled (none for "Paper"); ticked its new value.
AccountToggle account_toggle(AccountKind box, bool ticked, bool live_orders);

// The request that opens the confirmation to go live with an account kind
// (none when Paper is unticked), buttons shown.
LiveOrdersRequest live_orders_request(AccountKind kind);
// The request that opens it to go back to the paper book, buttons shown.
LiveOrdersRequest back_to_paper_request();

// The "Live broker orders" popup: its heading, paragraph and main button.
// Going live needs the broker connected: until it is, the popup says so
// before any press, in the desk's own words, and its button is off.
struct LiveOrdersPopupView {
    std::string heading;  // "Turn LIVE on" or "Back to PAPER"
    Rgba heading_colour;
    std::string paragraph;
    std::string refusal;  // why the main button is off; empty when it is on
    std::string confirm_label;  // "Enable live orders" or "Use paper book"
    bool confirm_enabled = true;
};
// `broker` names the chosen broker as the window prints it.
LiveOrdersPopupView live_orders_popup_view(const LiveOrdersRequest& request, bool connected,
                                           const std::string& broker);

// The "Day-trade protection" popup: its paragraph and its buttons.
enum class PdtButton { standard_cash, margin, turn_off, cancel, ok };
struct PdtPopupView {
    std::string paragraph;
    std::vector<PdtButton> buttons;
};
PdtPopupView pdt_popup_view(bool requested_on, bool pending);
// An account chosen in that popup: set at once while live orders are on,
// else through the live-orders confirmation.
AccountToggle pdt_account_choice(AccountKind kind, bool live_orders);

// One line of text, in a colour or the default text colour.
struct ColouredLine {
    std::string text;
    std::optional<Rgba> colour;
    friend bool operator==(const ColouredLine&, const ColouredLine&) = default;
};

// What the tab says right under its Connect row, where the trader looks
// after pressing it: why the last Connect failed, in the loss colour (the
// status line then holds the same error and is left out), else the status
// line; then, in the note colour, what the broker still holds of the last
// live session and why a broker's page could not open.
struct ConnectionNotes {
    std::string status_line;
    std::string connect_failure;
    std::string carryover_note;
    std::string page_opener_note;
};
std::vector<ColouredLine> connection_outcome_lines(const ConnectionNotes& notes);

// The balance figures, copied from the Engine in the frame.
struct BalanceFigures {
    AccountBalances balances;
    bool cash_account = false;
    bool margin_account = false;
    double settled_cash = 0;
    // Absent where the desk cannot tell the sales waiting to settle; the
    // line then shows the spendable figure alone rather than a made-up 0.
    std::optional<double> unsettled_cash;
    double unused_equity = 0;
    std::string broker_key;
};
std::vector<ColouredLine> balance_lines(const BalanceFigures& figures);
std::vector<std::string> holding_lines(const std::vector<HoldingRow>& holdings, bool live_orders);

// The shown index of "Open stocks at a time" for Engine::cash_max_open.
std::int32_t max_open_index(std::int32_t cash_max_open);

}  // namespace kestrune::ui
