/*
 * Marks held rows with each incoming quote and tells the feed whether that quote may wake the
 * worker. The two settings a mark needs sit in atomics, filled at construction and again by
 * follow_settings, so marks go by the last view handed to it.
 */
#include "desk/engine_feed_host.h"

#include "desk/engine.h"
#include "desk_core/cents.h"
#include "desk_core/session_rules.h"

namespace kestrune {
namespace {

constexpr int kQuietRefreshClass = 2;

}  // namespace

EngineFeedHost::EngineFeedHost(Engine& engine) : engine_(engine) { follow_settings(engine_.settings_.views()->desk); }

RowQuoteMark EngineFeedHost::mark_row(const std::string& ticker, double price) {
    // One look at the row under the desk lock serves both its mark and
    // whether this quote may wake the worker for it.
    RowQuoteMark mark;
    mark.record_ticks = record_ticks_.load(std::memory_order_relaxed);
    const double near_entry = near_entry_score_.load(std::memory_order_relaxed);
    const Engine::EngineLock lock(engine_.mutex_);
    const auto it = engine_.symbols_.find(ticker);
    // A ticker without a row still reports record_ticks; may_wake keeps its default.
    if (it == engine_.symbols_.end()) return mark;
    SymbolState& row = it->second;
    mark.may_wake = row.refresh_class(near_entry) != kQuietRefreshClass;
    if (row.qty > 0) {
        row.last_price = price;
        // Without an average price there is no basis for a profit figure, so the previous one
        // stays.
        if (row.avg_price > 0) row.unrealized_pnl = position_pnl(row.side, row.avg_price, price, row.qty);
    }
    return mark;
}

// The two stores are separate: a mark running meanwhile may pair one new value with one old.
void EngineFeedHost::follow_settings(const SettingsRecord& desk) {
    record_ticks_.store(desk.record_ticks, std::memory_order_relaxed);
    near_entry_score_.store(SymbolState::near_entry_score(desk), std::memory_order_relaxed);
}

void EngineFeedHost::wake_worker() { engine_.wake_.exchange(true); }

Result<std::vector<Bar>> EngineFeedHost::minute_history(const std::string& ticker) {
    // Copied out, because the views pointer is a temporary that ends with this statement.
    const std::string broker = engine_.settings_.views()->desk.broker;
    return engine_.session_.intraday_bars(ticker, "1min", minute_history_lookback(broker));
}

}  // namespace kestrune
