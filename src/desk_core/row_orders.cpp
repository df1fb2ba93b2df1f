/*
 * Turns the steps of an order's life into field changes on one row, without talking to a broker
 * itself. A live order goes from client_id_for and send through submitted and the follow calls to
 * one of the settle calls, which all build on cancel and write their status after it, because
 * cancel empties that field. Resting orders are reached through slot_fields, so the three slots
 * behave alike. Stale orders live in two comma-separated strings that are parsed, changed and
 * joined again, and a cost pair must leave together with its order id.
 */
#include "desk_core/row_orders.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

// References into the row itself, so writing through them changes the row; they must not outlive
// it.
struct SlotFields {
    std::string& id;
    double& price;
    std::int32_t& qty;
};

SlotFields slot_fields(RowOrders& orders, RestingSlot slot) {
    switch (slot) {
        case RestingSlot::stop: return {orders.resting_stop_id, orders.resting_stop_price, orders.resting_stop_qty};
        case RestingSlot::target:
            return {orders.resting_target_id, orders.resting_target_price, orders.resting_target_qty};
        case RestingSlot::oco_stop:
            return {orders.resting_oco_stop_id, orders.resting_oco_stop_price, orders.resting_oco_stop_qty};
    }
    // Reached only by a value outside the three enumerators, which is treated as the plain stop.
    return {orders.resting_stop_id, orders.resting_stop_price, orders.resting_stop_qty};
}

// Empty pieces are dropped: "A,,B" gives A and B, and an empty string gives no ids.
std::vector<std::string> split_ids(const std::string& joined) {
    std::vector<std::string> ids;
    std::string current;
    for (const char c : joined) {
        if (c == ',') {
            if (!current.empty()) ids.push_back(std::move(current));
            // The string may just have been moved from, which leaves its content unspecified, so
            // it is cleared before it is used again.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) ids.push_back(std::move(current));
    return ids;
}

std::string join_ids(const std::vector<std::string>& ids) {
    std::string joined;
    for (const std::string& id : ids) {
        if (!joined.empty()) joined += ',';
        joined += id;
    }
    return joined;
}

}  // namespace

bool RowOrders::has_pending_order() const { return working || !pending_order_id.empty(); }

bool RowOrders::rests_protection() const {
    return !resting_stop_id.empty() || !resting_target_id.empty() || !resting_oco_stop_id.empty();
}

bool RowOrders::outcome_unknown() const { return pending_status == kOutcomeUnknownStatus; }

const std::string& RowOrders::client_id_for(bool same_order, const std::function<std::string()>& make) {
    // An empty id forces a new one even for a resend, so an order does not go out without an id
    // unless `make` returns none.
    if (!same_order || pending_client_id.empty()) pending_client_id = make();
    return pending_client_id;
}

void RowOrders::send(const OrderIntent& intent, std::int32_t held) {
    working = true;
    pending_side = intent.side;
    pending_qty = intent.qty;
    pending_limit_price = intent.limit;
    qty_at_order = held;
    // A status left by an earlier order, such as the unknown outcome, must not be read as this
    // one's.
    pending_status.clear();
}

void RowOrders::send_unknown() { pending_status = kOutcomeUnknownStatus; }

void RowOrders::submitted(const std::string& order_id, const OrderIntent& intent, bool opening, std::string status) {
    working = true;
    pending_order_id = order_id;
    pending_side = intent.side;
    pending_qty = intent.qty;
    pending_limit_price = intent.limit;
    pending_status = std::move(status);
    // Only ever set here: an exit leaves the lock as it found it.
    if (opening) entry_lock = true;
}

// Changing A to B and then B to C before a sync leaves A as the replaced order and C as the
// pending one. When the broker keeps the id, only the limit changes.
void RowOrders::reprice(const std::string& order_id, double limit) {
    // Of a chain of changes before a sync the first replaced order is
    // kept: the sync walks the chain from it, booking each part once.
    if (replaced_order_id.empty() && order_id != pending_order_id) replaced_order_id = pending_order_id;
    pending_order_id = order_id;
    pending_limit_price = limit;
}

const std::string& RowOrders::order_to_read() const {
    return replaced_order_id.empty() ? pending_order_id : replaced_order_id;
}

void RowOrders::mark_manual(bool manual) { pending_manual = manual; }

void RowOrders::keep_client_id(const RowOrders& attempt) { pending_client_id = attempt.pending_client_id; }

void RowOrders::refuse() {
    reopen_keeping_id();
    pending_client_id.clear();
    pending_manual = false;
}

// The broker's order id is not touched, so has_pending_order turns false only if the row held
// none.
void RowOrders::reopen_keeping_id() {
    working = false;
    pending_status.clear();
    pending_side.reset();
    pending_qty = 0;
    pending_limit_price = 0;
}

void RowOrders::follow_status(const std::string& status, double limit) {
    pending_status = status;
    if (limit > 0) pending_limit_price = limit;
}

void RowOrders::follow_working() {
    working = true;
    if (pending_status.empty()) pending_status = "open";
}

void RowOrders::follow_remaining(std::int32_t remaining) {
    if (remaining > 0) pending_qty = remaining;
}

void RowOrders::follow_replacement(const std::string& order_id, std::int32_t remaining, std::int32_t held) {
    working = true;
    pending_order_id = order_id;
    // With the replaced order gone, order_to_read returns the new one from here on.
    replaced_order_id.clear();
    pending_status = "open";
    follow_remaining(remaining);
    qty_at_order = held;
}

void RowOrders::follow_lot_under_entry(std::int32_t lot) { qty_at_order = lot; }

void RowOrders::wait_for_position() {
    working = true;
    pending_status = kWaitingForPositionStatus;
}

bool RowOrders::waiting_for_position() const { return pending_status == kWaitingForPositionStatus; }

void RowOrders::adopt(const std::string& order_id, const OrderIntent& intent, const std::string& status,
                      std::int32_t held, std::int64_t exit_window_ms) {
    working = true;
    pending_order_id = order_id;
    pending_side = intent.side;
    pending_qty = intent.qty;
    pending_limit_price = intent.limit;
    pending_status = status.empty() ? "open" : status;
    qty_at_order = held;
    // A window that already runs keeps its earlier start, so adopting an order cannot extend the
    // wait.
    if (exit_window_ms > 0 && exit_protect_since_ms < 1) exit_protect_since_ms = exit_window_ms;
}

void RowOrders::adopt_filled(const std::string& order_id, const OrderIntent& intent, const std::string& status,
                             std::int32_t held) {
    // The 0 means no exit window is started; one already running is left alone.
    adopt(order_id, intent, status, held, 0);
    pending_client_id.clear();
}

void RowOrders::settle(const std::string& status) {
    cancel();
    // Has to follow cancel, which clears the status. Side and quantity are not cleared by either
    // step.
    pending_status = status;
    close_exit_window();
}

void RowOrders::settle_dead(const std::string& status) {
    cancel();
    pending_side.reset();
    pending_qty = 0;
    pending_status = status;
    entry_lock = false;
}

void RowOrders::settle_cancelled(bool entry) {
    // settle_dead opens the lock whatever the order was, so its state is saved first. A locked row
    // stays locked after a cancelled exit and opens after a cancelled entry.
    const bool locked = entry_lock;
    settle_dead("");
    entry_lock = locked && !entry;
    pending_manual = false;
}

void RowOrders::keep_fill_price(double price) { pending_limit_price = price; }

void RowOrders::drop_manual_when_idle() {
    if (!has_pending_order()) pending_manual = false;
}

// Side, quantity, qty_at_order, the entry lock, the manual mark and the exit window are left for
// the caller to deal with, which is where the settle calls differ.
void RowOrders::cancel() {
    working = false;
    pending_order_id.clear();
    replaced_order_id.clear();
    pending_client_id.clear();
    pending_status.clear();
    pending_limit_price = 0;
}

void RowOrders::drop_in_flight() {
    cancel();
    pending_side.reset();
    pending_qty = 0;
    qty_at_order = 0;
    close_exit_window();
}

void RowOrders::forget_settled() {
    pending_side.reset();
    pending_status.clear();
    pending_qty = 0;
}

// An unknown outcome has no order id to show for it, so the status alone must keep the row
// working.
void RowOrders::reloaded() { working = !pending_order_id.empty() || outcome_unknown(); }

void RowOrders::leave_other_account() {
    drop_in_flight();
    forget_position_orders();
}

// A field added for the order in flight must be copied here too, or a reload loses it. Fields not
// listed, such as the resting slots and share_records, keep this row's own values.
void RowOrders::carry_in_flight(const RowOrders& before) {
    working = before.working;
    pending_order_id = before.pending_order_id;
    replaced_order_id = before.replaced_order_id;
    pending_client_id = before.pending_client_id;
    pending_side = before.pending_side;
    pending_status = before.pending_status;
    pending_qty = before.pending_qty;
    pending_limit_price = before.pending_limit_price;
    pending_manual = before.pending_manual;
    pending_exit_submit_ms = before.pending_exit_submit_ms;
    exit_protect_since_ms = before.exit_protect_since_ms;
    qty_at_order = before.qty_at_order;
    entry_lock = before.entry_lock;
}

// The submit time is set to the window's start, not to now: with a window running since 1000, a
// call at 5000 leaves both at 1000.
void RowOrders::start_exit_window(std::int64_t now_ms) {
    if (exit_protect_since_ms <= 0) exit_protect_since_ms = now_ms;
    pending_exit_submit_ms = exit_protect_since_ms;
}

void RowOrders::resume_exit_window() {
    if (exit_protect_since_ms <= 0) exit_protect_since_ms = pending_exit_submit_ms;
}

// Overwrites a running window, unlike start_exit_window, and leaves the submit time as it was.
void RowOrders::hold_exit_window(std::int64_t now_ms) { exit_protect_since_ms = now_ms; }

void RowOrders::close_exit_window() {
    exit_protect_since_ms = 0;
    pending_exit_submit_ms = 0;
}

void RowOrders::protect(RestingSlot slot, const std::string& order_id, double price, std::int32_t qty) {
    const SlotFields fields = slot_fields(*this, slot);
    fields.id = order_id;
    fields.price = price;
    fields.qty = qty;
}

void RowOrders::refresh_resting(RestingSlot slot, double price, std::int32_t remaining) {
    const SlotFields fields = slot_fields(*this, slot);
    if (price > 0) fields.price = price;
    if (remaining > 0) fields.qty = remaining;
}

// An empty id is what marks a slot as free, so clearing is the same write as protecting.
void RowOrders::forget(RestingSlot slot) { protect(slot, {}, 0, 0); }

std::optional<RestingSlot> RowOrders::resting_slot_of(const std::string& order_id) const {
    // Free slots hold an empty id, so without this check an empty order id would match one of
    // them.
    if (order_id.empty()) return std::nullopt;
    if (order_id == resting_target_id) return RestingSlot::target;
    if (order_id == resting_oco_stop_id) return RestingSlot::oco_stop;
    if (order_id == resting_stop_id) return RestingSlot::stop;
    return std::nullopt;
}

void RowOrders::forget_filled(RestingSlot slot) {
    if (slot == RestingSlot::stop) {
        forget(RestingSlot::stop);
        return;
    }
    // Both legs go whichever of the two filled, since the fill of one ends the other.
    forget(RestingSlot::target);
    forget(RestingSlot::oco_stop);
}

// The order id, side and working flag stay, so an order still in flight is not lost when the
// position closes.
void RowOrders::forget_position_orders() {
    pending_client_id.clear();
    pending_limit_price = 0;
    forget(RestingSlot::stop);
    forget(RestingSlot::target);
    forget(RestingSlot::oco_stop);
}

// Both strings are taken together, because the cost pairs are keyed by the ids in the first.
void RowOrders::take_stale_ids(const RowOrders& worked) {
    stale_protective_ids = worked.stale_protective_ids;
    stale_cost_bases = worked.stale_cost_bases;
}

namespace {

// These marks and the comma are separators inside the stored strings, so an order id containing
// one of them would be split in the wrong place.
constexpr char kFollowedMark = '>';
constexpr char kCostMark = '=';

// The stale cost pairs ("id=average") and their order ids.
std::string cost_pair_id(const std::string& pair) { return pair.substr(0, pair.find(kCostMark)); }

// 0 stands for no usable cost: a missing mark, unreadable text or a figure not above 0.
double cost_pair_value(const std::string& pair) {
    const std::size_t mark = pair.find(kCostMark);
    if (mark == std::string::npos) return 0;
    const std::optional<double> value = read_leading_double(std::string_view(pair).substr(mark + 1));
    return value && *value > 0 ? *value : 0;
}

// The pairs with the one of `order_id` dropped.
std::vector<std::string> cost_pairs_without(const std::string& bases, const std::string& order_id) {
    std::vector<std::string> pairs = split_ids(bases);
    std::erase_if(pairs, [&order_id](const std::string& pair) { return cost_pair_id(pair) == order_id; });
    return pairs;
}

// The order id of a stale entry ("id" or "id>followed replacement").
std::string stale_entry_id(const std::string& entry) { return entry.substr(0, entry.find(kFollowedMark)); }

}  // namespace

// Followed entries are cut to the old order's id: "S1>S2,S3" gives S1 and S3.
std::vector<std::string> RowOrders::stale_ids() const {
    std::vector<std::string> ids = split_ids(stale_protective_ids);
    for (std::string& entry : ids) entry = stale_entry_id(entry);
    return ids;
}

bool RowOrders::is_stale(const std::string& order_id) const {
    const std::vector<std::string> ids = stale_ids();
    return !order_id.empty() && std::find(ids.begin(), ids.end(), order_id) != ids.end();
}

// Only an entry without the followed mark counts: "S1>S2" alone gives false, "S1>S2,S3" gives true
// because of S3.
bool RowOrders::stale_may_sell() const {
    const std::vector<std::string> entries = split_ids(stale_protective_ids);
    return std::any_of(entries.begin(), entries.end(),
                       [](const std::string& entry) { return entry.find(kFollowedMark) == std::string::npos; });
}

void RowOrders::mark_stale(const std::string& order_id, const std::string& followed_replacement) {
    // The first mark stands: marking a listed order again does not add or change its followed
    // replacement.
    if (order_id.empty() || is_stale(order_id)) return;
    std::vector<std::string> entries = split_ids(stale_protective_ids);
    entries.push_back(followed_replacement.empty() ? order_id : order_id + kFollowedMark + followed_replacement);
    stale_protective_ids = join_ids(entries);
}

// Matches on the id before the mark, so dropping S1 also removes an entry written "S1>S2".
void RowOrders::drop_stale(const std::string& order_id) {
    std::vector<std::string> entries = split_ids(stale_protective_ids);
    std::erase_if(entries, [&order_id](const std::string& entry) { return stale_entry_id(entry) == order_id; });
    stale_protective_ids = join_ids(entries);
    stale_cost_bases = join_ids(cost_pairs_without(stale_cost_bases, order_id));
}

// Either drops the old entry or rewrites it in place, which keeps the list in its oldest-first
// order.
void RowOrders::hand_stale_on(const std::string& order_id, const std::string& replacement) {
    std::vector<std::string> entries = split_ids(stale_protective_ids);
    const auto old = std::find_if(entries.begin(), entries.end(),
                                  [&order_id](const std::string& entry) { return stale_entry_id(entry) == order_id; });
    if (old == entries.end()) return;
    // True when mark_stale recorded this very replacement, as in "S1>S2" with S2 handed on.
    const bool followed = *old == order_id + kFollowedMark + replacement;
    // An order the row follows itself must not land on the list of orders to cancel, and one
    // already listed must not appear twice.
    if (replacement.empty() || followed || is_stale(replacement) || resting_slot_of(replacement)) {
        drop_stale(order_id);
        return;
    }
    *old = replacement;
    stale_protective_ids = join_ids(entries);
    // The replacement carries on for the same lot.
    const double cost = stale_cost_of(order_id);
    // The cost had to be read before this, as dropping the pair first would make it 0. With S1
    // replaced by S2, "S1=10.500000" becomes "S2=10.500000".
    std::vector<std::string> pairs = cost_pairs_without(stale_cost_bases, order_id);
    if (cost > 0) pairs.push_back(replacement + kCostMark + format_fixed(cost, 6));
    stale_cost_bases = join_ids(pairs);
}

void RowOrders::keep_stale_cost_basis(double lot_avg) {
    // Written as a negation so that NaN is turned away along with 0 and negative averages.
    if (!(lot_avg > 0)) return;
    std::vector<std::string> pairs = split_ids(stale_cost_bases);
    for (const std::string& id : stale_ids()) {
        // An order that already has a cost guarded an earlier lot, and its late sale must still be
        // measured against that one.
        if (stale_cost_of(id) > 0) continue;
        pairs.push_back(id + kCostMark + format_fixed(lot_avg, 6));
    }
    stale_cost_bases = join_ids(pairs);
}

double RowOrders::stale_cost_of(const std::string& order_id) const {
    for (const std::string& pair : split_ids(stale_cost_bases)) {
        if (cost_pair_id(pair) == order_id) return cost_pair_value(pair);
    }
    return 0;
}

void RowOrders::carry_in_flight_without_lot(const RowOrders& before) {
    carry_in_flight(before);
    // Must come after the carry, which copies the old share count.
    qty_at_order = 0;
}

// Writes all five fields at once, so nothing of an earlier unknown order is mixed with the new
// one; forgetting is the same write with empty values.
void RowOrders::protect_unknown(const std::string& slot, const std::string& client_id, std::int32_t qty, double stop,
                                double target) {
    protective_client_id = client_id;
    protective_slot = slot;
    protective_qty = qty;
    protective_stop = stop;
    protective_target = target;
}

void RowOrders::forget_unknown_protection() { protect_unknown({}, {}, 0, 0, 0); }

}  // namespace kestrune
