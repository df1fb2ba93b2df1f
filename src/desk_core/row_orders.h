#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "market/order_side.h"

namespace kestrune {

// The row's `pending_status` while a live place failed without a reply: the
// order may stand at the broker, so the row keeps its client id and stays
// working until a lookup by that id settles it.
inline constexpr const char* kOutcomeUnknownStatus = "unknown";
// The row's `pending_status` while the broker reports its order filled and a
// positions read has not shown the fill yet.
inline constexpr const char* kWaitingForPositionStatus = "filled, waiting for position";

// One order as the row follows it: what was asked for, or what the broker
// says it holds.
struct OrderIntent {
    OrderSide side = OrderSide::buy;
    std::int32_t qty = 0;
    double limit = 0;
};

// The three resting protective orders a row may follow.
enum class RestingSlot { stop, target, oco_stop };

// Everything a desk row knows about its orders: the one order in flight
// (entry or exit), the resting GTC stop, target and OCO stop leg, the
// protective orders still to be cancelled and the protective order sent
// without a known outcome. A plain value; the row that holds it is guarded
// by its caller.
//
// Every change of the in-flight order goes through the operations below, so
// that which fields a send, an adoption, a settled fill, a dead order or a
// cancel leaves behind is decided here once. The field names are the state
// store's payload keys.
struct RowOrders {
    bool working = false;  // an order of this row is being sent or works at the broker
    std::string pending_client_id;
    std::string pending_order_id;
    // The order a change of the desk's own replaced with `pending_order_id`
    // (Alpaca books a change as a new order): what it executed before the
    // change is read and booked by the sync, which then lets it go.
    std::string replaced_order_id;
    std::optional<OrderSide> pending_side;  // none while no order works
    std::string pending_status;
    std::int32_t pending_qty = 0;
    double pending_limit_price = 0;
    // Shares the row held when its order went out; for a working entry, the
    // lot it adds to as the broker last showed it (see follow_lot_under_entry).
    std::int32_t qty_at_order = 0;
    // The live sync's record of the shares the broker's order records leave
    // the row, with each order's executed shares as taken and the reads
    // that disagreed (the text form of `ShareRecords`, empty until begun),
    // kept with the live orders so that a restart still holds a lagging read
    // against them.
    std::string share_records;
    bool pending_manual = false;
    bool entry_lock = false;  // an entry went out; no new entry until it is settled or the day ends
    std::int64_t pending_exit_submit_ms = 0;
    std::int64_t exit_protect_since_ms = 0;

    std::string resting_stop_id;
    double resting_stop_price = 0;
    std::int32_t resting_stop_qty = 0;
    std::string resting_target_id;
    double resting_target_price = 0;
    std::int32_t resting_target_qty = 0;
    std::string resting_oco_stop_id;
    double resting_oco_stop_price = 0;
    std::int32_t resting_oco_stop_qty = 0;
    // Protective orders still live at the broker that the desk means to be
    // gone (a replacement whose old stop would not cancel), comma-separated;
    // their cancel is retried until the broker confirms it. Kept through a
    // flat reset: the orders outlive the position. An order the broker
    // replaced on a change the desk saw answered is written "old>new": the
    // new one is the row's own, followed (and its fill booked) in its slot,
    // and the old one stays only for what it sold before the change.
    std::string stale_protective_ids;
    // The cost of the lot each stale order guarded, as "id=average" pairs,
    // comma-separated: kept when that lot was cleared while the order was
    // still followed, for the order may have sold it, and its sale, read
    // afterwards, is measured against that lot, whichever lot the row holds
    // by then. Each goes with its id.
    std::string stale_cost_bases;
    // A protective stop or target sent without a known outcome (its reply
    // was lost, or the broker failed after it may have booked it): it may
    // rest at the broker under this client id. Nothing else is placed for
    // the row until a lookup by the id settles it. Kept through a flat
    // reset, like the stale ids.
    std::string protective_client_id;
    std::string protective_slot;  // "stop" or "target"
    std::int32_t protective_qty = 0;
    double protective_stop = 0;
    double protective_target = 0;

    // An order is being sent or works at the broker.
    bool has_pending_order() const;
    // A stop, a target or an OCO stop leg the row follows rests at the
    // broker.
    bool rests_protection() const;
    // A live send ended without a reply and waits for a lookup by its id.
    bool outcome_unknown() const;

    // --- send: the row's one order in flight ---

    // The client id a live send goes out under: the row's own when
    // `same_order` says it was made for this very order (a resend after a
    // lost reply), else a new one from `make`. A new intent never carries
    // an earlier order's id.
    const std::string& client_id_for(bool same_order, const std::function<std::string()>& make);

    // A live order is about to go out (its client id is already set):
    // the row is working on it before the broker call, so a lost reply
    // still leaves it followed.
    void send(const OrderIntent& intent, std::int32_t held);
    // The broker call ended without a reply: kept under the client id.
    void send_unknown();
    // The broker took the order as `order_id`. An entry locks the row.
    void submitted(const std::string& order_id, const OrderIntent& intent, bool opening, std::string status);
    // The broker changed the order in flight to `limit`; it stands as
    // `order_id` from now on (Alpaca replaces a changed order under a new
    // id), so the row follows the order that can still fill. A replaced
    // order is kept as `replaced_order_id` until the sync reads it.
    void reprice(const std::string& order_id, double limit);
    // The order the sync reads for the order in flight: a replaced one
    // first, for what it executed before the change.
    const std::string& order_to_read() const;
    // Whose order goes out next: the trader's (`manual`) or the bot's. The
    // trader's order is left to the trader while it works: no exit window,
    // no bot cancel.
    void mark_manual(bool manual);
    // A refused live attempt was undone to the row before it: the client id
    // of `attempt` stays, so a resend reuses it and a lost reply cannot
    // become two orders.
    void keep_client_id(const RowOrders& attempt);
    // The broker refused the order (or holds it ended): idle again, and
    // the next send makes a new client id.
    void refuse();
    // The broker confirmed it never got the order: idle again, and the
    // client id stays to resend the same order.
    void reopen_keeping_id();

    // --- follow: what the broker reports of the order in flight ---

    // The broker's status of the order, and its limit when it names one.
    void follow_status(const std::string& status, double limit);
    // The order works at the broker (a status it left empty reads "open").
    void follow_working();
    // Shares still to fill, when the broker names them.
    void follow_remaining(std::int32_t remaining);
    // The broker replaced the order in flight with `order_id` (a change it
    // booked as a new order): the row follows that order, which works for
    // `remaining` shares (not above 0: as many as before) against the
    // `held` shares the row holds with what the old one executed. Its price,
    // client id and exit window carry on.
    void follow_replacement(const std::string& order_id, std::int32_t remaining, std::int32_t held);
    // While the row's entry works, the positions show `lot` shares besides
    // what the entry executed so far: the entry's executed shares add to
    // that lot, which an exit may have made smaller since the entry went out
    // (below 0 once the exit sold shares the entry had added).
    void follow_lot_under_entry(std::int32_t lot);
    // Filled at the broker; the fill waits for a positions read to show it.
    void wait_for_position();
    bool waiting_for_position() const;

    // --- adopt: an order the broker already holds ---

    // Follows the broker's order `order_id` as the row's order in flight,
    // with `held` the shares the row holds now. An empty status reads
    // "open". `exit_window_ms` above 0 (an adopted limit exit) starts the
    // exit protection window then, unless one runs.
    void adopt(const std::string& order_id, const OrderIntent& intent, const std::string& status,
               std::int32_t held, std::int64_t exit_window_ms);
    // Follows a broker order that already filled, for the sync to book; the
    // intent is done, so its client id goes and the next order gets its own.
    void adopt_filled(const std::string& order_id, const OrderIntent& intent, const std::string& status,
                      std::int32_t held);

    // --- settle: the order is over ---

    // Its fill is booked: the order and its client id go, and so does the
    // exit protection window; side and shares stay for the display.
    void settle(const std::string& status);
    // It ended without a fill (dead at the broker, or a cancel took before
    // anything executed): the order goes entirely and the entry lock
    // opens.
    void settle_dead(const std::string& status);
    // A cancel the broker confirmed, its executed shares booked before: the
    // order goes with its manual mark; the entry lock opens only when the
    // cancelled order was the entry (a cancelled exit leaves the lock of the
    // entry before it).
    void settle_cancelled(bool entry);
    // An entry filled at once: its fill price stays as the order's price,
    // the reference of the row's next paper fill.
    void keep_fill_price(double price);
    // The trader's mark goes once no order of the row is in flight.
    void drop_manual_when_idle();

    // --- cancel: a cancel of the order in flight took ---

    // The order, its client id, status and price go; what it executed was
    // booked before (see settle).
    void cancel();
    // A live/paper switch or restart: the order in flight is forgotten
    // with its protection window; the resting orders stay.
    void drop_in_flight();
    // A settled order's side, shares and status, kept for the display,
    // go once the row is idle and flat.
    void forget_settled();
    // The row was read back from a file: `working` is never stored, so the
    // row works exactly when it names a broker order or waits on a lost
    // reply.
    void reloaded();
    // The row was saved under the other trading mode: every order it names
    // stands at that mode's account, so neither its order in flight nor its
    // resting orders are followed here. Stale and unknown protective ids
    // stay, as through a flat reset: the paper route never asks about them.
    void leave_other_account();
    // A reloaded row takes the order in flight (with its client id, the
    // shares it was sent against and its exit window) from the row as it
    // was before the reload; the resting orders are the reload's.
    void carry_in_flight(const RowOrders& before);

    // --- the exit protection window of a discretionary exit ---

    // Started at `now_ms` unless already running.
    void start_exit_window(std::int64_t now_ms);
    // A window not started yet runs from the exit's submit time.
    void resume_exit_window();
    // While the market cannot trade the window starts over at `now_ms`: its
    // waits count from when the exit can work again.
    void hold_exit_window(std::int64_t now_ms);
    void close_exit_window();

    // --- protect: the resting stop, target and OCO stop leg ---

    void protect(RestingSlot slot, const std::string& order_id, double price, std::int32_t qty);
    // The broker's price (stop, or the target's limit) and remaining shares
    // of a resting order that still works; a figure not above 0 leaves the
    // slot's as it is.
    void refresh_resting(RestingSlot slot, double price, std::int32_t remaining);
    void forget(RestingSlot slot);
    // The slot that holds `order_id` (target, OCO stop, stop: in that
    // order); none when it is not one of the row's resting orders.
    std::optional<RestingSlot> resting_slot_of(const std::string& order_id) const;
    // A resting order filled: the OCO's target and stop leg leave together,
    // a plain stop alone.
    void forget_filled(RestingSlot slot);
    // The position closed: every resting slot goes, with the entry's
    // client id and price. Stale and unknown protective ids stay.
    void forget_position_orders();
    // A worked copy of the row retried its stale cancels: its stale ids
    // are the ones still live.
    void take_stale_ids(const RowOrders& worked);
    // The stale ids, oldest first.
    std::vector<std::string> stale_ids() const;
    bool is_stale(const std::string& order_id) const;
    // A stale order may still sell shares: one the desk meant to cancel,
    // not one a change replaced with the order the row follows.
    bool stale_may_sell() const;
    // A protective order the desk means to be gone stays live at the
    // broker: followed until a cancel or the sync says how it ended.
    // `followed_replacement`: the order that replaced it on a change, which
    // the row follows itself.
    void mark_stale(const std::string& order_id, const std::string& followed_replacement = {});
    // A stale order is gone, its sale (if any) booked.
    void drop_stale(const std::string& order_id);
    // The broker booked a change of the stale order `order_id` as the new
    // order `replacement`, which is as unwanted as the order it replaced: it
    // takes its place on the list (once), to be cancelled or its sale
    // booked in turn. A replacement the row follows, or followed when it
    // marked the order, is its own: the stale order just goes.
    void hand_stale_on(const std::string& order_id, const std::string& replacement);
    // The lot went flat at `lot_avg`: the stale orders followed now that
    // guarded no earlier lot have their late sales booked against it.
    void keep_stale_cost_basis(double lot_avg);
    // The cost of the cleared lot the stale order `order_id` guarded; 0
    // when none was kept (the order guards the lot the row holds).
    double stale_cost_of(const std::string& order_id) const;
    // The lot went while an order of the row works: the order stays
    // followed (see carry_in_flight), as one sent against no shares.
    void carry_in_flight_without_lot(const RowOrders& before);
    // A protective order sent without a known outcome.
    void protect_unknown(const std::string& slot, const std::string& client_id, std::int32_t qty, double stop,
                         double target);
    void forget_unknown_protection();
};

}  // namespace kestrune
