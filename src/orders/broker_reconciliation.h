#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk_core/share_records.h"
#include "desk_core/symbol_state.h"
#include "market/market_records.h"
#include "market/order_side.h"

namespace kestrune {

// The rules that bring one desk row into line with the broker during a
// sync: the row's pending order, its resting stops and targets, and the
// positions read. They change the row and say which records must follow a
// fill; the desk applies those (day trades, cash settlement, cooldown,
// journal) and saves the row. Every fill is booked once. The row's shares
// come from its order records (see ShareRecords): an exit books what its
// order executed; only an order that names no executed shares is measured
// by the drop of the position, counted against one total per row and sync.

// How the desk reads the status of an order it waits on.
enum class PendingOrderClass {
    filled,   // "filled"
    dead,     // "rejected", "canceled", "expired" or "error"
    partial,  // "partially_filled" or "partial"
    working,  // anything else
};
PendingOrderClass classify_pending_status(std::string_view status);

// One positions read as it concerns one symbol. `known` false: the read
// failed, so nothing about the position may be concluded from it.
struct PositionRead {
    bool known = false;
    bool present = false;      // the broker lists a position of the symbol
    std::int64_t shares = 0;   // signed: long above 0, short below
    double avg_price = 0;
};

// The symbol's entry of a read (`positions` already indexed by symbol).
PositionRead position_read_for(const std::map<std::string, Position>& positions, bool known,
                               const std::string& symbol);

// A broker position the desk may take in as a row of its own: an equity
// ticker (option and other contract symbols never pass the ticker rule)
// with shares.
bool importable_position(const Position& position);

// Whether the positions read already shows a fill of the entry `side` (a
// buy or a short sale); a failed read shows nothing.
bool fill_shown_in_positions(OrderSide side, const PositionRead& position);

// The exit reason a live exit fill is booked under: the row's
// `last_exit_reason`, else the newest "EXIT working ..." or "EXIT ..." line
// of its reasons, else "strategy exit".
std::string live_exit_reason(const SymbolState& row);

// A fill booked into the row, with what must follow it outside the row.
struct SyncFill {
    std::string order_id;                     // the broker's order the shares came from
    std::optional<OrderSide> day_trade_side;  // recorded as a day-trade leg when known
    OrderSide side = OrderSide::buy;          // for the journal
    std::int32_t quantity = 0;
    double price = 0;
    std::string reason;            // exit reason; empty for an entry
    bool cooldown = false;         // an exit: the re-entry cooldown starts
    double pnl = 0;                // of the exit, for the cooldown
    double settlement = 0;         // sell proceeds for the cash settlement
    double entry_price = 0;        // the cost an exit is measured against (0: the row's average)
};

// What one step did besides changing the row.
struct RowSyncEffects {
    std::vector<SyncFill> fills;
    bool booked = false;       // some fill was booked
    double protect_at = 0;     // above 0: bring the GTC protection up at this tape
};

// The sync's view of one row while it reconciles it.
struct RowSyncContext {
    PositionRead read;        // the positions read as the broker gave it
    PositionRead position;    // the read the order steps go by (see read_past_known_lag)
    std::string broker_name;  // "Alpaca" or "Tradier", as messages name it
    std::int64_t now_ms = 0;  // wall clock
    // The orders of the row the sync could not read.
    UnreadOrders unread;
    // Set by the step of a working add-on whose executions the read does
    // not show yet: the row kept the lot under it and holds that lot and
    // the executions (see follow_lot_past_lag).
    bool lot_kept_past_read = false;
    // The row's shares as its order records leave them: every order step
    // adds what its order executed since it was last read.
    ShareRecords records;
};

// The row's records, and the row keeping them. Records that cannot be the
// row's (damaged, or leaving the other side of its lot) read as not begun:
// they begin again at the row's lot.
ShareRecords share_records_of(const SymbolState& row);
void keep_share_records(SymbolState& row, const ShareRecords& records);

// The ids of every order the row follows: in flight, replaced, resting and
// stale.
std::vector<std::string> followed_order_ids(const SymbolState& row);

// The row's signed shares: long above 0, short below.
std::int64_t held_shares(const SymbolState& row);

// A live order of the row goes out: records not begun yet begin at what the
// row holds, so the order's executions move them.
void begin_row_share_records(SymbolState& row);

// The read the order steps go by: the shares the row may sell as the
// records leave them beside `read` (see sellable_by_read), in place of the
// read's own. An exit measured against a read that lags it would book only
// part of what it sold, and an add-on would count shares the lot already
// holds.
PositionRead read_past_known_lag(const PositionRead& read, const ShareRecords& records, double avg_price);

// The positions read the positions step takes for the row: `shown` weighed
// against the records (context.records, moved as the weighing says), and
// the shares the row may sell as they then leave them.
PositionRead position_past_lag(const SymbolState& row, const PositionRead& shown, RowSyncContext& context);

// The row holds no more than its records leave it to sell, whatever an
// order step made of it: exits and stops are sized by what it holds.
void hold_no_more_than_records(SymbolState& row, const ShareRecords& records);

// A sync without a positions read: the row holds what its records leave it
// to sell. Shares its own orders bought are the row's all the same, and
// no more than the records leave stays to sell (no read says the rest of
// a lot went).
void hold_records_without_read(SymbolState& row, const ShareRecords& records, std::int64_t now_ms);

// The row's resting stop (and target) guard fewer shares than it holds, as
// when reads that lagged an add-on show its shares at last: the stop is
// brought up to the lot by the next upkeep.
bool protection_short_of_lot(const SymbolState& row);

// After an add-on's step kept the lot under it against a read that lagged
// (`context.lot_kept_past_read`), the read the positions step took
// (`past`) decides: a read taken as the broker's word lowers the lot by
// the shares it shows fewer than the row, as an exit's sale would.
void follow_lot_past_lag(SymbolState& row, const RowSyncContext& context, const PositionRead& past);

// The row's pending order as the broker reports it. A dead order that
// executed shares before it died books the executed part first.
RowSyncEffects reconcile_pending_order(SymbolState& row, const BrokerOrder& order, RowSyncContext& context);

// One resting stop or target of the row (`order_id` is the row's id of it).
RowSyncEffects reconcile_resting_order(SymbolState& row, const std::string& order_id, const BrokerOrder& order,
                                       bool is_target, RowSyncContext& context);

// A protective order the row means to be gone (one of its stale ids) that
// ended: what it sold before it ended is booked once, as a resting order's
// fill, and the row lets the id go. One still working stays for its cancel.
RowSyncEffects reconcile_stale_order(SymbolState& row, const std::string& order_id, const BrokerOrder& order,
                                     RowSyncContext& context);

// The positions step of a successful read (`context.position`, as
// position_past_lag took it, and the records it weighed): the position
// into the row. A held row the read takes flat is cleared when the order
// records leave it flat too; while they still hold shares the lot stays,
// with none to sell until a read shows them. Returns the resting ids to
// cancel after the sync (those whose status is missing or still working).
std::vector<std::string> reconcile_position(SymbolState& row, const RowSyncContext& context,
                                            const std::map<std::string, BrokerOrder>& resting_status);

// The stop leg of a one-cancels-other exit seen working at the broker,
// taken into the row when it matches the row's target and stop. True when
// adopted.
bool adopt_oco_stop_leg(SymbolState& row, const BrokerOrder& order);

// Paper sync of one row from the paper book's position; a row that no
// longer holds shares is reset to flat unless its entry is locked. A row
// still waiting on a paper order is left to that order's fill booking.
void reconcile_paper_position(SymbolState& row, std::int64_t paper_shares, double paper_avg);

}  // namespace kestrune
