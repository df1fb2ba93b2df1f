#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"
#include "journal/blocked_ghost.h"
#include "journal/ghost_slot_cache.h"
#include "journal/reason_book_stats.h"
#include "journal/snapshot_changes.h"

namespace kestrune {

// Everything the tracker keeps, as a copy (for views, tests and restarts).
struct BlockedGhostTrackerState {
    std::vector<BlockedGhost> open;
    std::set<std::string> episodes;
    std::map<std::string, ReasonBookStats> by_reason_book;
    std::vector<nlohmann::json> recent;  // newest first
    std::int64_t opened_total = 0;
    std::int64_t dropped_cap = 0;
};

// The blocked ghosts of one desk: opens a counterfactual position for each
// block episode (a symbol, book and side that stays blocked), replays it
// through the desk's exit rules, grades it when it closes, and keeps four
// files in its folder: "blocked_ghosts.jsonl" and "blocked_ghosts.csv" (one
// line per closed ghost, for the user), "blocked_ghosts_open.json" (the open
// set, episodes and counters) and "blocked_ghost_stats.json" (results per
// block code and book, and the newest closed ghosts). It never places an
// order or touches a real position.
//
// The open set is written whole by the sweep at most every 30 s; between,
// each change (a ghost opened, sold or closed, episodes begun or ended) is
// appended to "blocked_ghosts_open.changes.jsonl", so a change costs the
// same however many ghosts are open.
//
// Threads: it owns none. Every public member takes the tracker's mutex for
// its whole run (file writes included) and is safe from any thread; the
// mutex is a leaf apart from the file-health locks and the log's.
class BlockedGhostTracker {
public:
    static constexpr std::size_t kMaxOpen = 300;
    static constexpr std::size_t kMaxAlsoBlocked = 8;
    static constexpr std::int32_t kMissingSweepsToCensor = 60;
    // An episode key whose symbol has no open ghost is forgotten after this
    // many non-empty price maps in a row without the symbol.
    static constexpr std::int32_t kMissingSweepsToForgetEpisode = 60;
    static constexpr std::int64_t kQuietSaveMs = 30'000;
    static constexpr std::size_t kRecentKept = 200;

    static constexpr const char* kClosedLinesFile = "blocked_ghosts.jsonl";
    static constexpr const char* kCsvFile = "blocked_ghosts.csv";
    static constexpr const char* kOpenFile = "blocked_ghosts_open.json";
    static constexpr const char* kOpenChangesFile = "blocked_ghosts_open.changes.jsonl";
    static constexpr const char* kStatsFile = "blocked_ghost_stats.json";

    // Loads the open set and the statistics of the folder. A file that is
    // not readable JSON is kept aside as "<name>.bad-<UTC time>" (the clock
    // names it) and the tracker starts without it.
    explicit BlockedGhostTracker(std::string directory, const Clock& clock = system_clock());

    BlockedGhostTracker(const BlockedGhostTracker&) = delete;
    BlockedGhostTracker& operator=(const BlockedGhostTracker&) = delete;

    // symbol "|" book "|" side.
    static std::string episode_key(const std::string& symbol, const std::string& book, const std::string& side);

    // The episode already has (or had) its ghost, or a ghost of that symbol,
    // book and side is open.
    bool is_tracked(const std::string& symbol, const std::string& book, const std::string& side) const;
    bool has_open_same_side(const std::string& symbol, const std::string& book, const std::string& side) const;
    // A ghost of the symbol whose exit book (a swing book after a promotion)
    // is this book is open.
    bool has_open_for_book(const std::string& symbol, const std::string& book) const;
    bool has_open_for_symbol(const std::string& symbol) const;
    std::size_t open_count() const;
    std::size_t episode_count() const;

    // The block ended: the next block of the symbol, book and side may open
    // a new ghost. Open ghosts are not touched.
    void end_episode(const std::string& symbol, const std::string& book, const std::string& side);

    // One more gate blocked the open ghost of the symbol, book and side:
    // its code is kept (at most 8, none twice, not the ghost's own). Saved
    // with the next flush.
    void add_also_blocked(const std::string& symbol, const std::string& book, const std::string& side,
                          const std::string& code);

    // Opens the ghost of a blocked entry; its id, or "" when none opened (no
    // symbol, book, price, settings or risk; the episode has had its ghost;
    // one is open; 300 are open, which counts the episode as dropped once).
    std::string open_ghost(const BlockedGhostSeed& seed);

    // Replays one decision cycle on the open ghosts of the symbol whose exit
    // book is this book; saves when one of them sold or closed.
    void step(const std::string& symbol, const std::string& book, const GhostStepInput& input);

    // Once per desk pass: resting stops and targets at the swept prices, the
    // close-of-day flatten or promotion of day ghosts, day ghosts ended when
    // the session is known to be over (any known market state other than
    // "open"; "" and "unknown" end nothing), ghosts whose symbol has been
    // missing from 60 non-empty price maps closed as unresolved, stale
    // episode keys forgotten. Saves after a change, else every 30 s.
    void sweep(const std::map<std::string, double>& prices, const std::string& market_state, bool flatten_window,
               std::int64_t now_ms);

    BlockedGhostTrackerState state() const;
    // Snapshots the staged exits have built (once per symbol, series and
    // RSI period in a pass).
    std::size_t slot_snapshot_builds() const;

private:
    // A ghost's identity in the changes file: its id and side.
    static std::string ghost_key(const BlockedGhost& ghost);
    std::string path_of(const char* name) const;
    void load();
    void load_open();
    void load_stats();
    void set_aside(const std::string& path);
    void replay_open_change(const nlohmann::json& change);
    bool note_missing_symbols(const std::map<std::string, double>& prices);
    void add_episode(const std::string& key);
    void drop_episode(const std::string& key);
    // Closed ghosts leave (their lines, rows and statistics written) and the
    // changes since the last save are recorded: the ghosts at `touched`
    // (indices into open_) and those still unsaved, episodes, counters. With
    // `whole` the open set is written whole instead.
    void flush(std::int64_t now_ms, const std::vector<std::size_t>& touched, bool whole = false);
    void write_closed(const BlockedGhost& ghost);
    std::string open_text() const;
    std::string open_change_text() const;
    void save_stats();
    bool has_open_same_side_locked(const std::string& symbol, const std::string& book, const std::string& side) const;
    bool has_open_for_symbol_locked(const std::string& symbol) const;

    const std::string directory_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<BlockedGhost> open_;
    std::set<std::string> episodes_;
    std::map<std::string, std::int32_t> episode_missing_;  // by symbol; not persisted
    std::map<std::string, ReasonBookStats> by_reason_book_;
    std::deque<nlohmann::json> recent_;
    std::int64_t opened_total_ = 0;
    std::int64_t dropped_cap_ = 0;
    std::int64_t last_save_ms_ = 0;  // the open set last written whole
    SnapshotChanges open_file_;
    // Changes not yet on disk: ghosts by id (an open ghost that shares one
    // is only written once more), closed ghosts by ghost_key, episodes begun
    // and ended (never both).
    std::set<std::string, std::less<>> unsaved_ghosts_;
    std::vector<std::string> unsaved_closed_;
    std::set<std::string> episodes_begun_;
    std::set<std::string> episodes_ended_;
    GhostSlotCache slots_;
    FileHealth open_health_{"ENGINE", "Writing blocked_ghosts_open.json"};
    FileHealth stats_health_{"ENGINE", "Writing blocked_ghost_stats.json"};
    FileHealth lines_health_{"ENGINE", "Appending to blocked_ghosts.jsonl"};
    FileHealth csv_health_{"ENGINE", "Appending to blocked_ghosts.csv"};
};

}  // namespace kestrune
