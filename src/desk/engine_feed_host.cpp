#include "desk/engine_feed_host.h"

#include "desk/engine.h"
#include "desk_core/cents.h"
#include "desk_core/session_rules.h"

namespace kestrune {
namespace {

constexpr int kQuietRefreshClass = 2;

}  // namespace

RowQuoteMark EngineFeedHost::mark_row(const std::string& ticker, double price) {
    // One look at the row under the desk lock serves both its mark and
    // whether this quote may wake the worker for it.
    RowQuoteMark mark;
    const std::shared_ptr<const SettingsViews> settings = engine_.settings_.views();
    const Engine::EngineLock lock(engine_.mutex_);
    mark.record_ticks = settings->desk.record_ticks;
    const auto it = engine_.symbols_.find(ticker);
    if (it == engine_.symbols_.end()) return mark;
    SymbolState& row = it->second;
    mark.may_wake = row.refresh_class(settings->desk) != kQuietRefreshClass;
    if (row.qty > 0) {
        row.last_price = price;
        if (row.avg_price > 0) row.unrealized_pnl = position_pnl(row.side, row.avg_price, price, row.qty);
    }
    return mark;
}

void EngineFeedHost::wake_worker() { engine_.wake_.exchange(true); }

Result<std::vector<Bar>> EngineFeedHost::minute_history(const std::string& ticker) {
    const std::string broker = engine_.settings_.views()->desk.broker;
    return engine_.session_.intraday_bars(ticker, "1min", minute_history_lookback(broker));
}

}  // namespace kestrune
