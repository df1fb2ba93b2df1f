#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "desk_core/symbol_state.h"
#include "market/market_records.h"
#include "orders/manual_order_records.h"
#include "ui/column_widths.h"
#include "ui/monitor_cells.h"

// The holdings table and the manual-order box of the Monitor tab as plain
// records, built from the frame's copies of the Monitor rows, the selected
// row's cached quote and the Engine's manual-order results. UI thread.
namespace kestrune::ui {

// One listed holding.
struct HoldingLine {
    std::string symbol;
    bool selected = false;
    bool manual = false;  // shows "M" with its tooltip
    std::string qty;
    std::string entry;
    std::string last;
    std::string stop;
    std::string target;
    double open_pnl = 0;
    double realized = 0;
    std::string status;
};

struct HoldingsView {
    std::vector<HoldingLine> lines;
    double open_sum = 0;
    double realized_sum = 0;
};

// Every row that holds shares or carries the holding flag, in vector order.
HoldingsView holdings_view(const std::vector<SymbolState>& rows, const std::string& selected);

// The holdings table's headers, in column order.
inline constexpr std::array<const char*, 9> kHoldingsHeaders = {
    "Symbol", "Qty", "Entry", "Last", "Stop", "Target", "Open P&L", "Realized", "Status"};
using HoldingsWidths = std::array<float, kHoldingsHeaders.size()>;
// The content width of each column: its header and every cell of the view
// whole. The last column also takes the room that `available` (the content
// width the columns share) leaves; when there is none the widths add up
// past it and the table scrolls sideways rather than cut a column.
// The measure's spacing goes before the "M" of a manual lot.
HoldingsWidths holdings_column_widths(const HoldingsView& view, const CellMeasure& measure, float available);
// The Status cell: the working order's status, else the resting GTC orders,
// else "runner" after a scale-out, else "open".
std::string holding_status(const SymbolState& row);

// The manual-order box's typed values; reset whenever the selected row's
// symbol differs from the ticket's.
struct ManualTicket {
    std::string symbol;
    std::int32_t buy_qty = 0;
    double buy_limit = 0;
    std::int32_t sell_qty = 0;
    double sell_limit = 0;
    double stop_price = 0;
    int book_choice = 1;  // 0 "Day", 1 "Swing"
    friend bool operator==(const ManualTicket&, const ManualTicket&) = default;
};

// The row's last: the quote's last when above 0, else the row's mark.
double ticket_last(const SymbolState& row, const Quote& quote);
// A long position of at least one share is held.
bool long_lot_held(const SymbolState& row);
// The ticket for the selected row: kept as it stands while it is already the
// row's, else reset from the row and its quote.
ManualTicket ticket_for(const ManualTicket& ticket, const SymbolState& row, const Quote& quote);

// The box's first line: "SYM   bid ..  ask ..  last .." and, in the disabled
// colour, "| flat" or "| held -50  manual lot  stop 95.00".
struct ManualBoxHeader {
    std::string quote_line;
    std::string lot_line;
};
ManualBoxHeader manual_box_header(const SymbolState& row, const Quote& quote);

// Which buttons of the third line the row offers.
struct ManualActions {
    bool cancel_manual = false;  // "Cancel manual order"
    bool hand_to_bot = false;    // "Hand to bot..."
    friend bool operator==(const ManualActions&, const ManualActions&) = default;
};
ManualActions manual_actions(const SymbolState& row);

// The request a button of the box submits for the selected symbol.
ManualOrderRequest manual_request(const std::string& symbol, ManualOrderKind kind, std::int32_t qty, double price,
                                  int book_choice);

// The first four results (oldest kept first), coloured by status.
std::vector<MonitorCell> manual_result_lines(const std::vector<ManualOrderResult>& results);

// The manual order waiting for its confirmation: filled by the box's buttons
// once the desk's checks pass, shown by "Confirm manual order", sent on
// "Send". The error line shows in the box.
struct PendingManualOrder {
    ManualOrderRequest request;
    ManualOrderCheck check;
    bool open = false;
    std::string error_line;
};

// The submit step after the desk's check: a passed check is stored and
// opens the confirmation; a refusal only fills the error line.
void take_manual_check(PendingManualOrder& pending, const ManualOrderRequest& request, const ManualOrderCheck& check);

// The confirmation's lines, as the modal prints them.
struct ManualConfirmView {
    std::string title;  // "LIMIT BUY  AAPL"
    std::vector<std::string> details;  // side, quantity, limit or stop, book
    bool live = false;
    std::string account;  // "Account: LIVE (Tradier) - real money" or "Account: PAPER"
    bool day_order_line = false;  // "Day order. Logged as manual."
    std::string note;
};
ManualConfirmView manual_confirm_view(const PendingManualOrder& pending, bool live, const std::string& broker_key);
// The error line after "Send": the queue's refusal, or "Sent to the desk (#id)".
std::string manual_send_line(const std::string& error, std::int64_t id);

}  // namespace kestrune::ui
