#include "orders/broker_reconciliation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "desk_core/cents.h"
#include "desk_core/exit_classes.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/text/number_text.h"
#include "orders/gtc_protection.h"

namespace kestrune {
namespace {

constexpr double kOcoStopTolerance = 0.05 + 1e-9;

// A broker quantity as whole shares: rounded, saturated, 0 for NaN.
std::int32_t whole_shares(double quantity) {
    if (!std::isfinite(quantity)) return 0;
    constexpr double most = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::llround(std::clamp(quantity, -most, most)));
}

std::int32_t whole_shares(std::int64_t quantity) {
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(quantity, -most, most));
}

std::int64_t magnitude(std::int64_t shares) { return shares < 0 ? -shares : shares; }

bool is_exit_order_side(OrderSide side) { return side == OrderSide::sell || side == OrderSide::buy_to_cover; }

// The broker's fill price of the order, when it names one, becomes the row's.
void take_fill_price(SymbolState& row, const BrokerOrder& order) {
    if (order.avg_fill_price > 0) {
        row.last_fill_price = order.avg_fill_price;
    } else if (order.last_fill_price > 0) {
        row.last_fill_price = order.last_fill_price;
    }
}

// Notes what the order `order_id` executed: the records move, and the read
// the steps go by is weighed against them as they now stand, for the read
// may already show what this very read of the order reports.
void note_order(const SymbolState& row, RowSyncContext& context, const std::string& order_id, OrderSide side,
                std::int64_t executed) {
    note_executions(context.records, order_id, side, executed);
    if (context.read.known) context.position = read_past_known_lag(context.read, context.records, row.avg_price);
}

// An entry that adds to a held lot: the row counts the shares it executed
// at once, so an exit of the lot filled in the same stretch is measured
// against the whole lot. Otherwise the added shares hide that exit's drop
// in the position and its fill is never booked. The lot it adds to is the
// one the broker last showed beside the entry's executed shares (see
// follow_lot_under_entry): shares a positions read already put into the
// row are counted once.
void count_added_shares(SymbolState& row, std::optional<OrderSide> side, std::int32_t executed, double fill_price) {
    if (!side || !is_opening_side(*side) || row.qty < 1 || executed < 1) return;
    const bool adds = (*side == OrderSide::buy) == (row.side != 2);
    if (!adds) return;
    const std::int32_t lot = std::max(row.qty, row.qty_at_order + executed);
    if (lot <= row.qty) return;
    const double price = fill_price > 0 ? fill_price : row.avg_price;
    const double avg = (row.avg_price * row.qty + price * (lot - row.qty)) / lot;
    row.set_position(row.side == 2 ? -std::int64_t{lot} : std::int64_t{lot}, avg);
}

// A change of the pending order the broker booked as a new order, whether
// or not its reply came: the row follows the replacement in the same slot,
// for the shares the old order left, sent against `held` shares.
void follow_replaced_pending(SymbolState& row, const BrokerOrder& order, std::int32_t held) {
    log_info(row.symbol, "Order " + order.id + " was replaced \u2014 following " + order.replaced_by);
    const std::int32_t rest = whole_shares(order.quantity) - std::max(whole_shares(order.exec_quantity), 0);
    row.follow_replacement(order.replaced_by, rest, held);
}

// Books a filled (or dead, partly executed) pending order whose fill the
// positions already show, or leaves the row waiting until they do.
// `waited`: the row already waited one sync for the positions to show this
// fill.
void book_pending_fill(SymbolState& row, const BrokerOrder& order, std::optional<OrderSide> side, double fill_price,
                       std::int32_t filled_qty, bool waited, RowSyncContext& context, RowSyncEffects& effects) {
    const std::string order_id = order.id.empty() ? row.pending_order_id : order.id;
    std::string line = "BROKER FILL ";
    line += order.side ? order_side_text(*order.side) : std::string_view("?");
    line += " ";
    line += std::to_string(filled_qty);
    line += " @ ";
    line += format_fixed(fill_price, 2);
    line += " \u2014 using ";
    line += context.broker_name;
    line += " fill, not our limit";
    log_info(row.symbol, line);

    // An exit is booked from the shares its record executed, as the share
    // records took them: no read need show them first. A lagging read shows
    // the lot before the sale, a read showing more than the row kept to sell
    // (shares the reads have only now caught up with) never drops below it,
    // and a trade outside the desk hides any drop.
    // A record whose count is no number names nothing to book.
    const bool exit = side && is_exit_order_side(*side);
    const bool shown = exit ? filled_qty > 0
                            : (side ? fill_shown_in_positions(*side, context.position) : context.position.known);
    const bool opening = side && is_opening_side(*side);
    // An entry whose shares a stop or another exit took before a positions
    // read showed them never shows: a good read in a later sync that still
    // does not show it books the order's own executed shares, which the
    // share records hold already. The first read is not enough, for it may
    // lag the order's record.
    const bool never_shows = !shown && opening && waited && context.position.known;
    if (!shown && !never_shows) {
        if (opening && row.qty <= 0 && filled_qty > 0 && fill_price > 0) {
            row.set_position(*side == OrderSide::buy ? filled_qty : -std::int64_t{filled_qty}, fill_price);
            row.holding = true;
            if (row.entry_ts_ms <= 0) row.entry_ts_ms = context.now_ms;
        }
        row.wait_for_position();
        return;
    }
    if (never_shows) {
        log_info(row.symbol, "Positions still do not show the entry's " + std::to_string(filled_qty) +
                                 " shares \u2014 booking them from the order; an exit took them since");
    }

    if (shown) count_added_shares(row, side, filled_qty, fill_price);
    const std::int32_t exited = exit ? filled_qty : 0;
    if (exited > 0 && row.avg_price > 0 && fill_price > 0) {
        if (side == OrderSide::buy_to_cover || row.side == 2) {
            row.realized_pnl += (row.avg_price - fill_price) * exited;
        } else if (side == OrderSide::sell) {
            row.realized_pnl += (fill_price - row.avg_price) * exited;
        }
    }
    if (order.replaced_by.empty()) {
        row.settle(order.status);
        row.planned_buy_limit = 0;
        row.planned_buy_qty = 0;
    } else {
        // A change the broker booked as a new order carries on with the
        // shares still to trade, against the lot as this part left it.
        const std::int32_t held = opening ? row.qty_at_order + filled_qty : std::max(row.qty_at_order - filled_qty, 0);
        follow_replaced_pending(row, order, held);
    }
    effects.booked = true;

    SyncFill fill;
    fill.order_id = order_id;
    fill.day_trade_side = side;
    fill.side = side.value_or(OrderSide::buy);
    fill.quantity = filled_qty;
    fill.price = fill_price;
    if (side == OrderSide::sell && fill_price > 0 && filled_qty > 0) fill.settlement = filled_qty * fill_price;
    if (side && is_exit_order_side(*side)) {
        fill.reason = live_exit_reason(row);
        if (row.avg_price > 0 && exited >= 1) {
            fill.cooldown = true;
            fill.pnl = position_pnl(row.side, row.avg_price, fill_price, exited);
            row.session_round_trips += 1;
        }
    }
    effects.fills.push_back(std::move(fill));
}

// While an entry that adds to the held lot works, the lot it adds to is
// what the positions show less what the entry executed so far: an exit
// that sold shares of the lot since the entry went out (booked or not, and
// whether the row had counted the entry's shares or not) lowers it. A read
// that shows fewer than the lot and those executions, yet no fewer than
// the row holds, lags the executions: the lot stays and the row counts
// them at once, for the positions step to hold against the lagging reads
// as it holds every execution they do not show yet.
void follow_lot_under_entry(SymbolState& row, std::optional<OrderSide> side, std::int32_t executed,
                            double fill_price, RowSyncContext& context) {
    const PositionRead& position = context.position;
    if (!side || !is_opening_side(*side) || !position.known || !position.present) return;
    if ((*side == OrderSide::buy) != (position.shares > 0) || position.shares == 0) return;
    const std::int64_t shown = magnitude(position.shares);
    const std::int32_t bought = std::max(executed, 0);
    const bool adds = row.qty > 0 && (*side == OrderSide::buy) == (row.side != 2);
    if (adds && bought > 0 && shown < std::int64_t{row.qty_at_order} + bought && shown >= row.qty) {
        context.lot_kept_past_read = true;
        count_added_shares(row, side, bought, fill_price);
        return;
    }
    row.follow_lot_under_entry(whole_shares(shown) - bought);
}

void settle_dead_pending(SymbolState& row, const BrokerOrder& order) {
    const std::string id = order.id.empty() ? row.pending_order_id : order.id;
    log_error(row.symbol, "Order " + id + " " + order.status + " \u2014 not booking a guessed fill");
    row.settle_dead(order.status);
}

// `lot_before`: the shares of the held lot the entry adds to, as the row
// followed them before this step (0 for an entry from flat).
void follow_partial_fill(SymbolState& row, const BrokerOrder& order, std::optional<OrderSide> side,
                         RowSyncContext& context, RowSyncEffects& effects) {
    row.follow_remaining(whole_shares(order.remaining_quantity));
    if (side && is_opening_side(*side)) {
        // The row holds what the account shows, never the order's executed
        // shares: a stop may have sold them since, and a row holding them
        // again would keep them while the order works. Without a positions
        // read the row waits.
        const PositionRead& position = context.position;
        if (!context.lot_kept_past_read && position.known && position.present && position.shares != 0) {
            row.set_position(position.shares, position.avg_price);
            if (row.entry_ts_ms <= 0) row.entry_ts_ms = context.now_ms;
        }
        if (row.qty > 0) {
            row.take_resting_stop_level();
            if (row.stop_price <= 0 && row.entry_stop_dist > 0 && row.avg_price > 0) {
                row.stop_price = row.side == 2 ? row.avg_price + row.entry_stop_dist
                                               : row.avg_price - row.entry_stop_dist;
            }
            if (row.stop_price > 0) {
                effects.protect_at = row.last_fill_price > 0 ? row.last_fill_price
                                     : row.last_price > 0    ? row.last_price
                                                             : row.avg_price;
            }
        }
    }
    log_info(row.symbol, "Partial fill - the working order stays, and the filled shares get a stop");
}

// Books `shares` of a resting (or stale) stop or target fill at the row's
// last fill price.
void book_resting_fill(SymbolState& row, const BrokerOrder& order, bool is_target, std::int32_t shares,
                       RowSyncEffects& effects) {
    const double price = row.last_fill_price;
    const OrderSide side = order.side.value_or(row.side == 2 ? OrderSide::buy_to_cover : OrderSide::sell);
    // A stale order that guarded a lot cleared since sold out of that lot:
    // its late sale is measured against the cost the row kept for it, not
    // against a newer lot (or a flat row's none), and, being an exit, a buy
    // of it covered a short.
    // A lot the reads do not show yet is still the row's (it holds none to
    // sell, but keeps its cost).
    const double kept_cost = row.stale_cost_of(order.id);
    const bool other_lot = kept_cost > 0 || (row.qty < 1 && !row.holding) || row.avg_price <= 0;
    const double cost = other_lot ? kept_cost : row.avg_price;
    const bool covers = other_lot ? is_buy_side(side) : row.side == 2 || side == OrderSide::buy_to_cover;
    double pnl = 0;
    if (cost > 0 && price > 0) {
        pnl = covers ? (cost - price) * shares : (price - cost) * shares;
        row.realized_pnl += pnl;
    }
    log_info(row.symbol, std::string(is_target ? "GTC TARGET FILL @ " : "GTC STOP FILL @ ") + format_fixed(price, 6));
    effects.booked = true;

    SyncFill fill;
    fill.order_id = order.id;
    fill.day_trade_side = side;
    fill.side = side;
    fill.quantity = shares;
    fill.price = price;
    fill.entry_price = cost;
    if (price > 0) {
        if (side == OrderSide::sell) fill.settlement = shares * price;
        fill.reason = row.gtc_fill_reason(is_target);
        if (is_exit_order_side(side)) {
            fill.cooldown = true;
            fill.pnl = pnl;
            row.session_round_trips += 1;
        }
        if (is_target) row.scaled_out = true;
    } else {
        // No price to book the trade at: only the day-trade leg follows.
        fill.quantity = 0;
    }
    effects.fills.push_back(std::move(fill));
}

// The shares an order executed as the share records take them: its
// executed count, and a filled order that names none executed its quantity.
// The drop in the position never tells them: a buy of the row or of the
// trader filled in the same stretch hides it, and a restart starts the row
// from no shares at all. A count that is no number names nothing.
std::int32_t executed_shares(const BrokerOrder& order) {
    if (!std::isfinite(order.exec_quantity)) return 0;
    const std::int32_t executed = whole_shares(order.exec_quantity);
    if (executed > 0 || classify_pending_status(order.status) != PendingOrderClass::filled) return executed;
    return whole_shares(order.quantity);
}

// A change the broker booked as a new order, whether or not its reply came:
// what the replaced order sold is booked once, as the slot lets it go, and
// the slot follows the order that carries on with the rest of its shares.
void follow_replacement(SymbolState& row, RestingSlot slot, const BrokerOrder& order, bool is_target,
                        RowSyncEffects& effects) {
    const std::int32_t executed = executed_shares(order);
    if (executed > 0) book_resting_fill(row, order, is_target, executed, effects);
    const double price = slot == RestingSlot::target     ? row.resting_target_price
                         : slot == RestingSlot::oco_stop ? row.resting_oco_stop_price
                                                         : row.resting_stop_price;
    log_info(row.symbol, "GTC " + order.id + " was replaced \u2014 following " + order.replaced_by);
    row.protect(slot, order.replaced_by, price, std::max(whole_shares(order.quantity) - executed, 0));
}

// `read` with the shares the order records left in place of its own.
PositionRead records_read(const PositionRead& read, std::int64_t left, double avg_price) {
    PositionRead past = read;
    past.present = left != 0;
    past.shares = left;
    past.avg_price = avg_price > 0 ? avg_price : read.avg_price;
    return past;
}

}  // namespace

PendingOrderClass classify_pending_status(std::string_view status) {
    if (status == "filled") return PendingOrderClass::filled;
    if (status == "rejected" || status == "canceled" || status == "expired" || status == "error") {
        return PendingOrderClass::dead;
    }
    if (status == "partially_filled" || status == "partial") return PendingOrderClass::partial;
    return PendingOrderClass::working;
}

PositionRead position_read_for(const std::map<std::string, Position>& positions, bool known,
                               const std::string& symbol) {
    PositionRead read;
    read.known = known;
    if (!known) return read;
    const auto found = positions.find(symbol);
    if (found == positions.end()) return read;
    read.present = true;
    read.shares = found->second.quantity;
    read.avg_price = found->second.avg_price;
    return read;
}

bool importable_position(const Position& position) {
    return position.quantity != 0 && !normalize_ticker(position.symbol).empty();
}

bool fill_shown_in_positions(OrderSide side, const PositionRead& position) {
    if (!position.known || !position.present) return false;
    return side == OrderSide::sell_short ? position.shares < 0 : position.shares > 0;
}

std::string live_exit_reason(const SymbolState& row) {
    if (!row.last_exit_reason.empty()) return row.last_exit_reason;
    constexpr std::string_view working = "EXIT working ";
    constexpr std::string_view plain = "EXIT ";
    for (const std::string& reason : row.reasons) {
        if (reason.starts_with(working)) return reason.substr(working.size());
        if (reason.starts_with(plain)) return reason.substr(plain.size());
    }
    return "strategy exit";
}

RowSyncEffects reconcile_pending_order(SymbolState& row, const BrokerOrder& order, RowSyncContext& context) {
    RowSyncEffects effects;
    const bool waited = row.waiting_for_position();
    row.follow_status(order.status, order.price);
    take_fill_price(row, order);
    const double fill_price = row.last_fill_price > 0 ? row.last_fill_price : 0;
    const std::int32_t executed = executed_shares(order);
    const std::optional<OrderSide> side = order.side ? order.side : row.pending_side;
    const PendingOrderClass status_class = classify_pending_status(order.status);
    if (side) note_order(row, context, order.id.empty() ? row.order_to_read() : order.id, *side, executed);

    switch (status_class) {
        case PendingOrderClass::filled:
            book_pending_fill(row, order, side, fill_price, executed, waited, context, effects);
            break;
        case PendingOrderClass::dead:
            if (executed <= 0 && !order.replaced_by.empty()) {
                follow_replaced_pending(row, order, row.qty_at_order);
                break;
            }
            if (executed <= 0) {
                settle_dead_pending(row, order);
                break;
            }
            // Shares executed before the order died (or was replaced) are
            // real fills: book them first, and only then let the order go,
            // or follow its replacement.
            log_info(row.symbol, "Order " + order.id + " " + order.status + " after " + std::to_string(executed) +
                                     " shares executed \u2014 booking the executed part");
            book_pending_fill(row, order, side, fill_price, executed, waited, context, effects);
            if (row.pending_order_id.empty()) row.settle_dead(order.status);
            break;
        case PendingOrderClass::partial: {
            row.follow_working();
            follow_lot_under_entry(row, side, executed, fill_price, context);
            follow_partial_fill(row, order, side, context, effects);
            break;
        }
        case PendingOrderClass::working:
            row.follow_working();
            follow_lot_under_entry(row, side, executed, fill_price, context);
            break;
    }
    return effects;
}

RowSyncEffects reconcile_resting_order(SymbolState& row, const std::string& order_id, const BrokerOrder& order,
                                       bool is_target, RowSyncContext& context) {
    RowSyncEffects effects;
    // Booked once, as its slot goes: an id the row no longer follows has
    // been booked or was never the row's.
    const std::optional<RestingSlot> slot = row.resting_slot_of(order_id);
    if (!slot) return effects;
    take_fill_price(row, order);
    const PendingOrderClass status_class = classify_pending_status(order.status);
    const std::int32_t executed = executed_shares(order);
    note_order(row, context, order_id, order.side.value_or(row.closing_side()), executed);
    if (status_class == PendingOrderClass::dead && !order.replaced_by.empty()) {
        follow_replacement(row, *slot, order, is_target, effects);
        return effects;
    }
    const bool dead_with_shares = status_class == PendingOrderClass::dead && executed > 0;
    if (status_class == PendingOrderClass::filled || dead_with_shares) {
        if (executed > 0) book_resting_fill(row, order, is_target, executed, effects);
        const RestingSlot filled = is_target ? RestingSlot::target : *slot;
        if (filled == RestingSlot::target) row.scaled_out = true;
        row.forget_filled(filled);
        return effects;
    }
    if (status_class == PendingOrderClass::dead) {
        log_info(row.symbol, "GTC " + order_id + " " + order.status + " \u2014 will replace if still holding");
        row.forget(*slot);
        return effects;
    }
    // A stop or target that sold part of its shares still covers the rest:
    // it stays, and its fill is booked whole when it ends.
    const std::int32_t remaining = whole_shares(order.remaining_quantity);
    const double price = *slot == RestingSlot::target ? order.price : order.stop_price;
    row.refresh_resting(*slot, price, status_class == PendingOrderClass::partial ? remaining : 0);
    return effects;
}

RowSyncEffects reconcile_stale_order(SymbolState& row, const std::string& order_id, const BrokerOrder& order,
                                     RowSyncContext& context) {
    RowSyncEffects effects;
    // An id a slot follows is booked as that slot's.
    if (order_id.empty() || row.resting_slot_of(order_id) || !row.is_stale(order_id)) return effects;
    const PendingOrderClass status_class = classify_pending_status(order.status);
    const std::int32_t executed = executed_shares(order);
    note_order(row, context, order_id, order.side.value_or(row.closing_side()), executed);
    // Still working: its cancel is retried, and it is booked when it ends.
    if (status_class != PendingOrderClass::filled && status_class != PendingOrderClass::dead) return effects;
    if (executed > 0) {
        take_fill_price(row, order);
        log_info(row.symbol, "Stale protective order " + order_id + " sold " + std::to_string(executed) +
                                 " shares before it ended \u2014 booking them");
        book_resting_fill(row, order, order.type == "limit", executed, effects);
    }
    if (order.replaced_by.empty()) {
        row.drop_stale(order_id);
        return effects;
    }
    // A change of it the broker booked carries on as a new order for the
    // shares it had not sold, as unwanted as it was: the replacement is
    // followed in its place, and its own sale booked when it ends.
    log_info(row.symbol, "Stale protective order " + order_id + " was replaced \u2014 following " +
                             order.replaced_by + " as stale");
    row.hand_stale_on(order_id, order.replaced_by);
    return effects;
}

ShareRecords share_records_of(const SymbolState& row) {
    ShareRecords records = parse_share_records(row.share_records);
    if (!records.known) return records;
    // Records never leave the other side of the row's lot; a row on no
    // side goes short only by a short sale of its own.
    const bool long_against_short = records.records > 0 && row.side == 2;
    const bool short_against_long =
        records.records < 0 && (row.side == 1 || (row.side == 0 && row.pending_side != OrderSide::sell_short));
    return long_against_short || short_against_long ? ShareRecords{} : records;
}

void keep_share_records(SymbolState& row, const ShareRecords& records) {
    ShareRecords kept = records;
    keep_followed_orders(kept, followed_order_ids(row));
    row.share_records = share_records_text(kept);
}

std::vector<std::string> followed_order_ids(const SymbolState& row) {
    std::vector<std::string> ids = row.stale_ids();
    for (const std::string* id : {&row.pending_order_id, &row.replaced_order_id, &row.resting_stop_id,
                                  &row.resting_target_id, &row.resting_oco_stop_id}) {
        if (!id->empty()) ids.push_back(*id);
    }
    return ids;
}

std::int64_t held_shares(const SymbolState& row) {
    if (row.qty < 1) return 0;
    return row.side == 2 ? -std::int64_t{row.qty} : std::int64_t{row.qty};
}

void begin_row_share_records(SymbolState& row) {
    ShareRecords records = share_records_of(row);
    if (records.known) return;
    begin_share_records(records, held_shares(row), followed_order_ids(row));
    keep_share_records(row, records);
}

PositionRead read_past_known_lag(const PositionRead& read, const ShareRecords& records, double avg_price) {
    if (!read.known || !records.known) return read;
    const std::int64_t shown = shown_shares(read.present, read.shares);
    const std::int64_t sellable = sellable_by_read(records, shown);
    return sellable == shown ? read : records_read(read, sellable, avg_price);
}

PositionRead position_past_lag(const SymbolState& row, const PositionRead& read, RowSyncContext& context) {
    if (!read.known) return read;
    const std::int64_t shown = shown_shares(read.present, read.shares);
    const std::int64_t left = context.records.records;
    const ReadVerdict verdict = weigh_read(context.records, shown, context.unread);
    const std::int64_t kept = sellable_shares(context.records);
    const std::string figures = context.broker_name + " positions show " + std::to_string(shown) + " shares";
    switch (verdict) {
        case ReadVerdict::agrees: return read;
        case ReadVerdict::lags:
            log_info(row.symbol, figures + ", its order records leave " + std::to_string(left) +
                                     " \u2014 the read lags the fills; the row keeps " + std::to_string(kept) +
                                     " to sell until the reads agree");
            break;
        case ReadVerdict::outside:
            log_info(row.symbol, figures + " where its order records leave " + std::to_string(left) +
                                     " \u2014 a change no order of the desk explains; the row keeps " +
                                     std::to_string(kept) + " to sell until the reads settle");
            break;
        case ReadVerdict::brokers_word:
            log_error(row.symbol, figures + " where its order records left " + std::to_string(left) +
                                      " \u2014 taking the broker's change; the records now leave " +
                                      std::to_string(context.records.records));
            if (kept == shown) return read;
            break;
    }
    // A lot the reads do not show yet costs what its fills paid.
    return records_read(read, kept, row.avg_price > 0 ? row.avg_price : row.last_fill_price);
}

void hold_no_more_than_records(SymbolState& row, const ShareRecords& records) {
    if (!records.known || row.qty < 1) return;
    const std::int64_t sellable = sellable_shares(records);
    const bool same_side = sellable != 0 && (sellable < 0) == (row.side == 2);
    const std::int64_t most = same_side ? magnitude(sellable) : 0;
    if (row.qty > most) row.qty = whole_shares(most);
}

void hold_records_without_read(SymbolState& row, const ShareRecords& records, std::int64_t now_ms) {
    const std::int64_t sellable = sellable_shares(records);
    const bool flat = row.qty < 1 && !row.holding;
    if (!records.known || magnitude(sellable) <= row.qty || (!flat && (sellable < 0) != (row.side == 2))) {
        hold_no_more_than_records(row, records);
        return;
    }
    row.set_position(sellable, row.avg_price > 0 ? row.avg_price : row.last_fill_price);
    row.holding = true;
    if (row.entry_ts_ms <= 0) row.entry_ts_ms = now_ms;
}

bool protection_short_of_lot(const SymbolState& row) {
    if (row.qty < 1 || !(row.stop_price > 0) || row.resting_stop_id.empty() || row.has_pending_order()) return false;
    const std::int32_t target = row.resting_target_id.empty() ? 0 : row.resting_target_qty;
    return row.resting_stop_qty > 0 && row.resting_stop_qty + target < row.qty;
}

void follow_lot_past_lag(SymbolState& row, const RowSyncContext& context, const PositionRead& past) {
    if (!context.lot_kept_past_read || !past.known || !past.present || row.qty < 1) return;
    if ((past.shares > 0) == (row.side == 2)) return;
    const std::int64_t lot = std::int64_t{row.qty_at_order} + magnitude(past.shares) - row.qty;
    row.follow_lot_under_entry(whole_shares(lot));
}

std::vector<std::string> reconcile_position(SymbolState& row, const RowSyncContext& context,
                                            const std::map<std::string, BrokerOrder>& resting_status) {
    std::vector<std::string> leftovers;
    const PositionRead& position = context.position;
    if (!position.known) return leftovers;
    if (position.present && position.shares != 0) {
        const bool held_before = row.qty > 0 || row.holding;
        row.set_position(position.shares, position.avg_price);
        if (held_before) return leftovers;
        if (row.entry_ts_ms <= 0) row.entry_ts_ms = context.now_ms;
        if (is_anchor_exit_rule(row.exit_rule) && (row.exit_rule == "lose_anchor" || row.day_entry)) {
            row.anchor_below_since_ms = 0;
            row.anchor_exit_basis_stop = 0;
            static_cast<void>(row.anchor_basis_stop());
        }
        const double average = position.avg_price;
        if (row.side == 2) {
            double low = row.peak_price > 0 ? std::min(row.peak_price, average) : average;
            low = std::min(low, row.last_price > 0 ? row.last_price : average);
            row.peak_price = low;
        } else {
            row.peak_price = std::max(row.peak_price, std::max(row.last_price, average));
        }
        log_info(row.symbol, std::string(row.side == 2 ? "Short " : "Holding ") + std::to_string(row.qty) + " @ " +
                                 context.broker_name + " cost " + format_fixed(average, 2));
        return leftovers;
    }
    const bool order_works = row.working || !row.pending_order_id.empty();
    // A stop or target the row still follows may sell shares the account
    // no longer holds, whether or not the row took itself for holding.
    if (row.qty > 0 || row.holding || row.rests_protection()) {
        if (context.records.known && context.records.records != 0) {
            // The order records still leave shares the read does not show:
            // the lot, its stop level and the trader's flag stay, with no
            // shares to sell until a read shows them.
            if (row.qty > 0) {
                log_info(row.symbol, context.broker_name +
                                         " positions show no lot its order records still leave \u2014 keeping the lot, "
                                         "nothing to sell until a read shows it");
            }
            row.qty = 0;
            return leftovers;
        }
        log_info(row.symbol, context.broker_name + " flat as its order records leave it \u2014 clearing local lot");
        for (const std::string* id : {&row.resting_stop_id, &row.resting_target_id, &row.resting_oco_stop_id}) {
            if (id->empty()) continue;
            const auto status = resting_status.find(*id);
            if (status == resting_status.end() || is_working_order_status(status->second.status)) {
                leftovers.push_back(*id);
            }
        }
        const RowOrders working_order = row;
        const double lot_avg = row.avg_price;
        // The trader's order still working keeps the row the trader's: what
        // it fills is the trader's lot, not one for the bot to adopt.
        const bool traders_order = order_works && row.pending_manual;
        row.reset_to_flat();
        if (traders_order) row.manual_entry = true;
        // Each stays followed as stale until a cancel or the sync says how
        // it ended: one whose status went unread may be the very order that
        // sold the lot, and its sale is booked against the lot's cost.
        for (const std::string& id : leftovers) row.mark_stale(id);
        row.keep_stale_cost_basis(lot_avg);
        row.planned_buy_limit = 0;
        row.planned_buy_qty = 0;
        if (order_works) {
            row.carry_in_flight_without_lot(working_order);
            return leftovers;
        }
    }
    if (!order_works) row.forget_settled();
    return leftovers;
}

bool adopt_oco_stop_leg(SymbolState& row, const BrokerOrder& order) {
    if (order.id.empty() || !is_working_order_status(order.status) || row.qty <= 0 || !order.side) return false;
    const std::int64_t remaining = whole_shares(order.remaining_quantity);
    const std::int64_t shares = remaining > 0 ? remaining : order.quantity;
    const bool closes = row.side == 2 ? is_buy_side(*order.side) : *order.side == OrderSide::sell;
    if (!closes || (order.type != "stop" && order.type != "stop_limit")) return false;
    if (order.id == row.resting_stop_id || order.id == row.resting_oco_stop_id) return false;
    if (row.resting_target_id.empty() || !row.resting_oco_stop_id.empty()) return false;
    if (row.resting_target_qty != shares || row.stop_price <= 0) return false;
    if (std::abs(row.stop_price - order.stop_price) > kOcoStopTolerance) return false;
    row.protect(RestingSlot::oco_stop, order.id, order.stop_price > 0 ? order.stop_price : row.stop_price,
                whole_shares(shares));
    log_info(row.symbol, "Adopted OCO stop child " + order.id);
    return true;
}

void reconcile_paper_position(SymbolState& row, std::int64_t paper_shares, double paper_avg) {
    // A row still waiting on its paper order is brought in line by that
    // order's fill booking, which needs the lot as it was before the fill.
    if (!row.pending_order_id.empty()) return;
    const bool held = row.qty > 0 || row.holding;
    row.set_position(paper_shares, paper_avg);
    if (held && row.qty <= 0 && !row.entry_lock) {
        row.reset_to_flat();
        row.planned_buy_limit = 0;
        row.planned_buy_qty = 0;
    }
}

}  // namespace kestrune


