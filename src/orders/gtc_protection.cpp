#include "orders/gtc_protection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "desk_core/cents.h"
#include "desk_core/exit_classes.h"
#include "desk_core/gtc_requests.h"
#include "desk_core/order_classes.h"
#include "desk_core/session_rules.h"
#include "desk_core/share_records.h"
#include "foundation/log.h"
#include "foundation/text/number_text.h"
#include "market/position_reply_rules.h"
#include "orders/broker_reconciliation.h"

namespace kestrune {
namespace {

constexpr double kMoveStep = 0.019999999;  // two cents, less rounding
constexpr double kLegTolerance = 0.05;
constexpr double kPriceEpsilon = 1e-9;

bool usable(double value) { return std::isfinite(value) && value > 0; }

bool is_stop_type(const std::string& type) { return type == "stop" || type == "stop_limit"; }

bool is_filled_like(const std::string& status) {
    return status == "filled" || status == "partially_filled" || status == "partial";
}

bool is_closed_status(const std::string& status) {
    return status == "filled" || status == "canceled" || status == "cancelled" || status == "expired" ||
           status == "rejected";
}

// Any side when the row is flat.
bool closes_row(const SymbolState& row, const BrokerOrder& order) {
    if (!order.side) return false;
    return row.side == 0 || row.is_exit_side(*order.side);
}

// The order's share count: its remaining shares when known, else its quantity.
std::int32_t order_shares(const BrokerOrder& order) {
    if (usable(order.remaining_quantity)) return static_cast<std::int32_t>(std::lround(order.remaining_quantity));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(order.quantity, 0, INT32_MAX));
}

// Whether a resting stop at `resting` (for `resting_qty` shares) must move
// to `stop` for `shares`: for a new size always, since shares the stop does
// not cover have none; else never back, and only by two cents.
bool stop_must_move(bool short_position, double resting, std::int32_t resting_qty, double stop,
                    std::int32_t shares) {
    if (!(resting > 0) || resting_qty != shares) return true;
    return short_position ? resting - stop >= kMoveStep : stop - resting >= kMoveStep;
}

// An order the broker holds but that will never execute again.
bool is_ended_status(const std::string& status) {
    return status == "canceled" || status == "cancelled" || status == "expired" || status == "rejected" ||
           status == "error" || status == "replaced" || status == "done_for_day";
}

bool held_shares_refusal(const std::string& error) {
    for (const char* word : {"qty", "position", "insufficient", "held"}) {
        if (error.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

double protective_stop_cents(bool short_position, double stop) {
    return short_position ? ceil_cents(stop) : floor_cents(stop);
}

double protective_target_cents(bool short_position, double target) {
    return short_position ? floor_cents(target) : ceil_cents(target);
}

bool protective_stop_valid(bool short_position, double stop, double tape) {
    if (!usable(stop) || !usable(tape)) return false;
    return short_position ? stop >= tape + 0.01 - kPriceEpsilon : stop <= tape - 0.01 + kPriceEpsilon;
}

bool protective_target_valid(bool short_position, double target, double tape) {
    if (!usable(target) || !usable(tape)) return false;
    return short_position ? target <= tape - 0.01 + kPriceEpsilon : target >= tape + 0.01 - kPriceEpsilon;
}

std::int32_t target_share_count(const SymbolState& row, const ProtectionContext& context) {
    if (row.scaled_out || row.manual_entry || !exit_rule_uses_atr_target(row.exit_rule) || context.tp1_ratchet_trim) {
        return 0;
    }
    // A target filled on the entry day would be a day trade.
    if (context.pdt_protection && same_market_day(row.entry_ts_ms, context.now_ms)) return 0;
    if (row.qty < 3) return 0;
    const double fraction = std::isfinite(context.scale_out_frac) ? context.scale_out_frac : 0;
    const auto f = static_cast<std::int32_t>(std::floor(row.qty * std::clamp(fraction, 0.0, 1.0)));
    if (f < 1) return 1;
    return f < row.qty ? f : row.qty - 1;
}

const BrokerOrder* find_adoptable_stop(const SymbolState& row, const std::vector<BrokerOrder>& orders) {
    for (const BrokerOrder& order : orders) {
        if (order.id.empty() || order.symbol != row.symbol) continue;
        if (!is_working_order_status(order.status) || !is_stop_type(order.type) || !closes_row(row, order)) continue;
        // The row's own one-cancels-other leg is not a lost stop.
        if (order.id == row.resting_target_id || order.id == row.resting_oco_stop_id) continue;
        if (row.is_stale(order.id)) continue;
        return &order;
    }
    return nullptr;
}

void learn_oco_legs(SymbolState& row, const std::vector<BrokerOrder>& orders, std::int32_t shares, double target,
                    double stop) {
    for (const BrokerOrder& order : orders) {
        if (order.id.empty() || order.symbol != row.symbol) continue;
        if (!is_working_order_status(order.status) || !closes_row(row, order)) continue;
        const std::int32_t size = order_shares(order);
        if (size != shares && order.quantity != shares) continue;
        const std::int32_t v = size >= 1 ? size : shares;
        if (order.type == "limit" && std::abs(order.price - target) <= kLegTolerance) {
            row.protect(RestingSlot::target, order.id, usable(order.price) ? order.price : row.resting_target_price, v);
        } else if (is_stop_type(order.type) && order.id != row.resting_stop_id &&
                   std::abs(order.stop_price - stop) <= kLegTolerance) {
            row.protect(RestingSlot::oco_stop, order.id, usable(order.stop_price) ? order.stop_price : stop, v);
        }
    }
}

namespace {

// A change the broker booked under a new id leaves the old order behind
// with what it sold before the change: it is followed as stale until the
// sync has booked that part. The new one is the row's own, never handed on
// as stale: once the slot has booked its fill it would be booked twice.
void follow_changed_order(SymbolState& row, const std::string& old_id, const std::string& new_id) {
    if (new_id == old_id || old_id.empty()) return;
    log_info(row.symbol, "GTC " + old_id + " now stands as " + new_id);
    row.mark_stale(old_id, new_id);
}

}  // namespace

GtcProtection::GtcProtection(ProtectionBroker broker, ProtectionContext context)
    : broker_(std::move(broker)), context_(context) {}

bool GtcProtection::cancel_confirmed(SymbolState& row, const std::string& order_id, CancelFor purpose) {
    const bool stale = purpose == CancelFor::stale;
    const Status cancelled = broker_.route->cancel(order_id);
    if (!cancelled.ok()) {
        // A cancel refused because the order is already over leaves nothing to cancel.
        if (stale && broker_.order) {
            const Result<BrokerOrder> known = broker_.order(order_id);
            if (known.ok() && is_closed_status(known->status)) {
                if (stale_sale_to_book(known.value())) return keep_stale_sale(row, order_id);
                log_info(row.symbol, "Stale protective order " + order_id + " is " + known->status);
                // A change of it the broker booked lives on as a new order,
                // which is as unwanted.
                if (!known->replaced_by.empty()) {
                    log_info(row.symbol, "Stale protective order " + order_id + " was replaced \u2014 following " +
                                             known->replaced_by + " as stale");
                    row.hand_stale_on(order_id, known->replaced_by);
                }
                return true;
            }
        }
        log_info(row.symbol, (stale ? "Stale protective order " : "Cancel GTC ") + order_id +
                                 (stale ? " still working, cancel retried: " : " failed, id kept: ") +
                                 cancelled.message());
        return false;
    }
    if (broker_.order) {
        const Result<BrokerOrder> known = broker_.order(order_id);
        // A stop or target that sold part of its shares before the cancel
        // took is followed until the sync books them; a pending order's
        // executed part is booked by its own cancel.
        const bool protective = order_id != row.pending_order_id;
        // An order the broker says it does not have sold nothing; one it
        // could not be asked about may have.
        const bool unread = !known.ok() && known.code() != ErrorCode::not_found;
        // A record that cannot be true never will be: waiting on it would
        // leave the lot with no stop for as long as the broker says it. The
        // cancel took, so nothing of it works on, and the stop that replaces
        // it is sized by the shares the row holds, which no read that shows
        // fewer lets stand. A market exit is never sized over such a record.
        if (protective && purpose == CancelFor::replacement && !context_.paper &&
            known.code() == ErrorCode::untrue) {
            log_error(row.symbol, "Canceled GTC " + order_id + " \u2014 its record cannot be believed (" +
                                      known.error() + "), so it is not taken as resting; the lot is guarded anew");
            return true;
        }
        if (protective && !stale && !context_.paper && unread) {
            log_info(row.symbol, "Canceled GTC " + order_id + " could not be read back — id kept until the sync "
                                 "knows whether it sold shares first: " + known.error());
            return false;
        }
        const bool executed_part = protective && known.ok() && known->exec_quantity >= 1;
        // A stop cancelled to be resized after it sold part of its shares
        // raced nothing when the records took that part already: it is
        // gone, and its replacement guards the rest at once. Its sale is
        // booked by the sync, as a stale order's that ended.
        const std::optional<std::int32_t> sold = known.ok() ? reply_whole_shares(known->exec_quantity) : std::nullopt;
        if (executed_part && !stale && sold && !is_filled_like(known->status) && is_closed_status(known->status) &&
            executions_taken(share_records_of(row), order_id, *sold)) {
            log_info(row.symbol, "Canceled GTC " + order_id + " after it sold " + std::to_string(*sold) +
                                     " shares \u2014 the sync books them, and the rest is guarded anew");
            row.mark_stale(order_id);
            return true;
        }
        if (known.ok() && (is_filled_like(known->status) || executed_part)) {
            if (stale) {
                if (stale_sale_to_book(known.value())) return keep_stale_sale(row, order_id);
                // Paper books its fills from the paper book itself.
                log_info(row.symbol, "Stale protective order " + order_id + " filled before its cancel");
                return true;
            }
            log_info(row.symbol, "Cancel raced a fill on " + order_id + " \u2014 id kept so the fill can book");
            return false;
        }
    }
    log_info(row.symbol, "Canceled GTC " + order_id);
    return true;
}

bool GtcProtection::stale_sale_to_book(const BrokerOrder& order) const {
    return !context_.paper && (order.status == "filled" || order.exec_quantity >= 0.5);
}

bool GtcProtection::keep_stale_sale(SymbolState& row, const std::string& order_id) {
    log_info(row.symbol, "Stale protective order " + order_id + " sold shares before its cancel \u2014 kept until "
                         "the sync books them");
    return false;
}

bool GtcProtection::cancel_order(SymbolState& row, std::string& order_id) {
    if (order_id.empty()) return true;
    if (!cancel_confirmed(row, order_id, CancelFor::own)) return false;
    order_id.clear();
    return true;
}

bool GtcProtection::cancel_slot(SymbolState& row, std::string& id, double& price, std::int32_t& qty) {
    if (!cancel_order(row, id)) return false;
    price = 0;
    qty = 0;
    return true;
}

bool GtcProtection::cancel_target_and_oco(SymbolState& row) {
    // An order that may rest unseen is not gone.
    if (settle_unknown(row) == ProtectiveSettle::unknown) return false;
    const bool target_gone =
        cancel_slot(row, row.resting_target_id, row.resting_target_price, row.resting_target_qty);
    const bool oco_gone =
        cancel_slot(row, row.resting_oco_stop_id, row.resting_oco_stop_price, row.resting_oco_stop_qty);
    return target_gone && oco_gone;
}

bool GtcProtection::cancel_all(SymbolState& row) {
    if (settle_unknown(row) == ProtectiveSettle::unknown) return false;
    const bool pair_gone = cancel_target_and_oco(row);
    const bool stop_gone = cancel_slot(row, row.resting_stop_id, row.resting_stop_price, row.resting_stop_qty);
    return pair_gone && stop_gone;
}

bool GtcProtection::cancel_stale(SymbolState& row) {
    // A stale order found replaced hands its place on: the replacement is
    // tried in the same call.
    std::vector<std::string> tried;
    for (;;) {
        const std::vector<std::string> ids = row.stale_ids();
        const auto next = std::find_if(ids.begin(), ids.end(), [&tried](const std::string& id) {
            return std::find(tried.begin(), tried.end(), id) == tried.end();
        });
        if (next == ids.end()) break;
        tried.push_back(*next);
        if (cancel_confirmed(row, *next, CancelFor::stale)) row.drop_stale(*next);
    }
    return row.stale_protective_ids.empty();
}

ProtectiveSettle GtcProtection::settle_unknown(SymbolState& row) {
    // A paper route never asks the live broker; the id waits for live.
    if (row.protective_client_id.empty() || context_.paper) return ProtectiveSettle::none;
    const std::string client_id = row.protective_client_id;
    if (!broker_.find) return ProtectiveSettle::unknown;
    const ClientIdLookup lookup = broker_.find(row.symbol, client_id);
    if (lookup.verdict == ClientIdVerdict::unknown) {
        log_info(row.symbol, "Protective order " + client_id +
                                 " outcome still unknown — nothing placed for the row: " + lookup.error);
        return ProtectiveSettle::unknown;
    }
    // One that ended after it sold shares (a stop that fired while the desk
    // was down) is taken in all the same: the sync books its sale as the
    // slot lets it go.
    const bool sold = lookup.order.exec_quantity >= 0.5;
    if (lookup.verdict == ClientIdVerdict::absent || (is_ended_status(lookup.order.status) && !sold)) {
        log_info(row.symbol, "Protective order " + client_id + (lookup.verdict == ClientIdVerdict::absent
                                                                    ? " never reached the broker"
                                                                    : " ended " + lookup.order.status));
        row.forget_unknown_protection();
        return ProtectiveSettle::absent;
    }
    const BrokerOrder& order = lookup.order;
    const std::int32_t shares = order_shares(order) > 0 ? order_shares(order) : row.protective_qty;
    if (row.protective_slot == "stop") {
        // The lost stop was meant to replace the one in the slot.
        if (!row.resting_stop_id.empty() && row.resting_stop_id != order.id) {
            row.mark_stale(row.resting_stop_id);
        }
        row.protect(RestingSlot::stop, order.id, usable(order.stop_price) ? order.stop_price : row.protective_stop,
                    shares);
    } else {
        row.protect(RestingSlot::target, order.id, usable(order.price) ? order.price : row.protective_target,
                    row.protective_qty);
        if (!context_.alpaca && broker_.orders) {
            const Result<std::vector<BrokerOrder>> orders = broker_.orders();
            if (orders.ok()) {
                learn_oco_legs(row, orders.value(), row.protective_qty, row.protective_target, row.protective_stop);
            }
        }
    }
    log_info(row.symbol, "Adopted protective " + row.protective_slot + " " + order.id + " by client id " + client_id);
    row.forget_unknown_protection();
    return ProtectiveSettle::adopted;
}

Result<std::string> GtcProtection::place_protective(SymbolState& row, OrderRequest request, const char* slot,
                                                    double stop, double target) {
    const bool tagged = !context_.paper && broker_.client_id && broker_.find;
    if (tagged) {
        request.tag = broker_.client_id(request);
        // Written before the call: a reply that never comes leaves the row
        // knowing what may rest at the broker.
        row.protect_unknown(slot, request.tag, request.quantity, stop, target);
        const bool stop_unstored = context_.row_saves_wait && std::string_view(slot) == "stop";
        if (broker_.store_row && !stop_unstored) {
            // Unstored, a kill after the broker took it would leave an
            // order the row knows nothing of: it is not sent.
            if (Status stored = broker_.store_row(row); !stored.ok()) {
                row.forget_unknown_protection();
                log_error(row.symbol, std::string("Protective ") + slot +
                                          " not placed \u2014 the row could not be stored first: " + stored.message());
                return Result<std::string>::failure(stored.message(), stored.code());
            }
        }
    }
    Result<std::string> placed = broker_.route->place(request);
    if (!tagged) return placed;
    if (placed.ok()) {
        row.forget_unknown_protection();
        return placed;
    }
    // The broker may have booked it although the call failed.
    const ClientIdLookup lookup = broker_.find(row.symbol, request.tag);
    if (lookup.verdict == ClientIdVerdict::unknown) {
        log_error(row.symbol, "Protective order " + request.tag + " outcome unknown (" + placed.error() +
                                  ") — looked up by its client id before anything else is placed");
        return placed;
    }
    row.forget_unknown_protection();
    if (lookup.verdict == ClientIdVerdict::found && !is_ended_status(lookup.order.status)) {
        log_info(row.symbol, "Protective order " + request.tag + " reached the broker despite the failure (" +
                                 placed.error() + ") — following " + lookup.order.id);
        return Result<std::string>::success(lookup.order.id);
    }
    return placed;
}

void GtcProtection::emergency_exit(SymbolState& row) {
    // An entry whose send has no known outcome cannot be cancelled by id:
    // the exit waits for its lookup.
    const bool entry_working = (row.working || !row.pending_order_id.empty()) && row.pending_side &&
                               is_opening_side(*row.pending_side) && row.pending_status != kOutcomeUnknownStatus;
    // Shares the entry executed before its cancel took are booked into the
    // row first, so the exit sells what the row really holds.
    const std::string entry_id = row.pending_order_id;
    std::string cancelled = entry_id;
    if (entry_working && cancel_order(row, cancelled) &&
        (!broker_.settle_canceled || broker_.settle_canceled(row, entry_id))) {
        row.cancel();
    }
    if (row.has_pending_order() || !context_.market_open) return;
    // A market exit beside a resting stop or target can fill twice and
    // leave the account short: every one must be confirmed gone first.
    const bool stale_gone = cancel_stale(row);
    if (!cancel_all(row) || !stale_gone) {
        log_error(row.symbol, "Emergency exit held \u2014 a resting stop or target could not be cancelled");
        return;
    }
    OrderRequest exit;
    exit.symbol = row.symbol;
    exit.side = row.closing_side();
    exit.quantity = row.qty;
    exit.type = "market";
    exit.duration = "day";
    exit.note = "emergency exit - stop is through the tape";
    if (broker_.send_order) broker_.send_order(row, exit);
}

void GtcProtection::maintain(SymbolState& row, double tape) {
    static_cast<void>(cancel_stale(row));
    if (settle_unknown(row) == ProtectiveSettle::unknown) return;
    if (row.qty < 1) {
        static_cast<void>(cancel_all(row));
        return;
    }
    if (row.manual_entry && !(row.stop_price > 0)) {
        static_cast<void>(cancel_target_and_oco(row));
        return;
    }
    // Without a price nothing can be judged, least of all a market exit.
    if (!usable(tape)) {
        protect_without_tape(row);
        return;
    }
    const bool short_position = row.side == 2;
    const double stop = protective_stop_cents(short_position, row.stop_price);
    const double target = protective_target_cents(short_position, row.target_price);
    const bool stop_valid = protective_stop_valid(short_position, stop, tape);
    // A row with no stop yet (a lot taken in from the broker before a pass
    // could set one) has no stop through the tape: it is never sold at
    // market for one, least of all by a pause meant to take orders away.
    const bool stop_missing = !(stop > 0);
    if (stop_missing) {
        log_info(row.symbol, "No stop set \u2014 nothing is placed and no emergency exit is sent");
    } else if (!stop_valid && context_.armed) {
        emergency_exit(row);
        if (!row.pending_order_id.empty()) return;
    }

    // No target goes out, nor is one cancelled, until the row can be
    // stored: the stop takes every share a resting target does not.
    const std::int32_t g = !context_.row_saves_wait         ? target_share_count(row, context_)
                           : row.resting_target_id.empty() ? 0
                                                            : std::min(row.resting_target_qty, row.qty);
    place_stop(row, resting_stop_slot(row), row.qty - g, stop, tape);
    if (context_.row_saves_wait) return;

    const bool target_waits = context_.alpaca && row.qty - g >= 1 && row.resting_stop_qty != row.qty - g;
    const bool target_valid = protective_target_valid(short_position, target, tape);
    if (g >= 1 && target_valid && stop_valid && !target_waits) {
        const bool target_untouched = !row.resting_target_id.empty() && row.resting_target_qty == g &&
                                      row.resting_target_price > 0 &&
                                      std::abs(row.resting_target_price - target) < kMoveStep;
        const bool leg_moves =
            stop_must_move(short_position, row.resting_oco_stop_price, row.resting_oco_stop_qty, stop, g);
        if (!target_untouched) {
            if (cancel_target_and_oco(row)) place_target(row, g, target, stop);
        } else if (!row.resting_oco_stop_id.empty() && leg_moves) {
            const Result<std::string> moved = broker_.route->modify_stop(row.resting_oco_stop_id, stop);
            if (moved.ok()) {
                follow_changed_order(row, row.resting_oco_stop_id, moved.value());
                row.protect(RestingSlot::oco_stop, moved.value(), stop, row.resting_oco_stop_qty);
            } else if (cancel_target_and_oco(row)) {
                place_target(row, g, target, stop);
            }
        }
        return;
    }
    static_cast<void>(cancel_target_and_oco(row));
    if (g < 1) return;
    if (target_waits) {
        row.reasons.emplace_back("Profit target waits until the stop covers only the runner");
    } else if (!target_valid) {
        row.reasons.emplace_back("Profit target is at/through last \u2014 GTC limit cannot rest");
    }
}

void GtcProtection::protect_without_tape(SymbolState& row) {
    // A quote with no believable price (a crossed book, nothing quoted) still
    // leaves a lot that has no resting stop one, checked against the last
    // believable mark or else the cost; whatever rests stays as it is.
    const double mark = usable(row.last_price) ? row.last_price : row.avg_price;
    const std::int32_t uncovered = row.qty - (row.resting_oco_stop_id.empty() ? 0 : row.resting_oco_stop_qty);
    if (!row.resting_stop_id.empty() || uncovered < 1 || !usable(mark)) {
        log_info(row.symbol, "No tape price \u2014 protection unchanged");
        return;
    }
    log_info(row.symbol, "No tape price \u2014 the stop is checked against " + format_fixed(mark, 2) +
                             ", the last believable mark or the cost");
    place_stop(row, resting_stop_slot(row), uncovered, protective_stop_cents(row.side == 2, row.stop_price), mark);
}

Result<std::string> GtcProtection::submit_stop(SymbolState& row, std::int32_t& shares, double stop) {
    Result<OrderRequest> request = make_gtc_stop_request(row.symbol, shares, stop, row.closing_side());
    if (!request.ok()) return Result<std::string>::failure(request.error());
    Result<std::string> placed = place_protective(row, request.value(), "stop", stop, 0);
    // The refusal is the broker's word that the lot is smaller than the
    // reads say: one share fewer, then half as many each time, until it
    // takes a stop, so what the account holds is guarded at once.
    std::int32_t fewer = shares;
    while (!placed.ok() && placed.code() == ErrorCode::exceeds_position && row.protective_client_id.empty() &&
           fewer > 1) {
        fewer = fewer == shares ? fewer - 1 : fewer / 2;
        request.value().quantity = fewer;
        placed = place_protective(row, request.value(), "stop", stop, 0);
    }
    if (!placed.ok() || fewer == shares) return placed;
    log_error(row.symbol, "The broker holds fewer than " + std::to_string(shares) + " shares \u2014 a stop for " +
                              std::to_string(fewer) + " guards what it took, and the row sells no more");
    ShareRecords records = share_records_of(row);
    take_accepted_shares(records, row.side == 2 ? -std::int64_t{fewer} : std::int64_t{fewer});
    keep_share_records(row, records);
    row.qty = std::min(row.qty, fewer);
    shares = fewer;
    return placed;
}

void GtcProtection::log_live_stop(SymbolState& row, std::int32_t shares, double stop, const std::string& order_id) {
    std::string line = row.side == 2 ? "LIVE GTC cover-stop " : "LIVE GTC sell-stop ";
    line += std::to_string(shares);
    line += " @ ";
    line += format_fixed(stop, 2);
    line += " id=";
    line += order_id;
    log_info(row.symbol, line);
    row.reasons.insert(row.reasons.begin(), line);
}

void GtcProtection::adopt_working_stop(SymbolState& row, StopSlot slot) {
    // A paper row never reads the live broker's orders.
    if (context_.paper || !broker_.orders) return;
    const Result<std::vector<BrokerOrder>> orders = broker_.orders();
    if (!orders.ok()) return;
    const BrokerOrder* found = find_adoptable_stop(row, orders.value());
    if (found == nullptr) return;
    slot.id = found->id;
    if (usable(found->stop_price)) slot.price = found->stop_price;
    if (order_shares(*found) > 0) slot.qty = order_shares(*found);
    log_info(row.symbol, "Adopted working stop " + found->id);
}

void GtcProtection::place_stop(SymbolState& row, StopSlot slot, std::int32_t shares, double stop, double tape) {
    if (settle_unknown(row) == ProtectiveSettle::unknown) return;
    const bool short_position = row.side == 2;
    if (shares < 1 || !(stop > 0)) {
        static_cast<void>(cancel_slot(row, slot.id, slot.price, slot.qty));
        return;
    }
    if (!protective_stop_valid(short_position, stop, tape)) {
        if (slot.id.empty()) {
            row.reasons.emplace_back("Stop is through the tape \u2014 not replacing it with a penny stop");
        }
        return;
    }
    // A lot that grew or shrank is guarded at the level its resting stop
    // holds when that is the tighter one: a resize never loosens the stop,
    // and a looser level never leaves the new shares without one.
    if (!slot.id.empty() && slot.qty != shares && usable(slot.price) &&
        (short_position ? slot.price < stop : slot.price > stop) &&
        protective_stop_valid(short_position, slot.price, tape)) {
        stop = slot.price;
    }
    const bool move = stop_must_move(short_position, slot.price, slot.qty, stop, shares);
    if (!slot.id.empty()) {
        if (!move) return;
        if (slot.qty == shares) {
            const Result<std::string> modified = broker_.route->modify_stop(slot.id, stop);
            if (modified.ok()) {
                // Alpaca books the changed stop under a new id: the slot
                // follows the order that stands now.
                follow_changed_order(row, slot.id, modified.value());
                slot.id = modified.value();
                slot.price = stop;
                log_info(row.symbol, "Trailed GTC stop to " + format_fixed(stop, 2));
                return;
            }
            log_info(row.symbol, "Modify GTC stop failed, replacing: " + modified.error());
        }
    } else {
        adopt_working_stop(row, slot);
    }
    // A stop whose cancel the broker has not confirmed still sells its
    // shares: a new one beside it could sell more than the lot holds.
    if (row.stale_may_sell()) {
        log_info(row.symbol, "A stop whose cancel is not confirmed still works \u2014 no new stop beside it");
        return;
    }
    // The old stop and its replacement together must never sell more than
    // the lot: when both could, the old one goes first, as when the broker
    // refuses, and stays the row's until the broker confirms its cancel.
    if (!slot.id.empty() && std::int64_t{slot.qty} + shares > row.qty) {
        replace_after_cancel(row, slot, shares, stop);
        return;
    }

    const std::string old_id = slot.id;
    const double old_price = slot.price;
    const std::int32_t old_qty = slot.qty;
    Result<std::string> placed = submit_stop(row, shares, stop);
    if (placed.ok()) {
        slot.id = placed.value();
        slot.price = stop;
        slot.qty = shares;
    }
    // Its lookup decides on a later call; the old stop stays meanwhile.
    if (!row.protective_client_id.empty()) return;
    if (old_id.empty()) {
        if (!placed.ok()) {
            log_error(row.symbol, "Resting GTC stop: " + placed.error());
        } else {
            log_live_stop(row, shares, stop, slot.id);
        }
        return;
    }
    if (placed.ok()) {
        if (cancel_confirmed(row, old_id, CancelFor::replacement)) {
            log_live_stop(row, shares, stop, slot.id);
            return;
        }
        const std::string new_id = slot.id;
        if (cancel_confirmed(row, new_id, CancelFor::own)) {
            slot.id = old_id;
            slot.price = old_price;
            slot.qty = old_qty;
            log_info(row.symbol, "Kept the working stop " + old_id + " \u2014 the replacement was cancelled");
            return;
        }
        // Two stops are live: the old one is kept on the row and its cancel
        // retried on every call until the broker confirms it.
        row.mark_stale(old_id);
        log_error(row.symbol, "Replacement stop is live; previous stop " + old_id +
                                  " is still working \u2014 its cancel is retried until it is gone");
        return;
    }
    if (!held_shares_refusal(placed.error())) {
        log_error(row.symbol, "Resting GTC stop: " + placed.error());
        return;
    }
    // The old stop holds the shares: cancel it first, then place again.
    replace_after_cancel(row, slot, shares, stop);
}

void GtcProtection::replace_after_cancel(SymbolState& row, StopSlot slot, std::int32_t shares, double stop) {
    // Until the broker confirms the cancel the old stop stays the row's.
    if (!cancel_confirmed(row, slot.id, CancelFor::replacement)) return;
    slot.id.clear();
    slot.price = 0;
    slot.qty = 0;
    Result<std::string> again = submit_stop(row, shares, stop);
    if (!again.ok()) {
        if (!row.protective_client_id.empty()) return;
        log_error(row.symbol, "Stop replace failed after cancel \u2014 next tick retries: " + again.error());
        return;
    }
    slot.id = again.value();
    slot.price = stop;
    slot.qty = shares;
    log_live_stop(row, shares, stop, slot.id);
}

void GtcProtection::place_target(SymbolState& row, std::int32_t shares, double target, double stop) {
    if (settle_unknown(row) == ProtectiveSettle::unknown) return;
    const OrderSide side = row.closing_side();
    if (context_.alpaca) {
        OrderRequest request;
        request.symbol = row.symbol;
        request.side = side;
        request.quantity = shares;
        request.limit_price = target;
        request.type = "limit";
        request.duration = "gtc";
        request.note = "resting target";
        const Result<std::string> placed = place_protective(row, request, "target", stop, target);
        if (!placed.ok()) {
            if (row.protective_client_id.empty()) log_error(row.symbol, "Resting GTC target: " + placed.error());
            return;
        }
        row.protect(RestingSlot::target, placed.value(), target, shares);
        row.forget(RestingSlot::oco_stop);
        log_info(row.symbol, "LIVE GTC target limit " + std::to_string(shares));
        return;
    }
    Result<OrderRequest> request = make_gtc_oco_request(row.symbol, shares, target, stop, side);
    Result<std::string> placed = request.ok() ? place_protective(row, request.value(), "target", stop, target)
                                               : Result<std::string>::failure(request.error());
    if (!placed.ok()) {
        if (row.protective_client_id.empty()) log_error(row.symbol, "Resting GTC target OCO: " + placed.error());
        return;
    }
    row.protect(RestingSlot::target, placed.value(), target, shares);
    if (context_.paper) {
        // The paper book pairs the legs itself.
        if (broker_.linked_stop) {
            const std::string leg = broker_.linked_stop(row.resting_target_id);
            if (!leg.empty()) row.protect(RestingSlot::oco_stop, leg, stop, shares);
        }
    } else if (broker_.orders) {
        const Result<std::vector<BrokerOrder>> orders = broker_.orders();
        if (orders.ok()) learn_oco_legs(row, orders.value(), shares, target, stop);
    }
    std::string line = "LIVE GTC OCO ";
    line += order_side_text(side);
    line += " " + std::to_string(shares);
    line += " limit " + format_fixed(target, 2);
    line += " / stop " + format_fixed(stop, 2);
    line += " id=" + row.resting_target_id;
    log_info(row.symbol, line);
    row.reasons.insert(row.reasons.begin(), line);
}

}  // namespace kestrune
