// The Engine's Scout: starting, cancelling and scheduling passes through its
// runner, and putting a pass's picks on the watchlist.

#include <algorithm>
#include <mutex>
#include <utility>

#include "desk/engine.h"
#include "desk/scout_watch_additions.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/eastern_time.h"

namespace kestrune {

bool Engine::start_scout() {
    const ScopedDataFolder folder_guard(desk_folder);
    // Under the lifecycle lock a start cannot slip in after stop() has
    // joined the Scout.
    const std::scoped_lock lifecycle(lifecycle_mutex);
    return scout_runner.start();
}

void Engine::cancel_scout() { scout_runner.request_cancel(); }

void Engine::set_auto_scout(bool on) {
    const ScopedDataFolder folder_guard(desk_folder);
    const std::scoped_lock lifecycle(lifecycle_mutex);
    scout_runner.set_auto_scout(on);
}

void Engine::auto_scout_check() {
    // The worker never takes the lifecycle lock; stop() joins the worker
    // before the Scout, so no pass starts from here after a stop.
    scout_runner.auto_scout_check();
}

void Engine::apply_scout_picks(bool automatic) {
    const ScopedDataFolder folder_guard(desk_folder);
    const std::vector<ScoutPick> picks = scout_runner.results();
    std::vector<std::string> watchlist;
    std::string side;
    int watch_limit = 0;
    {
        const EngineLock lock(mutex);
        watchlist = desk.watchlist;
        side = desk.scout_side;
        watch_limit = desk.scout_watch_limit;
    }
    const ScoutWatchAdditions additions = scout_watch_additions(picks, watchlist, side, watch_limit);
    const std::string message = scout_additions_message(additions, side);

    std::vector<SymbolState> rows;
    std::vector<std::string> added;
    rows.reserve(additions.added.size());
    for (const ScoutPick& pick : additions.added) {
        SymbolState row = store.load_symbol(pick.symbol);
        row.symbol = pick.symbol;
        // As at start-up: the position itself comes from the broker sync or
        // the paper positions, never from the stored row.
        row.clear_position();
        row.tape_side = pick.side == "short" ? "short" : "long";
        if (row.last_price <= 0 && pick.price > 0) row.last_price = pick.price;
        rows.push_back(std::move(row));
        added.push_back(pick.symbol);
    }
    std::vector<std::string> tickers;
    if (!rows.empty()) {
        // Rows change only under the desk-operations lock, which the worker
        // holds around each symbol pass.
        const std::scoped_lock operations(desk_operations_mutex);
        const EngineLock lock(mutex);
        for (SymbolState& row : rows) {
            if (std::find(desk.watchlist.begin(), desk.watchlist.end(), row.symbol) != desk.watchlist.end()) continue;
            desk.watchlist.push_back(row.symbol);
            // A row that appeared meanwhile (an adopted order) is kept.
            std::string key = row.symbol;
            symbols.try_emplace(std::move(key), std::move(row));
        }
        spread_desk_fields();
        publish_settings_locked();
        tickers.reserve(symbols.size());
        for (const auto& entry : symbols) tickers.push_back(entry.first);
    }
    {
        const EngineLock lock(mutex);
        desk_note = message;
    }
    scout_runner.set_status_line(message);
    if (!added.empty()) {
        if (connected.load()) {
            session.start_stream(tickers);
            enqueue_history(added, eastern_yyyymmdd(wall.now_ms()));
        }
        save_settings();
    }
    std::string line = "Watchlist updated +";
    line += std::to_string(added.size());
    line += " / -0";
    if (automatic) line += " (auto, nothing pruned)";
    log_info("SCOUT", line);
    wake.store(true);
}

}  // namespace kestrune
