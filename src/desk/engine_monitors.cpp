// The Engine's Monitors: every edit of the watchlist runs through its
// WatchlistDesk, one at a time under the watchlist lock, in the desk's folder.

#include <mutex>

#include "desk/engine.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

bool Engine::add_to_monitor(const std::string& ticker, const std::string& side) {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock edit(watchlist_mutex_);
    return watchlist_.add_to_monitor(ticker, side);
}

void Engine::remove_from_monitor(const std::string& ticker) {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock edit(watchlist_mutex_);
    watchlist_.remove_from_monitor(ticker);
}

void Engine::set_scout_side(const std::string& side) {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock edit(watchlist_mutex_);
    watchlist_.set_scout_side(side);
}

void Engine::sync_watchlist_symbols(const std::vector<std::string>& list) {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock edit(watchlist_mutex_);
    watchlist_.sync_watchlist_symbols(list);
}

void Engine::apply_scout_picks(bool automatic) {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock edit(watchlist_mutex_);
    watchlist_.apply_scout_picks(automatic);
}

}  // namespace kestrune
