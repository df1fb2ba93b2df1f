#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"
#include "journal/decision_event.h"
#include "journal/decision_key.h"
#include "journal/journal_config.h"
#include "journal/journal_ghost.h"
#include "journal/prepared_trade.h"
#include "journal/snapshot_changes.h"
#include "journal/trade_event.h"

namespace kestrune {

// The desk's audit trail: one append-only file of JSON lines per local
// calendar day in its folder ("session_YYYY-MM-DD.jsonl"), holding the
// committee's decisions as they change, blocked entries, manual orders,
// Scout snapshots, and a "config" record whenever the book configuration or
// the local date changes, so every record names the configuration it was
// made under. Every fill is written as a "trade" record and followed for two
// hours (a JournalGhost) before a "ghost" record grades it; the open
// follow-ups survive a restart in ghost_open.json, with the follow-ups
// opened since it was last written whole appended to
// ghost_open.changes.jsonl, so a fill costs the same however many are open.
// Nothing in the desk reads the day files back but complete_trade, which
// looks for the one line it would write.
//
// De-duplication (the last decision per symbol and book, the newest 256
// blocked-entry keys, the current date and config_id) lives in memory only
// and is committed after the line it stands for is on disk: a write that
// failed is tried again with the next record. The first failure of a day
// file is logged on "ENGINE", and again after the file worked once more.
//
// Threads: every member is safe from any thread. One mutex serialises them,
// file appends included; while holding it the journal takes no lock of the
// program but the log's and the file-health leaf locks, so callers may hold
// the Engine mutex.
class DecisionJournal {
public:
    // Blocked-entry keys remembered; an older key may be written again.
    static constexpr std::size_t kMaxBlockedKeys = 256;

    // The folder the day files go to (created on the first write) and the
    // clock that stands in for a time below 1. Journaling starts off. The
    // open follow-ups are read from ghost_open.json; a file that cannot be
    // read is kept aside as ghost_open.json.bad-<UTC time> and the journal
    // starts without them.
    explicit DecisionJournal(std::string directory, const Clock& clock = system_clock());
    ~DecisionJournal();
    DecisionJournal(const DecisionJournal&) = delete;
    DecisionJournal& operator=(const DecisionJournal&) = delete;

    // Decision journaling (the desk's "debug_decisions"). A change forgets
    // the last decisions, so the next one of every symbol and book is
    // written; blocked-entry keys stay.
    void set_enabled(bool on);
    bool is_enabled() const;

    // Writes a "decision" record when the decision changed since the last
    // one written for its symbol and book. Ignored for an empty symbol, and
    // while journaling is off unless the session text is exactly "open".
    Status log_decision(const DecisionEvent& event);

    // log_decision for a desk pass, whose decisions are written together by
    // flush_decisions() in one append, the "config" lines they need among
    // them: an append per decision costs its own system calls. Every other
    // write, and the journal's end, writes the queued lines first, so the
    // day file holds the same lines in the same order as with log_decision.
    // A failed flush forgets the queued lines and their de-duplication, so
    // the next decision of each is written again.
    Status queue_decision(const DecisionEvent& event);
    // Whether log_decision would write the event now, read from the fields
    // its de-duplication compares (its reasons and settings play no part).
    bool writes_decision(const DecisionEvent& event) const;
    Status flush_decisions();

    // Writes a "blocked_entry" record at most once per symbol, book, block
    // reason and 15-minute bucket. Ignored for an empty symbol, a price not
    // above 0, and while journaling is off unless the event is forced.
    Status log_blocked_entry(const BlockedEntryEvent& event);

    // Writes a "manual_order" record of the value (an object; anything else
    // counts as an empty one) whether or not journaling is on. A time below
    // 1 means now.
    Status log_manual_order(std::int64_t ms, const nlohmann::json& value);

    // Appends the record (such as a Scout snapshot) as one compact line
    // while journaling is on; a null record writes nothing.
    Status append_raw(std::int64_t ms, const nlohmann::json& record);

    // Writes a "trade" record of the fill, journaling on or off, and opens
    // its two-hour follow-up (saved at once). Ignored for
    // an empty symbol, a price not above 0 or less than one share.
    Status log_trade(const TradeEvent& fill);

    // log_trade in two steps, for a caller that keeps the fill's records
    // with its own claim of the fill: prepare_trade makes the record and
    // the follow-up (as a JSON object to keep; null for a fill log_trade
    // ignores) and log_prepared_trade writes them. A null value writes
    // nothing; one that cannot be read fails.
    nlohmann::json prepare_trade(const TradeEvent& fill) const;
    Status log_prepared_trade(const nlohmann::json& prepared);

    // Writes a prepared trade that a kill may have cut short, so that it is
    // there exactly once: nothing when its day file holds its line already
    // (the follow-up is opened before the line), else the follow-up unless
    // one of the same fill is open, then the line. True when something was
    // written; a value that cannot be read is logged and writes nothing.
    Result<bool> complete_trade(const nlohmann::json& prepared);

    // The paper fill keys (TradeEvent::fill_key) of the "trade" lines in the
    // day files of the given times: the fills the journal holds, whatever
    // else says they were booked. Damaged lines are named in the log once
    // for each file read. Fails when a day file exists but cannot be read.
    Result<std::set<std::string>> journaled_fills(const std::vector<std::int64_t>& times);

    // Takes the symbol's price into its open follow-ups (an empty symbol or a
    // price not above 0 feeds none) and grades every follow-up two hours old
    // by now_ms, whatever its symbol. Price moves are saved at most once a
    // second; a grading at once. A follow-up whose record could not be
    // written stays open and is graded again on the next call.
    Status tick_ghosts(const std::string& symbol, double price, std::int64_t now_ms);

    std::size_t open_ghost_count() const;

private:
    // The configuration a record is made under: the "config" line due
    // before the record (none when the configuration's id and the local date
    // are those of the last one written, or for an empty text) and the id
    // the record names.
    struct ConfigCheck {
        std::string line;
        std::string date;
        std::string id;
    };
    // Mutex held.
    ConfigCheck check_config(const JournalConfigText& config, std::int64_t ms) const;
    ConfigCheck check_config(const std::string& config_text, std::int64_t ms) const;
    // The same with the record's local date and UTC text already made.
    ConfigCheck check_config_on(const JournalConfigText& config, std::string date, std::string_view timestamp) const;
    // Appends the record's line after the "config" line the check found
    // due, both in one write, and makes that configuration the current one
    // once they are on disk. Mutex held.
    Status append_checked(ConfigCheck config, std::int64_t ms, std::string_view line);
    // A book's configuration as written, made again only when its settings
    // change: a decision's settings stand for hours, and their text is a
    // large part of a decision line's cost. Mutex held.
    const JournalConfigText& settings_text(const std::string& book, const SettingsRecord& settings);
    // The follow-up (unless `followed` says it is open already) and the
    // line of a prepared trade. Mutex held.
    Status write_prepared_locked(const PreparedTrade& trade, bool followed);
    // Queues the decision's line (and its "config" line when one is due)
    // and takes its summary and configuration as written. Mutex held.
    void queue_locked(const DecisionEvent& event);
    // Writes the queued lines; on a failure puts back the summaries and
    // configuration they replaced. Called first by every write. Mutex held.
    Status flush_locked();
    // The "ghost" record of a graded follow-up. Mutex held.
    Status log_ghost_audit(const JournalGhost& ghost, std::int64_t now_ms);
    // Rewrites ghost_open.json from the open list. Mutex held.
    Status save_open_ghosts();
    std::string open_ghosts_text() const;
    void make_ghost_folder() const;
    void load_open_ghosts();
    // One compact line appended to the day file of the time. Mutex held.
    Status append_record(std::int64_t ms, const nlohmann::json& record);
    Status append_text(std::int64_t ms, std::string_view line);
    Status append_lines_at(std::int64_t ms, std::span<const std::string_view> lines);
    void remember_blocked_key(const std::string& key);
    std::int64_t resolve_time(std::int64_t ms) const;

    const std::string directory_;
    const Clock& clock_;

    mutable std::mutex mutex_;
    bool enabled_ = false;
    // symbol "\n" book -> the summary last written.
    std::unordered_map<std::string, std::string, DecisionKeyHash, DecisionKeyEqual> summaries_;
    std::deque<std::string> blocked_order_;  // oldest first
    std::unordered_set<std::string> blocked_keys_;
    std::string current_date_;
    std::string current_config_id_;
    struct SettingsText {
        SettingsRecord settings;
        JournalConfigText config;
    };
    std::unordered_map<std::string, SettingsText> settings_texts_;  // by book
    // Decision lines not yet written, all for one day file, with what
    // queue_locked replaced for them: each summary's earlier value (none
    // when it had none) and the configuration before the first queued
    // "config" line.
    struct Queued {
        std::string path;
        std::int64_t ms = 0;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::optional<std::string>>> summaries;
        std::optional<std::pair<std::string, std::string>> config;
    };
    Queued queued_;
    // The day file last written and how its writes have gone.
    std::string health_path_;
    std::optional<FileHealth> health_;
    // The open follow-ups in opening order, and when price moves were last saved.
    std::vector<OpenJournalGhost> open_ghosts_;
    SnapshotChanges ghost_file_;
    std::int64_t last_ghost_save_ms_ = 0;
    FileHealth ghost_file_health_{"ENGINE", "ghost_open.json"};
};

}  // namespace kestrune
