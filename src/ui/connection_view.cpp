/*
 * Turns copies of the desk's values into tick states, popup contents, coloured text lines and
 * toggle outcomes, without drawing or calling the Engine. Form fields and broker connection
 * convert into each other, with a combo index and a broker key as two forms of the same choice. A
 * toggled account box becomes a step record: either a mode change to apply directly or a request
 * that opens a confirmation. That request then feeds the tick and popup functions, so boxes and
 * wording follow the pending choice. No state is kept between calls.
 */
#include "ui/connection_view.h"

#include <cstdio>

#include "desk/status_texts.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

constexpr Rgba kMarginWarning{1.0F, 0.45F, 0.25F, 1};
constexpr Rgba kMarginCall{1.0F, 0.28F, 0.28F, 1};
constexpr Rgba kGoLiveColour{1.0F, 0.28F, 0.28F, 1};

// Sized to the text, so a long symbol or broker name is never cut.
template <typename... Args>
std::string formatted(const char* format, Args... args) {
    // The first pass only measures: given a null buffer, snprintf returns the length without the
    // terminator, and a zero or negative result yields an empty string. The arguments pass through
    // C varargs, so strings must come in as c_str() and each type must match its format specifier.
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return {};
    // The extra char is room for the null that snprintf writes; without it the last character of
    // the text would be cut. pop_back then drops that null from the string's size.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.pop_back();
    return text;
}

}  // namespace

std::string broker_key_of_choice(std::int32_t choice) {
    switch (choice) {
        case 1: return "alpaca";
        case 2: return "alpaca_pro";
        default: return "tradier";
    }
}

ConnectionFields fields_from_connection(const BrokerConnection& connection) {
    ConnectionFields fields;
    fields.tradier_token = connection.tradier_token;
    fields.alpaca_key = connection.alpaca_key;
    fields.alpaca_secret = connection.alpaca_secret;
    // This is the reverse of broker_key_of_choice, and the two must change together: a key known
    // to only one of them would not survive the trip into the fields and back.
    fields.broker_choice = connection.broker == "alpaca" ? 1 : connection.broker == "alpaca_pro" ? 2 : 0;
    fields.alpaca_account = connection.alpaca_paper ? 0 : 1;
    return fields;
}

BrokerConnection connection_from_fields(const ConnectionFields& fields) {
    BrokerConnection connection;
    connection.broker = broker_key_of_choice(fields.broker_choice);
    connection.tradier_token = fields.tradier_token;
    connection.alpaca_key = fields.alpaca_key;
    connection.alpaca_secret = fields.alpaca_secret;
    // Only index 0 means paper, so any other index selects the live account.
    connection.alpaca_paper = fields.alpaca_account == 0;
    connection.production = true;
    return connection;
}

AccountTicks account_ticks(const AccountModes& modes, const std::optional<LiveOrdersRequest>& open_request) {
    // A request replaces the Engine's modes only while its buttons are shown. Going live with
    // margin ticks Margin alone, going live with no kind leaves all four boxes clear, and going
    // back to paper ticks Paper alone.
    if (open_request && open_request->buttons_shown) {
        const LiveOrdersRequest& request = *open_request;
        return {.cash = request.going_live && request.kind == AccountKind::cash,
                .margin = request.going_live && request.kind == AccountKind::margin,
                .day_trading = request.going_live && request.kind == AccountKind::day_trading,
                .paper = !request.going_live};
    }
    // Paper is derived from live_orders and not from the kinds, so a kind and Paper are both
    // ticked when a mode is set while live orders are off.
    return {.cash = modes.cash, .margin = modes.margin, .day_trading = modes.day_trading, .paper = !modes.live_orders};
}

LiveOrdersRequest live_orders_request(AccountKind kind) {
    return {.kind = kind, .going_live = true, .buttons_shown = true, .cancel_working_orders = false};
}

LiveOrdersRequest back_to_paper_request() {
    return {.kind = AccountKind::none, .going_live = false, .buttons_shown = true, .cancel_working_orders = false};
}

// Only reports what should follow; the caller has to carry out the step. Both a change from paper
// to live and one from live to paper lead to a confirmation, whichever box starts it.
AccountToggle account_toggle(AccountKind box, bool ticked, bool live_orders) {
    if (box == AccountKind::none) {
        // Unticking Paper asks to go live without an account kind.
        if (!ticked) return {.step = AccountStep::open_confirmation, .kind = AccountKind::none,
                             .request = live_orders_request(AccountKind::none)};
        // Ticking Paper while live asks what becomes of the broker's working orders.
        if (live_orders) return {.step = AccountStep::open_confirmation, .kind = AccountKind::none,
                                 .request = back_to_paper_request()};
        // Paper was ticked while live orders are already off, so no broker orders are in question
        // and the kinds are cleared without asking.
        return {.step = AccountStep::clear_modes, .kind = AccountKind::none, .request = {}};
    }
    // Unticking is tested before live_orders, so removing a kind never opens the popup for going
    // live. Ticking Margin while live gives set_mode_on; the same tick in paper gives
    // open_confirmation with a request for margin.
    if (!ticked) return {.step = AccountStep::set_mode_off, .kind = box, .request = {}};
    if (live_orders) return {.step = AccountStep::set_mode_on, .kind = box, .request = {}};
    return {.step = AccountStep::open_confirmation, .kind = box, .request = live_orders_request(box)};
}

LiveOrdersPopupView live_orders_popup_view(const LiveOrdersRequest& request, bool connected,
                                           const std::string& broker) {
    LiveOrdersPopupView view;
    if (request.going_live) {
        view.heading = "Turn LIVE on";
        view.heading_colour = kGoLiveColour;
        view.paragraph = "Buys, sells, and GTC exits go to your Tradier or Alpaca account. This launch always starts "
                         "in paper; live is only for this session.";
        view.confirm_label = "Enable live orders";
        // The refusal and the disabled button are set together, and only for going live. The way
        // back to paper does not look at `connected`, so it stays open when the broker connection
        // is gone.
        if (!connected) {
            view.refusal = live_needs_connection_text(broker);
            view.confirm_enabled = false;
        }
    } else {
        view.heading = "Back to PAPER";
        view.heading_colour = palette::kAmber;
        view.paragraph = "The local sim takes over. Choose whether working broker orders on Monitor names stay or "
                         "are cancelled.";
        view.confirm_label = "Use paper book";
    }
    return view;
}

std::vector<ColouredLine> connection_outcome_lines(const ConnectionNotes& notes) {
    std::vector<ColouredLine> lines;
    if (!notes.connect_failure.empty()) {
        lines.push_back({notes.connect_failure, palette::kLoss});
    } else if (!notes.status_line.empty()) {
        lines.push_back({notes.status_line, std::nullopt});
    }
    // These notes do not depend on the connect result or on each other, so the list holds zero to
    // three lines. Their order here is the order on screen.
    for (const std::string* note : {&notes.carryover_note, &notes.page_opener_note}) {
        if (!note->empty()) lines.push_back({*note, palette::kNote});
    }
    return lines;
}

PdtPopupView pdt_popup_view(bool requested_on, bool pending) {
    PdtPopupView view;
    view.paragraph = requested_on ? "Pick the account. Day trading turns off." : "Same-day profit takes will not be capped.";
    // With no change pending there is nothing to decide, and the popup is a plain notice with OK.
    // A pending change can be cancelled in both directions, but turning protection on also
    // requires an account kind.
    if (!pending) {
        view.buttons = {PdtButton::ok};
    } else if (requested_on) {
        view.buttons = {PdtButton::standard_cash, PdtButton::margin, PdtButton::cancel};
    } else {
        view.buttons = {PdtButton::turn_off, PdtButton::cancel};
    }
    return view;
}

// Acts as if the kind's own box had been ticked, so both routes follow the same confirmation rule.
// Passing none would be read as ticking Paper.
AccountToggle pdt_account_choice(AccountKind kind, bool live_orders) {
    return account_toggle(kind, true, live_orders);
}

std::vector<ColouredLine> balance_lines(const BalanceFigures& figures) {
    const AccountBalances& balances = figures.balances;
    std::vector<ColouredLine> lines;
    lines.push_back({formatted("Equity $%.2f   Buying power $%.2f   Cash $%.2f", balances.equity,
                               balances.buying_power, balances.cash),
                     std::nullopt});
    if (figures.cash_account) {
        lines.push_back({figures.unsettled_cash
                             ? formatted("Spendable settled $%.2f   Unsettled sales $%.2f", figures.settled_cash,
                                         *figures.unsettled_cash)
                             : formatted("Spendable settled $%.2f", figures.settled_cash),
                         std::nullopt});
        // The broker's own figures get a line only when they are known; otherwise their default
        // values would read as real balances.
        if (balances.cash_available_known) {
            const std::string broker = broker_display_name(figures.broker_key);
            lines.push_back({formatted("%s settled $%.2f   Unsettled funds $%.2f   Uncleared deposits $%.2f",
                                       broker.c_str(), balances.cash_available, balances.unsettled_funds,
                                       balances.pending_cash),
                             std::nullopt});
        }
    }
    if (figures.margin_account) {
        lines.push_back({formatted("Unused equity $%.2f", figures.unused_equity), std::nullopt});
        // The limit of -1 hides debits of up to a dollar: cash of -0.40 adds no line, while -250
        // prints a debit of $250.00 with the sign turned.
        if (balances.cash < -1) {
            lines.push_back(
                {formatted("Margin debit $%.2f - new buys wait until it is paid.", -balances.cash), kMarginWarning});
        }
        // A known call above zero takes the place of the $2,000 notice, so the two never appear
        // together, though the debit line can come before either. Without a call, equity of 1500
        // brings the notice, while exactly 2000, zero or a negative figure does not.
        if (balances.margin_call_known && balances.margin_call > 0) {
            lines.push_back({formatted("Broker margin call $%.2f - new buys wait until it clears.", balances.margin_call),
                             kMarginCall});
        } else if (balances.equity > 0 && balances.equity < 2000) {
            lines.push_back({"Equity is under $2,000. Brokers restrict margin below that.", kMarginWarning});
        }
    }
    return lines;
}

std::vector<std::string> holding_lines(const std::vector<HoldingRow>& holdings, bool live_orders) {
    const std::string book = live_orders ? "Broker holdings:" : "Paper holdings:";
    if (holdings.empty()) return {book + " none"};
    std::vector<std::string> lines{book};
    for (const HoldingRow& row : holdings) {
        // A row without a positive mark shows its average price as the last price, instead of
        // $0.00.
        const double last = row.mark > 0 ? row.mark : row.avg_price;
        lines.push_back(formatted("  %s  %d sh  avg $%.2f  last $%.2f  cost $%.2f", row.symbol.c_str(), row.qty,
                                  row.avg_price, last, row.cost_basis));
    }
    return lines;
}

// Clamps to the three entries of a zero-based list: a limit of 0 gives index 0, 2 gives index 1,
// and 8 gives index 2.
std::int32_t max_open_index(std::int32_t cash_max_open) {
    if (cash_max_open < 1) return 0;
    if (cash_max_open > 3) return 2;
    return cash_max_open - 1;
}

}  // namespace kestrune::ui
