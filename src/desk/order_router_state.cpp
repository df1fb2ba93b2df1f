// What the send road reads besides the row: the desk lock, the live
// adapter and the route, client ids, the broker positions cache and the
// entry times; and the broker steps that follow the route (the cancels of
// a switch to paper, the overnight repricing).

#include "desk/order_router.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <utility>

#include "desk/engine_channel.h"
#include "desk_core/client_ids.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/number_text.h"
#include "orders/broker_reconciliation.h"
#include "orders/working_order_adoption.h"

namespace kestrune {
namespace {

constexpr std::int64_t kPositionsCacheMs = 750;
constexpr std::int64_t kEntryTimesKeptMs = 2'592'000'000;  // 30 days
constexpr std::int64_t kWeekMs = 604'800'000;

bool same_ticker_ignoring_case(const std::string& left, const std::string& right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

void OrderRouter::set_desk_lock(DeskLockGate gate) {
    std::atomic_store(&desk_lock_, gate ? std::make_shared<const DeskLockGate>(std::move(gate))
                                        : std::shared_ptr<const DeskLockGate>());
}

std::string OrderRouter::desk_lock_reason() const {
    const std::shared_ptr<const DeskLockGate> gate = std::atomic_load(&desk_lock_);
    if (!gate) return {};
    // A gate that cannot answer keeps orders in: it fails closed.
    try {
        return (*gate)();
    } catch (...) {
        return "desk lock check failed";
    }
}

std::shared_ptr<IBroker> OrderRouter::live_adapter() const {
    const std::scoped_lock lock(adapter_mutex_);
    return live_;
}

void OrderRouter::replace_live_adapter(std::shared_ptr<IBroker> adapter) {
    // The old adapter dies here only when no pass still holds its copy.
    std::shared_ptr<IBroker> old;
    {
        const std::scoped_lock lock(adapter_mutex_);
        old = std::exchange(live_, std::move(adapter));
    }
}

std::shared_ptr<IBroker> OrderRouter::route() const {
    if (std::shared_ptr<IBroker> live = live_route() ? live_adapter() : nullptr) return live;
    return std::shared_ptr<IBroker>(std::shared_ptr<IBroker>(), &paper_);
}

std::string OrderRouter::new_client_id(bool manual, const OrderRequest& request) {
    // The id's time part is the clock, moved on by a millisecond whenever
    // the clock has not passed the last id handed out.
    std::int64_t stamp = wall_.now_ms();
    std::int64_t last = last_client_id_ms_.load();
    while (!last_client_id_ms_.compare_exchange_weak(last, std::max(stamp, last + 1))) {
    }
    stamp = std::max(stamp, last + 1);
    const ClientIdBroker broker = host_.use_alpaca() ? ClientIdBroker::alpaca : ClientIdBroker::tradier;
    return make_client_order_id(broker, {manual, request.symbol, request.side, request.quantity, request.limit_price,
                                         request.stop_price, stamp});
}

ClientIdFinder OrderRouter::client_id_finder() {
    return [this](const std::string& symbol, const std::string& client_id) {
        return host_.find_order_by_client_id(symbol, client_id);
    };
}

bool OrderRouter::positions(std::vector<Position>& out, bool force) {
    if (!force) {
        const std::scoped_lock lock(positions_mutex_);
        if (positions_valid_ && steady_.now_ms() - positions_fetched_ < kPositionsCacheMs) {
            out = positions_;
            return true;
        }
    }
    // Read without the cache lock: two readers may ask at once and the later
    // answer wins.
    Result<std::vector<Position>> read = host_.broker_positions();
    const std::scoped_lock lock(positions_mutex_);
    positions_fetched_ = steady_.now_ms();
    if (!read.ok()) {
        positions_valid_ = false;
        positions_.clear();
        return false;
    }
    positions_ = std::move(read.value());
    positions_valid_ = true;
    out = positions_;
    return true;
}

bool OrderRouter::refresh_position(SymbolState& row, bool force) {
    std::vector<Position> held;
    if (!positions(held, force)) return false;
    PositionRead read;
    read.known = true;
    for (const Position& position : held) {
        if (!same_ticker_ignoring_case(position.symbol, row.symbol)) continue;
        read.present = position.quantity != 0;
        read.shares = position.quantity;
        read.avg_price = position.avg_price;
    }
    const ShareRecords records = share_records_of(row);
    read = read_past_known_lag(read, records, row.avg_price);
    if (read.present) {
        constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
        row.qty = static_cast<std::int32_t>(std::min(std::abs(read.shares), most));
        row.avg_price = read.avg_price;
        row.holding = true;
        row.side = read.shares > 0 ? 1 : 2;
        row.tape_side = read.shares > 0 ? "long" : "short";
    } else {
        row.qty = 0;
        row.side = 0;
        row.avg_price = 0;
        row.holding = false;
    }
    hold_no_more_than_records(row, records);
    if (row.qty <= 0) row.close_exit_window();
    return true;
}

void OrderRouter::store_positions(const std::vector<Position>& fresh) {
    const std::scoped_lock lock(positions_mutex_);
    positions_ = fresh;
    positions_valid_ = true;
    positions_fetched_ = steady_.now_ms();
}

void OrderRouter::invalidate_positions() {
    const std::scoped_lock lock(positions_mutex_);
    positions_valid_ = false;
}

void OrderRouter::cancel_working_orders(const std::vector<std::string>& tickers) {
    const Result<std::vector<BrokerOrder>> orders = host_.broker_orders();
    if (!orders.ok()) {
        log_error(kEngineChannel, "Could not list working orders to cancel: " + orders.error());
        return;
    }
    const std::unordered_set<std::string> watched(tickers.begin(), tickers.end());
    const std::string name = host_.broker_name();
    for (const BrokerOrder& order : orders.value()) {
        if (order.id.empty() || !is_working_order_status(order.status) || !watched.contains(order.symbol)) continue;
        const Status cancelled = host_.cancel_broker_order(order.id);
        log_info(order.symbol, cancelled.ok() ? "Canceled working " + name + " order " + order.id
                                              : "Cancel " + order.id + ": " + cancelled.message());
    }
}

void OrderRouter::reprice_overnight_entry(SymbolState& row, double new_limit, int phase) {
    if (row.pending_side == OrderSide::buy) {
        reprice_overnight_buy(row, new_limit, phase);
        return;
    }
    if (row.pending_side != OrderSide::sell_short) return;
    reprice_resting_entry(row, new_limit, phase,
                          {"Premarket ripped \u2014 last short-limit change is frozen so Tradier can process it",
                           "Raised overnight short limit to ", "(tape ripped; broker notified before the open)",
                           "Could not raise overnight short limit: "});
}

void OrderRouter::reprice_overnight_buy(SymbolState& row, double new_limit, int phase) {
    if (row.pending_side != OrderSide::buy) return;
    reprice_resting_entry(row, new_limit, phase,
                          {"Premarket dropped \u2014 last buy-limit change is frozen so Tradier can process it",
                           "Cut overnight buy limit to ", "(tape dropped; broker notified before the open)",
                           "Could not cut overnight buy limit: "});
}

void OrderRouter::reprice_resting_entry(SymbolState& row, double new_limit, int phase, const RepriceTexts& texts) {
    const ScopedDataFolder folder_guard(folder_);
    switch (overnight_reprice_step(row, new_limit, phase)) {
        case RepriceStep::none: return;
        case RepriceStep::frozen: row.reasons.insert(row.reasons.begin(), texts.frozen); return;
        case RepriceStep::modify: break;
    }
    const Result<std::string> moved = route()->modify_limit(row.pending_order_id, new_limit, "day");
    // Paper follows the tape quietly, whatever the paper book answered.
    if (!host_.live_trading()) {
        row.reprice(row.pending_order_id, new_limit);
        return;
    }
    if (!moved.ok()) {
        log_info(row.symbol, texts.failed + moved.error());
        return;
    }
    // Alpaca answers the change with a new order under a new id: the row
    // follows it, or the sync would find the old one ended and let the
    // order that can still fill work unfollowed. The old one stays with the
    // row until the sync has read and booked what it executed before.
    row.reprice(moved.value(), new_limit);
    const std::string line = texts.moved + format_fixed(new_limit, 2) + " " + texts.moved_tail;
    log_info(row.symbol, line);
    row.reasons.insert(row.reasons.begin(), line);
}

void OrderRouter::note_entry_time(std::int64_t now) {
    const std::scoped_lock lock(entries_mutex_);
    entry_times_.push_back(now);
    std::erase_if(entry_times_, [now](std::int64_t at) { return at < now - kEntryTimesKeptMs; });
}

std::int32_t OrderRouter::entries_last_7d() const {
    const std::int64_t since = wall_.now_ms() - kWeekMs;
    const std::scoped_lock lock(entries_mutex_);
    return static_cast<std::int32_t>(
        std::count_if(entry_times_.begin(), entry_times_.end(), [since](std::int64_t time) { return time >= since; }));
}

}  // namespace kestrune
