/*
 * Follows entries that were blocked as if they had been taken, to show how they would have ended.
 * open_ghost starts a ghost from a seed, step replays the exit rules on it with new market data,
 * and sweep then closes the desk's pass with resting fills, the end of the day and vanished
 * symbols. An episode key allows one ghost per blocked symbol, book and side until the episode
 * ends, even if the ghost closes sooner. The calling methods lock mutex_ around this shared state;
 * helpers such as flush rely on that lock. Changes collect in unsaved sets that flush writes out.
 */
#include "journal/blocked_ghost_tracker.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "desk_core/desk_values.h"
#include "desk_core/strategy_rules.h"
#include "foundation/log.h"
#include "foundation/text/number_text.h"
#include "signals/committee/block_labels.h"

namespace kestrune {
namespace {

const char* const kCensorReason = "unresolved: symbol left the watchlist";
const char* const kFlattenReason = "flatten into close";
const char* const kSessionEndedReason = "flatten into close (session ended)";

// These words form the last part of an episode key, so a caller asking about an episode must pass
// exactly "short" or "long" to match it.
std::string side_text(bool is_short) { return is_short ? "short" : "long"; }

// The symbol of an episode key (the text before its first "|").
std::string episode_symbol(const std::string& key) { return key.substr(0, key.find('|')); }

// "Blocked ghost long day_long @ 100.00 stop 98.00 target 104.00 - <label> (<detail>)"
std::string opened_line(const BlockedGhost& ghost) {
    std::string line = "Blocked ghost ";
    line += ghost.side;
    line += ' ';
    line += ghost.book;
    line += " @ ";
    line += format_fixed(ghost.entry_px, 2);
    line += " stop ";
    line += format_fixed(ghost.stop_px, 2);
    // A ghost without a target holds 0 here, and the line then leaves the target out.
    if (ghost.target_px > 0) {
        line += " target ";
        line += format_fixed(ghost.target_px, 2);
    }
    line += " - ";
    line += block_label(ghost.block_code);
    if (!ghost.block_detail.empty()) {
        line += " (";
        line += ghost.block_detail;
        line += ')';
    }
    return line;
}

// The market state is known and says the session is not running: only then
// does the day of a day ghost end. Empty and "unknown" (a desk that has not
// heard from its clock yet, as after a restart) end nothing.
bool session_known_over(const std::string& market_state) {
    return !market_state.empty() && market_state != "unknown" && market_state != "open";
}

}  // namespace

BlockedGhostTracker::BlockedGhostTracker(std::string directory, const Clock& clock)
    : directory_(std::move(directory)),
      clock_(clock),
      open_file_(path_of(kOpenFile), path_of(kOpenChangesFile)) {
    load();
}

// For example "ABC", "day_long" and "long" give "ABC|day_long|long". The symbol has to come first
// and hold no '|' itself, because episode_symbol cuts at the first one.
std::string BlockedGhostTracker::episode_key(const std::string& symbol, const std::string& book,
                                             const std::string& side) {
    std::string key = symbol;
    key += '|';
    key += book;
    key += '|';
    key += side;
    return key;
}

// Both tests are needed: a closed ghost can leave its episode running, and end_episode can remove
// the key while the ghost is still open.
bool BlockedGhostTracker::is_tracked(const std::string& symbol, const std::string& book,
                                     const std::string& side) const {
    std::scoped_lock lock(mutex_);
    return episodes_.count(episode_key(symbol, book, side)) > 0 || has_open_same_side_locked(symbol, book, side);
}

bool BlockedGhostTracker::has_open_same_side(const std::string& symbol, const std::string& book,
                                             const std::string& side) const {
    std::scoped_lock lock(mutex_);
    return has_open_same_side_locked(symbol, book, side);
}

// The caller must hold mutex_. The match is on book, the book of the entry, which promotion to a
// swing leaves alone, so a promoted day ghost still blocks a second one from the same day book.
bool BlockedGhostTracker::has_open_same_side_locked(const std::string& symbol, const std::string& book,
                                                    const std::string& side) const {
    return std::any_of(open_.begin(), open_.end(), [&](const BlockedGhost& g) {
        return g.symbol == symbol && g.book == book && g.side == side;
    });
}

// Looks at exit_book, as step does: once promoted, a long day ghost is found under "swing_long"
// and no longer under its day book.
bool BlockedGhostTracker::has_open_for_book(const std::string& symbol, const std::string& book) const {
    std::scoped_lock lock(mutex_);
    return std::any_of(open_.begin(), open_.end(),
                       [&](const BlockedGhost& g) { return g.symbol == symbol && g.exit_book == book; });
}

bool BlockedGhostTracker::has_open_for_symbol(const std::string& symbol) const {
    std::scoped_lock lock(mutex_);
    return has_open_for_symbol_locked(symbol);
}

bool BlockedGhostTracker::has_open_for_symbol_locked(const std::string& symbol) const {
    return std::any_of(open_.begin(), open_.end(), [&](const BlockedGhost& g) { return g.symbol == symbol; });
}

std::size_t BlockedGhostTracker::open_count() const {
    std::scoped_lock lock(mutex_);
    return open_.size();
}

std::size_t BlockedGhostTracker::episode_count() const {
    std::scoped_lock lock(mutex_);
    return episodes_.size();
}

// Frees the key for a new ghost but leaves an open one running to its own exit. Nothing is written
// here; the removal waits in the unsaved sets for the next flush.
void BlockedGhostTracker::end_episode(const std::string& symbol, const std::string& book, const std::string& side) {
    std::scoped_lock lock(mutex_);
    drop_episode(episode_key(symbol, book, side));
}

// Keeps the unsaved sets as the net difference from the last successful save. A saved key that was
// dropped and comes back before the next flush is just taken out of episodes_ended_, since the
// file still has it. The caller must hold mutex_.
void BlockedGhostTracker::add_episode(const std::string& key) {
    if (!episodes_.insert(key).second) return;
    if (episodes_ended_.erase(key) == 0) episodes_begun_.insert(key);
}

// The mirror of add_episode: a key begun and dropped between two saves leaves no trace in either
// set, while a key already saved goes into episodes_ended_.
void BlockedGhostTracker::drop_episode(const std::string& key) {
    if (episodes_.erase(key) == 0) return;
    if (episodes_begun_.erase(key) == 0) episodes_ended_.insert(key);
}

void BlockedGhostTracker::add_also_blocked(const std::string& symbol, const std::string& book,
                                           const std::string& side, const std::string& code) {
    if (code.empty()) return;
    std::scoped_lock lock(mutex_);
    const auto ghost = std::find_if(open_.begin(), open_.end(), [&](const BlockedGhost& g) {
        return g.symbol == symbol && g.book == book && g.side == side;
    });
    // The code that blocked the entry in the first place is already in block_code and is not
    // repeated in the list.
    if (ghost == open_.end() || code == ghost->block_code) return;
    std::vector<std::string>& codes = ghost->also_blocked;
    if (codes.size() >= kMaxAlsoBlocked || std::find(codes.begin(), codes.end(), code) != codes.end()) return;
    codes.push_back(code);
    // Only marks the ghost; the new code reaches the file with the next flush.
    unsaved_ghosts_.insert(ghost->id);
}

// Returns the id of the new ghost, or an empty string when none was opened.
std::string BlockedGhostTracker::open_ghost(const BlockedGhostSeed& seed) {
    if (seed.symbol.empty() || !value_is_set(seed.entry_price) || !seed.settings) return {};
    BlockedGhost ghost = BlockedGhost::from_blocked_entry(seed);
    // Refused before the episode begins, so a later seed for the same key can still open a ghost
    // once its risk can be worked out.
    if (ghost.book.empty() || !value_is_set(ghost.initial_risk)) return {};
    const std::string key = episode_key(ghost.symbol, ghost.book, side_text(seed.is_short));

    std::scoped_lock lock(mutex_);
    if (episodes_.count(key) > 0) return {};
    if (has_open_same_side_locked(ghost.symbol, ghost.book, ghost.side)) return {};
    // The key goes in before the cap is tested. An entry turned away at the cap therefore counts
    // once in dropped_cap_, and repeats of it stop at the episode test above until the episode
    // ends.
    add_episode(key);
    if (open_.size() >= kMaxOpen) {
        ++dropped_cap_;
        return {};
    }
    ++opened_total_;
    open_.push_back(ghost);
    log_info(ghost.symbol, opened_line(ghost));
    flush(seed.ts_ms, {open_.size() - 1});
    return ghost.id;
}

void BlockedGhostTracker::step(const std::string& symbol, const std::string& book, const GhostStepInput& input) {
    std::scoped_lock lock(mutex_);
    bool changed = false;
    std::vector<std::size_t> stepped;
    for (std::size_t i = 0; i < open_.size(); ++i) {
        BlockedGhost& ghost = open_[i];
        // Selecting by exit_book hands a promoted ghost to the swing book's input from its next
        // step on.
        if (ghost.closed || ghost.symbol != symbol || ghost.exit_book != book) continue;
        const std::int32_t shares = ghost.row.qty;
        // Ghosts stepped in the same pass share slots_, so they can reuse snapshots; sweep empties
        // it at the end of the pass.
        ghost.step(input, GhostExitRules{}, &slots_);
        stepped.push_back(i);
        // Only a sale or a close calls for a write. A moved stop or peak alone waits for the
        // periodic whole save, though a write set off by one ghost also carries the others stepped
        // here.
        if (ghost.closed || ghost.row.qty != shares) changed = true;
    }
    if (changed) flush(input.now_ms, stepped);
}

void BlockedGhostTracker::sweep(const std::map<std::string, double>& prices, const std::string& market_state,
                                bool flatten_window, std::int64_t now_ms) {
    std::scoped_lock lock(mutex_);
    // The sweep ends the desk's pass; the next pass builds fresh snapshots.
    slots_.clear();
    if (open_.empty() && episodes_.empty()) return;

    const bool market_open = market_state == "open";
    const bool session_over = session_known_over(market_state);
    std::vector<std::size_t> touched;  // the ghosts that sold, closed or were promoted
    for (std::size_t i = 0; i < open_.size(); ++i) {
        BlockedGhost& ghost = open_[i];
        if (ghost.closed) continue;
        const auto found = prices.find(ghost.symbol);
        if (found == prices.end()) {
            // An empty map means that no prices came at all, which says nothing about this symbol,
            // so it does not count as a miss.
            if (prices.empty()) continue;
            ghost.missing_sweeps = std::min(ghost.missing_sweeps + 1, kMissingSweepsToCensor);
            if (ghost.missing_sweeps >= kMissingSweepsToCensor) {
                // With no current price to use, the ghost closes at its last mark.
                ghost.close(ghost.last_mark, kCensorReason, now_ms, true);
                touched.push_back(i);
            }
            continue;
        }
        // Misses must come in a row: being listed resets the count, even when the price itself
        // turns out to be unset below.
        ghost.missing_sweeps = 0;
        const double price = found->second;
        if (!value_is_set(price)) continue;

        if (market_open) {
            if (flatten_window && ghost.row.day_entry) {
                CloseWindowPosition position;
                position.day = true;
                position.strategy = ghost.row.strategy;
                position.short_side = ghost.row.side == 2;
                // A sweep gets no permission of its own, so it uses the one the last step stored.
                position.permission = ghost.last_permission;
                position.window_open = true;
                if (flatten_at_close_due(position)) {
                    ghost.mark(price);
                    ghost.trim(ghost.row.qty, price, kFlattenReason, now_ms);
                    touched.push_back(i);
                    // The whole position has just been sold, so there is nothing left for a
                    // resting fill. A promoted ghost does go on to that check, at the same price.
                    continue;
                }
                if (day_to_swing_promotion(position, ghost.allow_day_to_swing)) {
                    ghost.promote_to_swing();
                    touched.push_back(i);
                }
            }
            const std::int32_t shares = ghost.row.qty;
            // The share count is compared as well, so that a partial fill is saved even if the
            // call does not report it.
            const bool filled = ghost.check_resting_fills(price, now_ms) || ghost.row.qty != shares;
            // A ghost promoted above is already listed. Indexes are added in rising order, so
            // looking at the last one is enough to avoid a duplicate.
            if (filled && (touched.empty() || touched.back() != i)) touched.push_back(i);
        } else if (session_over && ghost.row.day_entry && value_is_set(ghost.last_mark)) {
            // Sold at the last mark and not at this sweep's price, which may come from outside the
            // session.
            ghost.trim(ghost.row.qty, ghost.last_mark, kSessionEndedReason, now_ms);
            touched.push_back(i);
        }
    }
    // The call has to stand first: after a true touched test, || would skip it and the misses of
    // this sweep would go uncounted.
    const bool changed = note_missing_symbols(prices) || !touched.empty();

    // Every 30 s the open set is written whole, with the marks of ghosts
    // that did not change.
    const bool whole = !open_.empty() && now_ms - last_save_ms_ >= kQuietSaveMs;
    if (changed || whole) flush(now_ms, touched, whole);
}

// Counts, for each symbol of an episode key, the non-empty price maps in a
// row that lack it while it has no open ghost, and forgets its keys at the
// limit: a symbol that left the watchlist would otherwise keep its keys
// for ever. Returns whether keys were forgotten.
bool BlockedGhostTracker::note_missing_symbols(const std::map<std::string, double>& prices) {
    // The counts stay as they are, neither raised nor reset.
    if (prices.empty()) return false;
    std::map<std::string, std::int32_t> missing;
    for (const std::string& key : episodes_) {
        const std::string symbol = episode_symbol(key);
        // A symbol may have several keys, for different books or sides, but counts once per sweep.
        if (missing.count(symbol) > 0) continue;
        if (prices.count(symbol) > 0 || has_open_for_symbol_locked(symbol)) continue;
        const auto before = episode_missing_.find(symbol);
        // Only symbols still missing enter the new map. One at 4 goes to 5, while one that is back
        // or has an open ghost is left out and so starts again from 0.
        missing[symbol] = (before == episode_missing_.end() ? 0 : before->second) + 1;
    }
    // Collected first, because drop_episode erases from episodes_ and would invalidate the
    // iterator of a loop over it.
    std::vector<std::string> forgotten;
    for (const std::string& key : episodes_) {
        const auto count = missing.find(episode_symbol(key));
        if (count != missing.end() && count->second >= kMissingSweepsToForgetEpisode) forgotten.push_back(key);
    }
    for (const std::string& key : forgotten) drop_episode(key);
    std::erase_if(missing, [](const auto& entry) { return entry.second >= kMissingSweepsToForgetEpisode; });
    episode_missing_ = std::move(missing);
    return !forgotten.empty();
}

// The caller must hold mutex_. The touched indexes refer to open_ as it is on entry, so they are
// turned into ids before closed ghosts are erased and the rest move up.
void BlockedGhostTracker::flush(std::int64_t now_ms, const std::vector<std::size_t>& touched, bool whole) {
    bool wrote = false;
    for (const std::size_t i : touched) {
        if (!open_[i].closed) unsaved_ghosts_.insert(open_[i].id);
    }
    for (const BlockedGhost& ghost : open_) {
        if (!ghost.closed) continue;
        // A closed ghost is written out before it leaves open_, and its key is kept so that the
        // open file can record the departure.
        write_closed(ghost);
        unsaved_closed_.push_back(ghost_key(ghost));
        wrote = true;
    }
    // The rows are large: the open ones move only when a closed one leaves.
    if (wrote) std::erase_if(open_, [](const BlockedGhost& ghost) { return ghost.closed; });
    std::error_code ignored;
    std::filesystem::create_directories(directory_, ignored);
    // A whole save replaces the contents with the full set. Otherwise only the changes are
    // recorded, and the full text is built only if record asks for it.
    const Status saved = whole ? open_file_.compact(open_text())
                               : open_file_.record(open_change_text(), [this] { return open_text(); });
    // The unsaved sets are cleared only after a successful write; after a failure they stay, and
    // the next flush carries the same changes again.
    if (open_health_.note(saved).ok()) {
        unsaved_ghosts_.clear();
        unsaved_closed_.clear();
        episodes_begun_.clear();
        episodes_ended_.clear();
    }
    if (wrote) save_stats();
    // Writes of changes do not put off the periodic save: after a whole save at 0 s and a change
    // at 20 s, the next whole one is still due at 30 s.
    if (whole) last_save_ms_ = now_ms;
}

// Copies everything under one lock, so the parts agree with each other and the caller can read
// them without holding it.
BlockedGhostTrackerState BlockedGhostTracker::state() const {
    std::scoped_lock lock(mutex_);
    BlockedGhostTrackerState copy;
    copy.open = open_;
    copy.episodes = episodes_;
    copy.by_reason_book = by_reason_book_;
    copy.recent.assign(recent_.begin(), recent_.end());
    copy.opened_total = opened_total_;
    copy.dropped_cap = dropped_cap_;
    return copy;
}

std::size_t BlockedGhostTracker::slot_snapshot_builds() const {
    std::scoped_lock lock(mutex_);
    return slots_.builds();
}

}  // namespace kestrune
