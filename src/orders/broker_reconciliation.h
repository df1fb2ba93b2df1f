#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk_core/symbol_state.h"
#include "market/market_records.h"
#include "market/order_side.h"

namespace kestrune {

// The rules that bring one desk row into line with the broker during a
// sync: the row's pending order, its resting stops and targets, and the
// positions read. They change the row and say which records must follow a
// fill; the desk applies those (day trades, cash settlement, cooldown,
// journal) and saves the row. Every fill is booked once: the shares an exit
// books come from the drop of the position, capped by what the order itself
// executed, and counted against one total per row and sync.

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

// Shares of an exit still to book: the position's drop from `held_before`
// less what the row booked already in this sync, and no more than the
// order itself executed (`executed` 0 or below: no cap). Never below 0.
std::int32_t exit_shares_to_book(std::int32_t held_before, std::int64_t broker_shares, std::int64_t executed,
                                 std::int32_t booked_in_sync);

// Whether the positions read already shows a fill of `side`; a failed read
// shows nothing.
bool fill_shown_in_positions(OrderSide side, const PositionRead& position, std::int32_t qty_at_order);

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
    PositionRead position;
    std::string broker_name;  // "Alpaca" or "Tradier", as messages name it
    std::int64_t now_ms = 0;  // wall clock
    // Shares booked from this row's exits in this sync: the pending exit
    // and every resting stop and target count against the one total.
    std::int32_t booked_in_sync = 0;
    // The row's signed shares before this sync's order steps, and whether
    // the sync read the status of every order the row follows.
    std::int64_t held_at_start = 0;
    bool orders_read = true;
    // Set by the step of a working add-on whose executions the read does
    // not show yet: the row kept the lot under it and holds that lot and
    // the executions (see follow_lot_past_lag).
    bool lot_kept_past_read = false;
    // Shares the exits of the row (its order in flight, a stop or a
    // target) executed that are booked only when they end: a read that
    // shows them is ahead of the bookings, not behind them.
    std::int64_t unbooked_exit_shares = 0;
    // Signed shares the order steps moved the row by to take a positions
    // read, beyond what the order records executed.
    std::int64_t moved_by_read = 0;
};

// What the order records executed into a row that the positions reads have
// not shown yet. A broker's positions can trail its order records by a read
// or more: while a read still shows the row's shares before those
// executions, or part of the way, the row keeps what they left.
struct UnshownFills {
    std::int64_t before = 0;  // signed shares before the executions
    std::int64_t after = 0;   // signed shares the executions left
    std::int32_t lagging_reads = 0;
    // Signed shares reads moved the row by while some order of it went
    // unread, or an exit of it had executed shares not booked yet: an
    // execution booked later that they already showed is no lag.
    std::int64_t shown_ahead = 0;

    bool lagging() const { return before != after; }
    bool empty() const { return !lagging() && shown_ahead == 0; }
};

// The record as the row keeps it for a restart, and back.
void keep_unshown_fills(SymbolState& row, const UnshownFills& unshown);
UnshownFills kept_unshown_fills(const SymbolState& row);

// The row's signed shares: long above 0, short below.
std::int64_t held_shares(const SymbolState& row);

// Reads that still lag the order records after this many are the broker's
// word: the disagreement is logged and the row takes the broker's position.
inline constexpr std::int32_t kMostLaggingReads = 3;

// The read the order steps go by: while it still lags the executions
// earlier syncs (or cancels) booked into the row, and no more than
// kMostLaggingReads reads have lagged, the shares those executions left.
// An exit then measured against the stale read would book only part of
// what it sold, and an add-on would count shares the lot already holds.
PositionRead read_past_known_lag(const PositionRead& read, const UnshownFills& unshown, double avg_price);

// The positions read the positions step takes for the row: the broker's
// `shown`, or, while it lags the executions the order records booked into
// the row (this sync's included), the shares those executions left. Keeps
// the row's record of executions not shown yet.
PositionRead position_past_lag(const SymbolState& row, const PositionRead& shown, const RowSyncContext& context,
                               UnshownFills& unshown);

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

// The positions step of a successful read: the position into the row, or a
// held row missing from the read counted towards its clearing. A held row is
// cleared only on the second read in a row without it, or at once when the
// exits booked in this sync (`booked_in_sync`) cover its shares.
// `flat_reads` is the symbol's count (0: not counted). Returns the resting
// ids to cancel after the sync (those whose status is missing or still
// working).
std::vector<std::string> reconcile_position(SymbolState& row, const RowSyncContext& context,
                                            std::int32_t& flat_reads,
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
