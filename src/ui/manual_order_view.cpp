/*
 * Turns Monitor rows, quotes and order results into the text and flags that the holdings table,
 * the manual-order box and its confirmation show. Nothing is drawn or sent here: the functions
 * work on their arguments and keep no state between calls. An order passes through in steps:
 * ticket_for() supplies the starting values, manual_request() packs what was typed,
 * take_manual_check() stores it if the check passed, and manual_confirm_view() words it for the
 * last question. In prices, 0 stands for "none" and shows as a dash or is left out.
 */
#include "ui/manual_order_view.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "foundation/text/text_format.h"
#include "ui/tape_view.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

constexpr std::size_t kShownResults = 4;
constexpr Rgba kRejectedColour{1.0F, 0.45F, 0.4F, 1};
constexpr Rgba kFilledColour{0.45F, 0.82F, 0.55F, 1};
constexpr Rgba kOtherResultColour{0.75F, 0.75F, 0.75F, 1};

// Text past 255 characters is cut, so text of unknown length is better appended to the result. The
// arguments go straight to snprintf: they must match the format, and a std::string must be passed
// through c_str().
template <typename... Args>
std::string manual_format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string price_or_dash(double value) { return value > 0 ? manual_format("%.2f", value) : std::string("-"); }

// The numbers are those manual_request() casts from ManualOrderKind, so both must change together.
const char* manual_kind_title(std::int32_t kind) {
    switch (kind) {
        case 0:
            return "LIMIT BUY";
        case 1:
            return "LIMIT SELL";
        case 2:
            return "STOP LOSS";
        case 3:
            return "CANCEL MANUAL ORDER";
        case 4:
            return "HAND LOT TO BOT";
        default:
            return "MANUAL ORDER";
    }
}

}  // namespace

// The order of the tests is the rule: a working order hides any resting ones, and "runner" or
// "open" appears only when neither a stop nor a target rests.
std::string holding_status(const SymbolState& row) {
    if (row.working) return row.pending_status;
    const bool stop = !row.resting_stop_id.empty();
    const bool target = !row.resting_target_id.empty();
    if (stop && target) return "GTC tgt+stop";
    if (target) return "GTC target";
    if (stop) return "GTC stop";
    return row.scaled_out ? "runner" : "open";
}

HoldingsView holdings_view(const std::vector<SymbolState>& rows, const std::string& selected) {
    HoldingsView view;
    for (const SymbolState& row : rows) {
        // A row with no shares stays listed while its holding flag is set; without the flag, a
        // quantity of 0 or less drops it.
        if (row.qty <= 0 && !row.holding) continue;
        HoldingLine line;
        line.symbol = row.symbol;
        line.selected = row.symbol == selected;
        line.manual = row.manual_entry;
        line.qty = quantity_text(row);
        line.entry = price_or_dash(row.avg_price);
        line.last = price_or_dash(row.last_price);
        line.stop = price_or_dash(row.stop_price);
        line.target = price_or_dash(row.target_price);
        line.open_pnl = row.unrealized_pnl;
        line.realized = row.realized_pnl;
        line.status = holding_status(row);
        // Only listed rows count, so the totals always match the lines shown.
        view.open_sum += row.unrealized_pnl;
        view.realized_sum += row.realized_pnl;
        view.lines.push_back(std::move(line));
    }
    return view;
}

HoldingsWidths holdings_column_widths(const HoldingsView& view, const CellMeasure& measure, float available) {
    HoldingsWidths widths{};
    for (std::size_t column = 0; column < widths.size(); ++column) {
        widths[column] = measure.text_width(kHoldingsHeaders[column]);
    }
    for (const HoldingLine& line : view.lines) {
        hold_width(widths, 0, symbol_cell_width(measure, line.symbol, line.manual ? "M" : ""));
        // Holds columns 1 to 8 in header order, hence the column - 1 below; column 0 is measured
        // apart because of its "M" mark. A new header needs its cell here at the same place.
        const std::array<std::string, kHoldingsHeaders.size() - 1> cells = {
            line.qty,  line.entry, line.last, line.stop, line.target, signed_value_label(line.open_pnl),
            signed_value_label(line.realized), line.status};
        for (std::size_t column = 1; column < widths.size(); ++column) {
            hold_width(widths, column, measure.text_width(cells[column - 1]));
        }
    }
    // The Status column takes the room left.
    HoldingsWidths shares{};
    shares.back() = 1;
    share_room(widths, shares, available);
    return widths;
}

double ticket_last(const SymbolState& row, const Quote& quote) { return quote.last > 0 ? quote.last : row.last_price; }

// Side 2 is the one manual_box_header() prints with a minus sign.
bool long_lot_held(const SymbolState& row) { return row.qty >= 1 && row.side != 2; }

ManualTicket ticket_for(const ManualTicket& ticket, const SymbolState& row, const Quote& quote) {
    // For the same symbol the typed values survive, even when the quote has moved since.
    if (ticket.symbol == row.symbol) return ticket;
    const double last = ticket_last(row, quote);
    ManualTicket fresh;
    fresh.symbol = row.symbol;
    fresh.buy_qty = 0;
    // A buy starts at the ask and a sell at the bid, each falling back to the last price. With no
    // ask and a last of 101.20, the buy limit starts from 101.20.
    fresh.buy_limit = round_to_tick(quote.ask > 0 ? quote.ask : last);
    // Only a long lot prefills the quantity; a short or flat row starts at 0.
    fresh.sell_qty = long_lot_held(row) ? row.qty : 0;
    fresh.sell_limit = round_to_tick(quote.bid > 0 ? quote.bid : last);
    // A manual stop wins over the row's own: 95 and 93 give 95.
    fresh.stop_price = row.manual_stop > 0 ? row.manual_stop : row.stop_price;
    fresh.book_choice = row.day_entry ? 0 : 1;
    return fresh;
}

ManualBoxHeader manual_box_header(const SymbolState& row, const Quote& quote) {
    ManualBoxHeader header;
    header.quote_line = manual_format("%s   bid %.2f  ask %.2f  last %.2f", row.symbol.c_str(), quote.bid, quote.ask,
                                      ticket_last(row, quote));
    if (row.qty < 1) {
        header.lot_line = "| flat";
    } else {
        // The minus comes from the side, not from qty: a quantity below 1 was already shown as
        // flat above.
        header.lot_line = manual_format("| held %s%d  %s lot  stop %.2f", row.side == 2 ? "-" : "", row.qty,
                                        row.manual_entry ? "manual" : "bot", row.stop_price);
    }
    return header;
}

// The two are never offered together, since one needs a working order and the other needs none.
ManualActions manual_actions(const SymbolState& row) {
    ManualActions actions;
    actions.cancel_manual = row.pending_manual && row.working;
    actions.hand_to_bot = row.manual_entry && row.qty > 0 && !row.working;
    return actions;
}

ManualOrderRequest manual_request(const std::string& symbol, ManualOrderKind kind, std::int32_t qty, double price,
                                  int book_choice) {
    ManualOrderRequest request;
    request.symbol = symbol;
    request.kind = static_cast<std::int32_t>(kind);
    request.qty = qty;
    request.price = price;
    // Any choice other than 1 becomes "day".
    request.book = book_choice == 1 ? "swing" : "day";
    return request;
}

std::vector<MonitorCell> manual_result_lines(const std::vector<ManualOrderResult>& results) {
    std::vector<MonitorCell> lines;
    for (std::size_t i = 0; i < results.size() && i < kShownResults; ++i) {
        const ManualOrderResult& result = results[i];
        std::string text = manual_format("#%lld %s %s %s: ", static_cast<long long>(result.id), result.symbol.c_str(),
                                         result.kind.c_str(), result.status.c_str());
        // Appended outside manual_format() so that its length limit cannot cut the message.
        text += result.message;
        const Rgba colour = result.status == "rejected" ? kRejectedColour
                            : result.status == "filled" ? kFilledColour
                                                        : kOtherResultColour;
        lines.push_back(coloured_cell(std::move(text), colour));
    }
    return lines;
}

void take_manual_check(PendingManualOrder& pending, const ManualOrderRequest& request, const ManualOrderCheck& check) {
    // A refusal leaves the stored request, check and open flag as they were; only the error line
    // changes.
    if (!check.ok) {
        pending.error_line = check.message;
        return;
    }
    pending.request = request;
    pending.check = check;
    pending.open = true;
    pending.error_line.clear();
}

ManualConfirmView manual_confirm_view(const PendingManualOrder& pending, bool live, const std::string& broker_key) {
    const ManualOrderRequest& request = pending.request;
    const ManualOrderCheck& check = pending.check;
    ManualConfirmView view;
    view.title = manual_kind_title(request.kind);
    view.title += "  ";
    view.title += request.symbol;
    // Side, quantity and price are taken from the check, while the title and the kind come from
    // the request. An empty or zero value gets no line.
    if (!check.side.empty()) view.details.push_back("Side: " + check.side);
    if (check.qty > 0) view.details.push_back(manual_format("Quantity: %d", check.qty));
    if (check.price > 0) {
        // Prices below 1 show four decimals: 0.8765 prints "0.8765", while 12.5 prints "12.50".
        view.details.push_back(manual_format("%s: %.*f", request.kind == 2 ? "Stop" : "Limit", check.price < 1 ? 4 : 2,
                                             check.price));
    }
    if (request.kind == 0) view.details.push_back(request.book == "day" ? "Book: Day" : "Book: Swing");
    view.live = live;
    if (live) {
        view.account = "Account: LIVE (";
        view.account += broker_display_name(broker_key);
        view.account += ") - real money";
    } else {
        view.account = "Account: PAPER";
    }
    // Only the limit buy and limit sell carry the day-order line.
    view.day_order_line = request.kind == 0 || request.kind == 1;
    view.note = check.note;
    return view;
}

std::string manual_send_line(const std::string& error, std::int64_t id) {
    if (!error.empty()) return error;
    std::string line = "Sent to the desk (#";
    line += std::to_string(id);
    line += ')';
    return line;
}

}  // namespace kestrune::ui
