/*
 * Keeps the Monitor's watchlist and its table of symbol rows in step while the trader or a scout
 * run changes them. Adding, removing and applying picks each work out a new list and hand it to
 * sync_locked, which rebuilds the table, stores the list, updates the stream and history, and
 * saves. The edits hold edit_mutex_ across their separate with_desk calls, so a list copied in one
 * call is not overtaken by another edit before it is written back. A row that is locked when the
 * table is rebuilt stays, whatever list was asked for.
 */
#include "scout/watchlist_desk.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/text/ticker.h"
#include "foundation/time/eastern_time.h"
#include "scout/monitor_merge.h"
#include "scout/monitor_rows.h"
#include "scout/scout_apply_message.h"
#include "scout/scout_snapshot.h"

namespace kestrune {
namespace {

// A text joined piece by piece (GCC 12 warns falsely on some chains of +).
std::string watchlist_text(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text += part;
    return text;
}

// How much of a refused watchlist entry the desk note shows.
constexpr std::size_t kShownEntryChars = 24;

// A refused entry as the desk note names it: quoted, printable ASCII only,
// cut short. The entry came from outside and never was a ticker.
std::string watchlist_shown_entry(std::string_view entry) {
    std::string shown = "\"";
    // Works byte by byte, so a two-byte UTF-8 letter shows as two question marks. An entry of 30
    // characters shows its first 24 and then three dots.
    for (const char c : entry.substr(0, kShownEntryChars)) {
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    if (entry.size() > kShownEntryChars) shown += "...";
    shown += '"';
    return shown;
}

// The range runs from tab to carriage return, which takes in the line breaks. An empty text counts
// as blank too, and add_to_monitor relies on that to ask for a ticker.
bool watchlist_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string watchlist_joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

void watchlist_append_note(std::string& note, const std::string& extra) {
    if (extra.empty()) return;
    if (!note.empty()) note += ' ';
    note += extra;
}

// The watchlist entries as tickers: refused and blank entries dropped,
// repeats dropped (the first stays), order kept.
struct CleanedList {
    std::vector<std::string> symbols;
    std::vector<std::string> refused;  // non-blank entries that are no ticker
};

CleanedList watchlist_cleaned(const std::vector<std::string>& list) {
    CleanedList cleaned;
    std::unordered_set<std::string> seen;
    for (const std::string& entry : list) {
        std::string symbol = normalize_ticker(entry);
        if (symbol.empty()) {
            // A blank entry vanishes silently; one with text is kept as it was written, so that
            // the note can name it.
            if (!watchlist_blank(entry)) cleaned.refused.push_back(entry);
        } else if (seen.insert(symbol).second) {
            cleaned.symbols.push_back(std::move(symbol));
        }
    }
    return cleaned;
}

// Locked symbols of the table that the list leaves out: those of the current
// watchlist in its order, then the others in symbol order. A locked row's
// order or position would be orphaned if its row went.
std::vector<std::string> watchlist_locked_missing(const MonitorDesk& desk, const std::vector<std::string>& list) {
    // Grows as take accepts symbols, so one that stands twice in the old watchlist is returned
    // once. With the list MSFT, the old watchlist NVDA, MSFT and locked rows for all of NVDA, MSFT
    // and AMD, the result is NVDA, AMD.
    std::unordered_set<std::string> listed(list.begin(), list.end());
    std::vector<std::string> missing;
    const auto take = [&](const std::string& symbol) {
        const auto row = desk.symbols.find(symbol);
        if (row == desk.symbols.end() || !row_is_locked(row->second)) return;
        if (listed.insert(symbol).second) missing.push_back(symbol);
    };
    for (const std::string& entry : desk.desk.watchlist) take(normalize_ticker(entry));
    // The table is a hash map with no dependable order, so the remaining symbols pass through a
    // sorted set to give the same result each time.
    std::set<std::string> others;
    for (const auto& [symbol, row] : desk.symbols) {
        if (row_is_locked(row) && !listed.contains(symbol)) others.insert(symbol);
    }
    for (const std::string& symbol : others) take(symbol);
    return missing;
}

// Both sentences can appear together. An empty result means nothing was kept or refused, and
// sync_locked then leaves the desk note alone.
std::string watchlist_sync_note(const std::vector<std::string>& kept, const std::vector<std::string>& refused) {
    std::string note;
    if (!kept.empty()) {
        note = watchlist_text(
            {"Kept ", watchlist_joined(kept), " on Monitor \u2014 open lot, working order, or overnight buy cap."});
    }
    if (!refused.empty()) {
        std::vector<std::string> shown;
        for (const std::string& entry : refused) shown.push_back(watchlist_shown_entry(entry));
        watchlist_append_note(note, watchlist_text({"Dropped ", watchlist_joined(shown), " \u2014 not a ticker."}));
    }
    return note;
}

// The scout_watch_limit an Apply uses: below 2 it adds one name.
int watchlist_apply_limit(std::int32_t scout_watch_limit) { return scout_watch_limit < 2 ? 1 : scout_watch_limit; }

// What step 1 of an Apply copies under the Engine mutex.
struct ApplyInputs {
    // The picks of both sides; apply_scout_picks narrows them to the chosen side later.
    std::vector<ScoutPick> picks;
    std::vector<std::string> watchlist;
    std::string side;
    std::set<std::string> locked;
    // Filled only by an automatic Apply for a single side: the watchlist names that stand on the
    // other side.
    std::set<std::string> keep;
    int limit = 1;
    bool journal = false;
};

// Takes copies, so the merge can work from one consistent view after with_desk has returned.
ApplyInputs watchlist_apply_inputs(const MonitorDesk& desk, bool automatic) {
    ApplyInputs in;
    in.picks = desk.picks;
    in.watchlist = desk.desk.watchlist;
    in.side = desk.desk.scout_side;
    in.limit = watchlist_apply_limit(desk.desk.scout_watch_limit);
    in.journal = desk.desk.debug_decisions;
    for (const auto& [symbol, row] : desk.symbols) {
        if (row_is_locked(row)) in.locked.insert(symbol);
    }
    if (automatic && in.side != "both") {
        // The other side's Monitor stays as it is.
        const bool keep_short = in.side != "short";
        for (const std::string& symbol : in.watchlist) {
            const auto row = desk.symbols.find(symbol);
            // A listed name without a row counts as long. With the side "long" the names with
            // short rows are kept; with "short" the long ones and those without a row are.
            const bool is_short = row != desk.symbols.end() && row->second.is_short();
            if (is_short == keep_short) in.keep.insert(symbol);
        }
    }
    return in;
}

}  // namespace

WatchlistDesk::WatchlistDesk(MonitorHost& host, const Clock& wall) : host_(host), wall_(wall) {}

// A refused text changes only the note and returns false. A listed ticker changes side in place
// unless its row is locked, and returns true even when it stays where it is. A new ticker goes
// through sync_locked first, because its row must exist before a side or price can be set on it.
bool WatchlistDesk::add_to_monitor(std::string_view ticker, std::string_view side) {
    const std::string symbol = us_equity_ticker(ticker).value_or("");
    // Any side text other than "short" counts as long.
    const bool short_side = side == "short";
    const std::string tape_side = short_side ? "short" : "long";
    const std::string_view target = monitor_name(short_side);
    // Held to the end, because the list copied below later replaces the whole watchlist; an edit
    // made in between would be lost.
    const std::scoped_lock edit(edit_mutex_);
    if (symbol.empty()) {
        // Nothing is listed or saved: the text stays with the trader to mend.
        const std::string note =
            watchlist_blank(ticker)
                ? std::string("Type a ticker, then Add.")
                : watchlist_text({watchlist_shown_entry(ticker),
                                  " is not a US stock ticker (1 to 5 letters, a share class after a dot as in "
                                  "BRK.B). Nothing was added."});
        host_.with_desk([&](MonitorDesk& desk) { desk.desk_note = note; });
        return false;
    }

    bool listed = false;
    bool moved = false;
    std::vector<std::string> list;
    host_.with_desk([&](MonitorDesk& desk) {
        const std::vector<std::string>& watchlist = desk.desk.watchlist;
        // Stored entries are normalised for the comparison, so a differently written entry still
        // counts as listed and is not added twice.
        listed = std::any_of(watchlist.begin(), watchlist.end(),
                             [&](const std::string& entry) { return normalize_ticker(entry) == symbol; });
        if (!listed) {
            list = watchlist;
            // Written before the sync, so that its append mode can put any remark about kept or
            // refused entries behind this sentence.
            desk.desk_note = watchlist_text({"Added ", symbol, " to ", target, "."});
            return;
        }
        const auto row = desk.symbols.find(symbol);
        if (row != desk.symbols.end() && row_is_locked(row->second)) {
            const std::string_view current = monitor_name(row->second.is_short());
            desk.desk_note = current == target ? watchlist_text({symbol, " is already on ", current, "."})
                                               : watchlist_text({symbol, " stays on ", current,
                                                                 " \u2014 open lot, working order, or overnight cap."});
            return;
        }
        if (row != desk.symbols.end()) {
            row->second.tape_side = tape_side;
            ++row->second.monitor_edits;
            host_.save_row(row->second);
        }
        desk.desk_note = watchlist_text({"Moved ", symbol, " to ", target, "."});
        moved = true;
    });
    if (listed) {
        // A move does not pass through sync_locked, which wakes the host itself, so the wake is
        // done here.
        if (moved) host_.wake();
        return true;
    }

    list.push_back(symbol);
    // The returned note is not needed, as append mode has already put it on the desk.
    static_cast<void>(sync_locked(list, SyncNote::append));

    host_.with_desk([&](MonitorDesk& desk) {
        const auto row = desk.symbols.find(symbol);
        // The table was rebuilt since the last look and the row may have been loaded from storage,
        // so it is looked up afresh. A row with a quantity or a holding keeps the side it has.
        if (row == desk.symbols.end() || row->second.qty >= 1 || row->second.holding) return;
        row->second.tape_side = tape_side;
        ++row->second.monitor_edits;
        host_.save_row(row->second);
    });
    // The quote is read between two with_desk calls and fills only a row that has no positive
    // price yet, so a price that arrived in the meantime stands.
    const double price = reference_price(host_.cached_quote(symbol));
    if (price > 0) {
        host_.with_desk([&](MonitorDesk& desk) {
            const auto row = desk.symbols.find(symbol);
            if (row != desk.symbols.end() && !(row->second.last_price > 0)) row->second.last_price = price;
        });
    }
    return true;
}

// Builds the list without the ticker and leaves it to sync_locked to drop the row. A locked row
// ends the call early, with the watchlist untouched.
void WatchlistDesk::remove_from_monitor(std::string_view ticker) {
    const std::string symbol = normalize_ticker(ticker);
    if (symbol.empty()) return;
    const std::scoped_lock edit(edit_mutex_);
    bool locked = false;
    std::vector<std::string> list;
    host_.with_desk([&](MonitorDesk& desk) {
        const auto row = desk.symbols.find(symbol);
        if (row != desk.symbols.end() && row_is_locked(row->second)) {
            locked = true;
            desk.desk_note =
                watchlist_text({symbol, " stays on Monitor \u2014 open lot, working order, or overnight buy cap."});
            return;
        }
        // Leaves out every entry that normalises to the ticker, since one left behind would bring
        // the row back in the sync.
        for (const std::string& entry : desk.desk.watchlist) {
            if (normalize_ticker(entry) != symbol) list.push_back(entry);
        }
        desk.desk_note = watchlist_text({"Removed ", symbol, " from Monitor."});
    });
    if (locked) {
        log_info(symbol, "Keep on watchlist \u2014 open position or order in flight");
        return;
    }
    // If the row became locked after the check above, sync_locked puts the ticker back and appends
    // its "Kept" sentence to the note.
    static_cast<void>(sync_locked(list, SyncNote::append));
}

void WatchlistDesk::set_scout_side(std::string_view side) {
    const std::scoped_lock edit(edit_mutex_);
    std::string chosen;
    // Only the setting and the status text change here; the watchlist and its rows wait for the
    // next Apply.
    host_.with_desk([&](MonitorDesk& desk) {
        // Without a margin account, or with an unknown word, the choice falls back to "long".
        chosen = desk.desk.margin_account && (side == "short" || side == "both") ? std::string(side) : "long";
        desk.desk.scout_side = chosen;
        if (chosen == "short") {
            desk.scout_status =
                "Scout set to Shorts \u2014 Run Scout, then Apply to fill Short Monitor. Long Monitor stays.";
        } else if (chosen == "both") {
            desk.scout_status =
                "Scout set to Both \u2014 Run Scout, then Apply sends longs and shorts to the matching Monitor.";
        } else {
            desk.scout_status = "Scout set to Longs \u2014 Run Scout, then Apply to fill Long Monitor.";
        }
    });
    log_info("SCOUT", watchlist_text({"Scout side: ", chosen}));
    host_.save_settings();
}

// Copies its inputs, merges them outside with_desk, syncs the table, and only then writes prices,
// sides and leads. The last step must follow the sync, which creates the rows it fills and drops
// those no longer listed.
void WatchlistDesk::apply_scout_picks(bool automatic) {
    const std::scoped_lock edit(edit_mutex_);
    ApplyInputs in;
    host_.with_desk([&](MonitorDesk& desk) { in = watchlist_apply_inputs(desk, automatic); });

    // Must stay alive and unchanged to the end, because first_pick holds pointers into it and the
    // journal record takes its address.
    const std::vector<ScoutPick> picks = picks_for_side(in.picks, in.side);
    const MonitorMerge merge = merge_monitor_list(in.watchlist, picks, in.locked, in.limit, automatic, in.keep);
    ScoutApplyTally tally;
    tally.side = in.side;
    tally.automatic = automatic;
    // Counts every pick of the chosen side, while the yes counts below take in only those that
    // passed.
    tally.picks = picks.size();
    tally.added = merge.added;
    tally.removed = merge.removed;
    std::vector<std::pair<std::string, double>> prices;
    std::unordered_map<std::string, const ScoutPick*> first_pick;
    for (const ScoutPick& pick : picks) {
        // try_emplace leaves the first pick of a repeated symbol in place, so that one alone
        // decides the row's side and lead below.
        first_pick.try_emplace(pick.symbol, &pick);
        if (!pick.passed) continue;
        // The conditional yields the counter itself and not a copy, so the increment lands in the
        // tally.
        ++(pick.side == "short" ? tally.short_yes : tally.long_yes);
        if (pick.price > 0) prices.emplace_back(pick.symbol, pick.price);
    }

    // The returned text is kept because the message below overwrites the desk note; it is joined
    // to the end of that message.
    const std::string sync_note = sync_locked(merge.list, SyncNote::replace);

    host_.with_desk([&](MonitorDesk& desk) {
        for (const auto& [symbol, price] : prices) {
            // A pick may have no row, as the merge need not list it; such a pick is skipped and no
            // row is created for it.
            const auto row = desk.symbols.find(symbol);
            if (row != desk.symbols.end() && !(row->second.last_price > 0)) row->second.last_price = price;
        }
        for (auto& [symbol, row] : desk.symbols) {
            const auto found = first_pick.find(symbol);
            if (found == first_pick.end() || !found->second->passed) continue;
            set_row_scout_side(row, *found->second);
            if (apply_scout_lead(row, *found->second)) ++tally.leads;
        }
        // Built after the loop, which is where the leads it reports are counted.
        std::string message = scout_apply_message(tally);
        watchlist_append_note(message, sync_note);
        desk.scout_status = message;
        desk.desk_note = std::move(message);
    });

    std::string line = "Watchlist updated +";
    line += std::to_string(merge.added);
    line += " / -";
    line += std::to_string(merge.removed);
    if (automatic) line += " (auto prune same side)";
    log_info("SCOUT", std::move(line));
    if (in.journal) {
        // Read once, so the journal entry and the record inside it carry the same time.
        const std::int64_t now = wall_.now_ms();
        host_.journal_append(now, scout_snapshot_record({now, in.side, merge.added, merge.removed, &picks}));
    }
    // sync_locked has woken the host already, but the prices, sides and leads were written after
    // that.
    host_.wake();
}

// Adds the lock that sync_locked does not take itself.
void WatchlistDesk::sync_watchlist_symbols(const std::vector<std::string>& list) {
    const std::scoped_lock edit(edit_mutex_);
    static_cast<void>(sync_locked(list, SyncNote::replace));
}

// Makes the cleaned list the watchlist and rebuilds the table to match it. The caller must hold
// edit_mutex_, since the desk is released between the two with_desk calls. Gives back the note on
// kept and refused entries, "" when there is nothing to tell.
std::string WatchlistDesk::sync_locked(const std::vector<std::string>& list, SyncNote note_mode) {
    const CleanedList cleaned = watchlist_cleaned(list);

    std::vector<std::string> missing;
    // Finds the names without a row first, so that load_row can run between the two with_desk
    // calls and not inside one.
    host_.with_desk([&](MonitorDesk& desk) {
        for (const std::string& symbol : cleaned.symbols) {
            if (!desk.symbols.contains(symbol)) missing.push_back(symbol);
        }
    });
    std::unordered_map<std::string, SymbolState> loaded;
    for (const std::string& symbol : missing) loaded.emplace(symbol, host_.load_row(symbol));

    std::vector<std::string> final_list = cleaned.symbols;
    std::string note;
    host_.with_desk([&](MonitorDesk& desk) {
        // Computed in the same with_desk call that swaps the table, so a row locked during the
        // loads is still kept. The result holds nothing already in final_list, so appending it
        // makes no repeats.
        const std::vector<std::string> kept = watchlist_locked_missing(desk, final_list);
        final_list.insert(final_list.end(), kept.begin(), kept.end());
        std::unordered_map<std::string, SymbolState> table;
        for (const std::string& symbol : final_list) {
            // A row in the table wins over a loaded one, as it holds the live state. Rows of names
            // off the list stay behind in the old table and go when it is replaced.
            if (auto row = desk.symbols.find(symbol); row != desk.symbols.end()) {
                table.emplace(symbol, std::move(row->second));
            } else if (auto fresh = loaded.find(symbol); fresh != loaded.end()) {
                table.emplace(symbol, std::move(fresh->second));
            } else {
                // Reached when a symbol had a row at the first look, and so was not loaded, but
                // has none now. It starts from a default state that holds only its name.
                SymbolState row_for_symbol;
                row_for_symbol.symbol = symbol;
                table.emplace(symbol, std::move(row_for_symbol));
            }
        }
        desk.symbols = std::move(table);
        desk.desk.watchlist = final_list;
        note = watchlist_sync_note(kept, cleaned.refused);
        // With nothing to report, the text already on the desk stands in either mode.
        if (note.empty()) return;
        if (note_mode == SyncNote::append) {
            watchlist_append_note(desk.desk_note, note);
        } else {
            desk.desk_note = note;
        }
    });
    host_.wake();

    // The stream and history requests need a connection, while the new list is stored and saved
    // without one. Both get final_list, so locked symbols the caller left out are still followed.
    if (host_.connected()) {
        host_.set_stream_symbols(final_list);
        host_.queue_history(final_list, eastern_yyyymmdd(wall_.now_ms()));
    }
    host_.save_settings();
    return note;
}

}  // namespace kestrune
