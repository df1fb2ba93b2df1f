#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/time/clock.h"
#include "scout/monitor_host.h"

namespace kestrune {

// The Monitor operations: Add and Remove by hand, the Scout side, Apply of
// the Scout's picks, and the sync that makes the symbol table, the stream and
// the 1-minute history queue follow the watchlist. Each reports to the user
// through the desk note (and Apply also through the Scout status line);
// nothing here fails with an error.
//
// Threads: every member is safe from any thread (the UI thread, the Scout
// thread) and is called without the Engine mutex. One watchlist mutex
// serialises every edit from its first read of the list to its last step, so
// an Add racing an automatic Apply is not lost between Apply's copy of the
// list and its sync. Lock order: watchlist mutex, then whatever the host takes
// (the settings save, the Engine mutex, the state store, the history queue);
// the watchlist mutex is never taken under any of them.
class WatchlistDesk {
public:
    WatchlistDesk(MonitorHost& host, const Clock& wall);
    WatchlistDesk(const WatchlistDesk&) = delete;
    WatchlistDesk& operator=(const WatchlistDesk&) = delete;

    // Adds the ticker to the Long Monitor (any side but "short") or the Short
    // Monitor, or moves it there when it is listed and not locked. False only
    // when the text cannot be a US stock ticker (us_equity_ticker): nothing
    // is listed or saved, and the desk note says why.
    bool add_to_monitor(std::string_view ticker, std::string_view side);
    // Removes the ticker unless its row is locked.
    void remove_from_monitor(std::string_view ticker);
    // "long", "short" or "both"; without a margin account, or for any other
    // text, "long". Saved with the settings.
    void set_scout_side(std::string_view side);
    // Merges the last picks into the watchlist (an automatic pass also prunes
    // the side's unlocked names) and writes their leads into the rows.
    void apply_scout_picks(bool automatic);
    // The watchlist, the symbol table, the stream and the 1-minute queue
    // follow the list (entries that are no ticker are dropped, a locked
    // symbol the list leaves out stays); saves the settings.
    void sync_watchlist_symbols(const std::vector<std::string>& list);

private:
    // How the sync's own note (kept and dropped names) reaches the desk note.
    enum class SyncNote { replace, append };

    // The sync; the caller holds edit_mutex_. Returns the sync's note, empty
    // when it kept and dropped nothing.
    std::string sync_locked(const std::vector<std::string>& list, SyncNote note_mode);

    MonitorHost& host_;
    const Clock& wall_;
    std::mutex edit_mutex_;
};

}  // namespace kestrune
