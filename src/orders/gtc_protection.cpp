#include "orders/gtc_protection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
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
#include "market/order_reply_rules.h"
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

// The desk's own client ids ("kv-…", "kvm-…", and those Alpaca is sent for
// an untagged order, "kvsl-…"): an order carrying one is the desk's, as a
// one-cancels-other pair's parent is beside the legs its row follows.
bool desk_client_id(const std::string& tag) { return tag.starts_with("kv"); }

std::string share_count_text(std::int64_t shares) {
    return std::to_string(shares) + (shares == 1 ? " share" : " shares");
}

// Working sales (covers, for a short) of the row's symbol that the desk did
// not send: they commit shares of the lot, which a stop beside them must
// leave, or the two could sell more than the account holds.
struct Commitments {
    std::int32_t shares = 0;
    std::string orders;  // "id=shares,…" by id: the evidence of a room they left
};

Commitments commitments_of(const SymbolState& row, const std::vector<BrokerOrder>& orders) {
    const std::vector<std::string> followed = followed_order_ids(row);
    std::vector<std::string> listed;
    std::int64_t shares = 0;
    for (const BrokerOrder& order : orders) {
        if (order.symbol != row.symbol || !is_working_order_status(order.status) || !closes_row(row, order)) continue;
        const bool own = std::find(followed.begin(), followed.end(), order.id) != followed.end();
        if (own || desk_client_id(order.tag) || order_shares(order) < 1) continue;
        shares += order_shares(order);
        listed.push_back(order.id + "=" + std::to_string(order_shares(order)));
    }
    std::sort(listed.begin(), listed.end());
    Commitments found;
    found.shares = static_cast<std::int32_t>(std::min<std::int64_t>(shares, INT32_MAX));
    for (const std::string& entry : listed) found.orders += (found.orders.empty() ? "" : ",") + entry;
    return found;
}

// The row's figures a room is shown under: its shares, what its order
// records leave and the broker's last read of them, the shares its target
// and OCO stop leg hold, then the other working sales that committed some.
std::string room_evidence(const SymbolState& row, const std::string& committing) {
    const ShareRecords records = parse_share_records(row.share_records);
    std::string text = std::to_string(row.qty);
    if (records.known) text += ":" + std::to_string(records.records) + ":" + std::to_string(records.last_read);
    text += "|" + std::to_string(row.resting_target_id.empty() ? 0 : row.resting_target_qty);
    text += ":" + std::to_string(row.resting_oco_stop_id.empty() ? 0 : row.resting_oco_stop_qty);
    return text + "|" + committing;
}

// Whether a broker that takes `room` of the `wanted` shares may only not
// count the row's newest executions yet: the records hold executions its
// positions have not shown, and it takes every share its last read shows
// besides what the rest of the lot and the other working sales hold.
bool may_lag_own_executions(const SymbolState& row, std::int32_t room, std::int32_t wanted, std::int32_t committed) {
    const ShareRecords records = parse_share_records(row.share_records);
    if (!records.lagging()) return false;
    const std::int64_t shown = records.last_read < 0 ? -records.last_read : records.last_read;
    return std::int64_t{room} + committed + (row.qty - wanted) >= shown;
}

// A room the broker showed again as it stood, the whole lot asked for once
// in between: it was no passing answer.
bool shown_again(const std::optional<StopRoom>& known, const StopRoom& room) {
    return known && !known->firm && known->shares == room.shares && known->evidence == room.evidence;
}

// Why the stop covers fewer shares than it is meant to, in the trader's words.
std::string room_reason(const StopRoom& room) {
    if (room.committed > 0) {
        return share_count_text(room.committed) + (room.committed == 1 ? " is" : " are") +
               " committed to another order at the broker";
    }
    if (!room.firm) {
        return "the broker refused " + std::to_string(room.refused) +
               " before it counted the desk's newest fills; the whole lot is asked for again";
    }
    return "the broker refused " + std::to_string(room.refused) + " for want of shares and takes no more";
}

std::string room_line(const StopRoom& room, double stop) {
    if (room.shares < 1) {
        const std::string why = room.committed >= room.wanted ? "all are committed to other orders at the broker"
                                                              : "the broker refused every size";
        return "No stop can rest for the " + share_count_text(room.wanted) + " \u2014 " + why;
    }
    return "Stop " + format_fixed(stop, 2) + " resting for " + std::to_string(room.shares) + " of " +
           share_count_text(room.wanted) + " \u2014 " + room_reason(room);
}

// A refusal the search answers with fewer shares: for want of them, with
// nothing sent whose outcome is unknown.
bool refused_for_want_of_shares(const Result<std::string>& placed, const SymbolState& row) {
    return !placed.ok() && placed.code() == ErrorCode::exceeds_position && row.protective_client_id.empty();
}

// The search for the most shares the broker takes in a stop: above the most
// it took, below the fewest it refused; a count the broker named, or the
// size it took last, is asked for first.
class RoomSearch {
public:
    RoomSearch(std::int32_t refused, std::int32_t guess) : refused_(refused), guess_(guess < refused ? guess : 0) {}

    void refuse(std::int32_t shares, std::optional<std::int32_t> named) {
        refused_ = std::min(refused_, shares);
        if (named && *named < refused_) {
            refused_ = *named + 1;
            guess_ = *named;
        }
        if (guess_ >= refused_) guess_ = 0;
    }
    void take(std::int32_t shares) {
        taken_ = shares;
        if (guess_ <= shares) guess_ = 0;
    }
    // The next size to ask for; 0 once the bounds meet.
    std::int32_t next() const {
        if (guess_ > taken_) return guess_;
        return refused_ - taken_ > 1 ? taken_ + (refused_ - taken_ + 1) / 2 : 0;
    }
    std::int32_t refused() const { return refused_; }
    std::int32_t taken() const { return taken_; }

private:
    std::int32_t refused_;
    std::int32_t guess_;
    std::int32_t taken_ = 0;
};

// Far more than the bounds of any lot need.
constexpr int kMostStopProbes = 40;

bool read_count(std::string_view text, std::int64_t& out) {
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), out);
    return failure == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string stop_room_text(const StopRoom& room) {
    return std::to_string(room.shares) + ";" + std::to_string(room.wanted) + ";" + std::to_string(room.committed) +
           ";" + std::to_string(room.refused) + ";" + (room.firm ? "1" : "0") + ";" + std::to_string(room.since_ms) +
           ";" + room.evidence;
}

std::optional<StopRoom> parse_stop_room(const std::string& text) {
    constexpr std::size_t kCounts = 6;
    std::array<std::int64_t, kCounts> counts{};
    std::string_view rest = text;
    for (std::int64_t& count : counts) {
        const std::size_t end = rest.find(';');
        if (end == std::string_view::npos || !read_count(rest.substr(0, end), count) || count < 0) return std::nullopt;
        rest.remove_prefix(end + 1);
    }
    const auto& [shares, wanted, committed, refused, firm, since] = counts;
    if (wanted > INT32_MAX || shares > wanted || committed > INT32_MAX || refused > INT32_MAX || firm > 1) {
        return std::nullopt;
    }
    StopRoom room;
    room.shares = static_cast<std::int32_t>(shares);
    room.wanted = static_cast<std::int32_t>(wanted);
    room.committed = static_cast<std::int32_t>(committed);
    room.refused = static_cast<std::int32_t>(refused);
    room.firm = firm == 1;
    room.since_ms = since;
    room.evidence = std::string(rest);
    return room;
}

std::string resting_stop_words(const SymbolState& row) {
    const std::optional<StopRoom> room = parse_stop_room(row.stop_room);
    const bool short_of_wanted = room && !row.resting_stop_id.empty() && row.resting_stop_qty == room->shares &&
                                 room->shares < room->wanted;
    if (!short_of_wanted) return "resting at the broker (GTC)";
    return "resting for " + std::to_string(room->shares) + " of " + share_count_text(room->wanted) + " \u2014 " +
           room_reason(*room);
}

std::int32_t shares_the_broker_takes(const SymbolState& row) {
    const std::optional<StopRoom> room = parse_stop_room(row.stop_room);
    if (!room || room->shares >= room->wanted) return row.qty;
    return std::max(0, row.qty - (room->wanted - room->shares));
}

class GtcProtection::OpenOrders {
public:
    // Null: there is no list to read (the paper book).
    explicit OpenOrders(const std::function<Result<std::vector<BrokerOrder>>()>* read) : read_(read) {}

    // Null when there is none or the read failed.
    const std::vector<BrokerOrder>* list() {
        if (read_ == nullptr || !*read_) return nullptr;
        if (!orders_) orders_ = (*read_)();
        return read_list();
    }
    // The list only when it was read already.
    const std::vector<BrokerOrder>* read_list() const {
        return orders_ && orders_->ok() ? &orders_->value() : nullptr;
    }

private:
    const std::function<Result<std::vector<BrokerOrder>>()>* read_;
    std::optional<Result<std::vector<BrokerOrder>>> orders_;
};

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
        // A stale order too: dropped unread, what it sold would never be
        // booked.
        if (protective && !context_.paper && unread && (!stale || known.code() != ErrorCode::untrue)) {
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
    exit.quantity = shares_the_broker_takes(row);
    if (exit.quantity < 1) {
        log_error(row.symbol, "Emergency exit held \u2014 the broker takes no share of the lot for a sale");
        return;
    }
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
    const std::int32_t covered = place_sized_stop(row, resting_stop_slot(row), row.qty - g, stop, tape);
    if (context_.row_saves_wait) return;

    // The stop takes what the broker lets it: the target waits for that, not the lot.
    const bool target_waits = context_.alpaca && row.qty - g >= 1 && row.resting_stop_qty != covered;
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

Result<std::string> GtcProtection::post_stop(SymbolState& row, std::int32_t shares, double stop) {
    Result<OrderRequest> request = make_gtc_stop_request(row.symbol, shares, stop, row.closing_side());
    if (!request.ok()) return Result<std::string>::failure(request.error());
    return place_protective(row, std::move(request).value(), "stop", stop, 0);
}

GtcProtection::StopAsk GtcProtection::submit_stop(SymbolState& row, std::int32_t shares, double stop,
                                                  std::int32_t guess, bool may_shrink) {
    StopAsk ask{post_stop(row, shares, stop), shares, 0};
    if (!may_shrink || !refused_for_want_of_shares(ask.placed, row)) return ask;
    // The broker's word that it takes fewer: the stop rests for every share
    // it takes, found in about log2(shares) asks when it names no count.
    RoomSearch search(shares, guess);
    search.refuse(shares, shares_refusal_available(ask.placed.error()));
    // Two probes never rest at once: together they could sell more than
    // the account holds. The one that rests goes before a larger is asked
    // for, and the most the broker took rests again once the search ends.
    std::string resting;
    bool settled = true;
    for (int asks = 0; asks < kMostStopProbes && search.next() >= 1; ++asks) {
        const std::int32_t probe = search.next();
        if (!resting.empty()) {
            if (!cancel_confirmed(row, resting, CancelFor::replacement)) {
                settled = false;
                break;
            }
            resting.clear();
        }
        Result<std::string> placed = post_stop(row, probe, stop);
        if (placed.ok()) {
            resting = placed.value();
            search.take(probe);
        } else if (refused_for_want_of_shares(placed, row)) {
            search.refuse(probe, shares_refusal_available(placed.error()));
        } else {
            ask.placed = std::move(placed);
            settled = false;
            break;
        }
    }
    if (resting.empty() && search.taken() >= 1) {
        Result<std::string> again = post_stop(row, search.taken(), stop);
        if (again.ok()) {
            resting = again.value();
        } else {
            ask.placed = std::move(again);
            settled = false;
        }
    }
    ask.shares = search.taken();
    if (!resting.empty()) ask.placed = Result<std::string>::success(resting);
    if (settled) ask.refused = search.refused();
    return ask;
}

std::int32_t GtcProtection::room_for(SymbolState& row, std::int32_t wanted, OpenOrders& orders) {
    const std::optional<StopRoom> room = parse_stop_room(row.stop_room);
    // A passing answer is asked again at the next call.
    if (!room || !room->firm || room->shares >= wanted) return wanted;
    const bool expired = context_.now_ms - room->since_ms >= kStopRoomLastsMs;
    if (!expired && evidence_stands(row, *room, orders)) return room->shares;
    log_info(row.symbol, "The stop rested for " + std::to_string(room->shares) + " of " +
                             share_count_text(room->wanted) + " \u2014 " +
                             (expired ? "minutes have passed" : "what kept it there changed") +
                             ", so the whole lot is asked for again");
    row.stop_room.clear();
    return wanted;
}

bool GtcProtection::evidence_stands(const SymbolState& row, const StopRoom& room, OpenOrders& orders) {
    std::string committing;
    if (room.committed > 0) {
        // While the sales cannot be read, none is seen to change.
        const std::vector<BrokerOrder>* listed = orders.list();
        if (listed == nullptr) return true;
        committing = commitments_of(row, *listed).orders;
    }
    return room_evidence(row, committing) == room.evidence;
}

void GtcProtection::size_beside_other_sales(SymbolState& row, StopSizing& sizing,
                                            const std::vector<BrokerOrder>* listed, double stop) {
    if (listed == nullptr) return;
    const Commitments found = commitments_of(row, *listed);
    sizing.committed = found.shares;
    sizing.committing = found.orders;
    const std::int32_t left = std::max(0, sizing.wanted - found.shares);
    if (found.shares < 1 || left >= sizing.shares) return;
    sizing.shares = left;
    StopRoom room;
    room.shares = left;
    room.wanted = sizing.wanted;
    room.committed = found.shares;
    room.since_ms = context_.now_ms;
    room.evidence = room_evidence(row, found.orders);
    learn_room(row, std::move(room), stop);
}

void GtcProtection::learn_room(SymbolState& row, StopRoom room, double stop) {
    const std::optional<StopRoom> known = parse_stop_room(row.stop_room);
    const bool news = !known || known->shares != room.shares || known->committed != room.committed ||
                      known->firm != room.firm || known->evidence != room.evidence;
    // The same answer under the same evidence does not last longer.
    if (!news) room.since_ms = known->since_ms;
    row.stop_room = stop_room_text(room);
    if (news) log_error(row.symbol, room_line(room, stop));
}

void GtcProtection::take_answer(SymbolState& row, StopSizing& sizing, const StopAsk& ask, double stop) {
    // A stop sent without a known outcome is settled by its lookup first.
    if (!row.protective_client_id.empty()) return;
    if (ask.refused == 0) {
        if (ask.placed.ok() && sizing.shares >= sizing.wanted) row.stop_room.clear();
        return;
    }
    StopRoom room;
    room.shares = ask.placed.ok() ? ask.shares : 0;
    room.wanted = sizing.wanted;
    room.committed = sizing.committed;
    room.refused = ask.refused;
    room.since_ms = context_.now_ms;
    room.evidence = room_evidence(row, sizing.committing);
    room.firm = !may_lag_own_executions(row, room.shares, sizing.wanted, sizing.committed) ||
                shown_again(parse_stop_room(row.stop_room), room);
    sizing.shares = room.shares;
    learn_room(row, std::move(room), stop);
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

void GtcProtection::adopt_working_stop(SymbolState& row, StopSlot slot, OpenOrders& orders) {
    // A paper row never reads the live broker's orders.
    const std::vector<BrokerOrder>* listed = orders.list();
    if (listed == nullptr) return;
    const BrokerOrder* found = find_adoptable_stop(row, *listed);
    if (found == nullptr) return;
    slot.id = found->id;
    if (usable(found->stop_price)) slot.price = found->stop_price;
    if (order_shares(*found) > 0) slot.qty = order_shares(*found);
    log_info(row.symbol, "Adopted working stop " + found->id);
}

bool GtcProtection::trail(SymbolState& row, StopSlot slot, double stop) {
    const Result<std::string> modified = broker_.route->modify_stop(slot.id, stop);
    if (!modified.ok()) {
        log_info(row.symbol, "Modify GTC stop failed, replacing: " + modified.error());
        return false;
    }
    // Alpaca books the changed stop under a new id: the slot follows the
    // order that stands now.
    follow_changed_order(row, slot.id, modified.value());
    slot.id = modified.value();
    slot.price = stop;
    log_info(row.symbol, "Trailed GTC stop to " + format_fixed(stop, 2));
    return true;
}

void GtcProtection::place_stop(SymbolState& row, StopSlot slot, std::int32_t shares, double stop, double tape) {
    static_cast<void>(place_sized_stop(row, slot, shares, stop, tape));
}

std::int32_t GtcProtection::place_sized_stop(SymbolState& row, StopSlot slot, std::int32_t wanted, double stop,
                                             double tape) {
    const std::int32_t covered = size_and_place_stop(row, slot, wanted, stop, tape);
    // The trader sees what the stop covers while the broker takes fewer.
    const std::optional<StopRoom> room = parse_stop_room(row.stop_room);
    if (covered < wanted && room) row.reasons.push_back(room_line(*room, stop));
    return covered;
}

std::int32_t GtcProtection::size_and_place_stop(SymbolState& row, StopSlot slot, std::int32_t wanted, double stop,
                                                double tape) {
    if (settle_unknown(row) == ProtectiveSettle::unknown) return wanted;
    const bool short_position = row.side == 2;
    if (wanted < 1 || !(stop > 0)) {
        static_cast<void>(cancel_slot(row, slot.id, slot.price, slot.qty));
        return wanted;
    }
    if (!protective_stop_valid(short_position, stop, tape)) {
        if (slot.id.empty()) {
            row.reasons.emplace_back("Stop is through the tape \u2014 not replacing it with a penny stop");
        }
        return wanted;
    }
    // The broker's open orders are read for a stop that goes out where none
    // rests (as the working stop to adopt is looked for), or to see whether
    // the sales that kept the stop smaller still work.
    OpenOrders orders(context_.paper ? nullptr : &broker_.orders);
    StopSizing sizing{wanted, room_for(row, wanted, orders), 0, {}};
    // What the broker showed was said once, as it showed it.
    if (sizing.shares < 1) return 0;
    const bool none_rests = slot.id.empty();
    if (!none_rests) {
        // A lot that grew or shrank is guarded at the level its resting stop
        // holds when that is the tighter one: a resize never loosens the
        // stop, and a looser level never leaves the new shares without one.
        if (slot.qty != sizing.shares && usable(slot.price) &&
            (short_position ? slot.price < stop : slot.price > stop) &&
            protective_stop_valid(short_position, slot.price, tape)) {
            stop = slot.price;
        }
        if (!stop_must_move(short_position, slot.price, slot.qty, stop, sizing.shares)) return sizing.shares;
        if (slot.qty == sizing.shares && trail(row, slot, stop)) return sizing.shares;
    } else {
        adopt_working_stop(row, slot, orders);
    }
    size_beside_other_sales(row, sizing, none_rests ? orders.list() : orders.read_list(), stop);
    if (sizing.shares < 1) return 0;
    // A stop whose cancel the broker has not confirmed still sells its
    // shares: a new one beside it could sell more than the lot holds.
    if (row.stale_may_sell()) {
        log_info(row.symbol, "A stop whose cancel is not confirmed still works \u2014 no new stop beside it");
        return sizing.shares;
    }
    // The old stop and its replacement together must never sell more than
    // the lot: when both could, the old one goes first, as when the broker
    // refuses, and stays the row's until the broker confirms its cancel.
    if (!slot.id.empty() && std::int64_t{slot.qty} + sizing.shares > row.qty) {
        replace_after_cancel(row, slot, sizing, stop);
        return sizing.shares;
    }
    place_beside_old(row, slot, sizing, stop);
    return sizing.shares;
}

void GtcProtection::place_beside_old(SymbolState& row, StopSlot slot, StopSizing& sizing, double stop) {
    const std::string old_id = slot.id;
    const double old_price = slot.price;
    const std::int32_t old_qty = slot.qty;
    // While the old stop works, its shares are held: a refusal for want of
    // them is answered once it is gone.
    const StopAsk ask = submit_stop(row, sizing.shares, stop, 0, old_id.empty());
    take_answer(row, sizing, ask, stop);
    if (ask.placed.ok()) {
        slot.id = ask.placed.value();
        slot.price = stop;
        slot.qty = ask.shares;
    }
    // Its lookup decides on a later call; the old stop stays meanwhile.
    if (!row.protective_client_id.empty()) return;
    if (old_id.empty()) {
        if (!ask.placed.ok()) {
            log_error(row.symbol, "Resting GTC stop: " + ask.placed.error());
        } else {
            log_live_stop(row, ask.shares, stop, slot.id);
        }
        return;
    }
    if (ask.placed.ok()) {
        if (cancel_confirmed(row, old_id, CancelFor::replacement)) {
            log_live_stop(row, ask.shares, stop, slot.id);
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
    if (ask.placed.code() != ErrorCode::exceeds_position) {
        log_error(row.symbol, "Resting GTC stop: " + ask.placed.error());
        return;
    }
    // The old stop holds the shares: cancel it first, then place again.
    replace_after_cancel(row, slot, sizing, stop);
}

void GtcProtection::replace_after_cancel(SymbolState& row, StopSlot slot, StopSizing& sizing, double stop) {
    // Until the broker confirms the cancel the old stop stays the row's.
    if (!cancel_confirmed(row, slot.id, CancelFor::replacement)) return;
    const std::int32_t took = slot.qty;
    slot.id.clear();
    slot.price = 0;
    slot.qty = 0;
    const StopAsk ask = submit_stop(row, sizing.shares, stop, took, true);
    take_answer(row, sizing, ask, stop);
    if (!ask.placed.ok()) {
        if (!row.protective_client_id.empty()) return;
        log_error(row.symbol, "Stop replace failed after cancel \u2014 next tick retries: " + ask.placed.error());
        return;
    }
    slot.id = ask.placed.value();
    slot.price = stop;
    slot.qty = ask.shares;
    log_live_stop(row, ask.shares, stop, slot.id);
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
