/*
 * Appends decisions, blocked entries, manual orders and raw records as JSON lines to a file chosen
 * by time, with a config line ahead of a record whose date or config id differs from the last one
 * noted. Decisions wait in queued_ and go out in one append; the other writers flush that queue
 * first, so lines keep the order of the calls. Summaries and config state advance when a decision
 * is queued and are rolled back if its append fails. This state is shared under mutex_, which the
 * helpers ending in _locked expect to be held already.
 */
#include "journal/decision_journal.h"

#include <array>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "foundation/time/time_text.h"
#include "journal/compact_json.h"
#include "journal/decision_rules.h"
#include "journal/journal_config.h"
#include "journal/journal_paths.h"
#include "journal/journal_records.h"

namespace kestrune {

// directory_ has to be initialised before ghost_file_, whose paths are built from the member
// because the parameter has been moved from by then.
DecisionJournal::DecisionJournal(std::string directory, const Clock& clock)
    : directory_(std::move(directory)),
      clock_(clock),
      ghost_file_(join_path(directory_, "ghost_open.json"), join_path(directory_, "ghost_open.changes.jsonl")) {
    load_open_ghosts();
}

void DecisionJournal::set_enabled(bool on) {
    std::scoped_lock lock(mutex_);
    if (enabled_ == on) return;
    enabled_ = on;
    // With no summaries left, the next decision of each symbol and book counts as changed. Setting
    // the same state again returns earlier and causes no such repeat.
    summaries_.clear();
}

bool DecisionJournal::is_enabled() const {
    std::scoped_lock lock(mutex_);
    return enabled_;
}

DecisionJournal::~DecisionJournal() {
    std::scoped_lock lock(mutex_);
    // Queued lines exist only in memory, so this is their last chance to reach the file.
    static_cast<void>(flush_locked());
}

Status DecisionJournal::log_decision(const DecisionEvent& event) {
    std::scoped_lock lock(mutex_);
    queue_locked(event);
    // Runs even when the event was dropped as unchanged, so decisions queued earlier are written
    // too and a failure may concern them.
    return flush_locked();
}

// Success here says nothing about the disk; a write error shows up only in a later flush.
Status DecisionJournal::queue_decision(const DecisionEvent& event) {
    std::scoped_lock lock(mutex_);
    queue_locked(event);
    return Status::success();
}

Status DecisionJournal::flush_decisions() {
    std::scoped_lock lock(mutex_);
    return flush_locked();
}

// Applies the same tests as queue_locked without queueing. The two must stay in step, or the
// answer no longer matches what gets written.
bool DecisionJournal::writes_decision(const DecisionEvent& event) const {
    std::scoped_lock lock(mutex_);
    if (event.symbol.empty()) return false;
    if (!enabled_ && event.session != "open") return false;
    const auto last = summaries_.find(DecisionKey{event.symbol, event.book});
    return last == summaries_.end() || last->second != decision_summary(event);
}

void DecisionJournal::queue_locked(const DecisionEvent& event) {
    if (event.symbol.empty()) return;
    // While journaling is off, decisions are still kept if the session is "open"; those of other
    // sessions are dropped.
    if (!enabled_ && event.session != "open") return;

    const std::int64_t at = resolve_time(event.ts_ms);
    std::string date = local_date(at, clock_);
    std::string path = journal_day_path(directory_, date);
    // One append goes to one day file: lines of another day go after the
    // queued ones.
    if (!queued_.lines.empty() && path != queued_.path) static_cast<void>(flush_locked());
    const DecisionKey key{event.symbol, event.book};
    std::string summary = decision_summary(event);
    const auto last = summaries_.find(key);
    if (last != summaries_.end() && last->second == summary) return;

    const std::string timestamp = iso_utc_timestamp(at, clock_);
    ConfigCheck config = check_config_on(settings_text(event.book, event.settings), std::move(date), timestamp);
    if (queued_.lines.empty()) {
        queued_.path = std::move(path);
        // The first line's time picks the file for the whole batch.
        queued_.ms = at;
    }
    const bool config_due = !config.line.empty();
    if (config_due) {
        // Only the state before the batch's first config line is kept. If the id goes from A to B
        // to C in one batch, a failed flush returns to A.
        if (!queued_.config) queued_.config.emplace(current_date_, current_config_id_);
        queued_.lines.push_back(std::move(config.line));
    }
    queued_.lines.push_back(decision_record_line(event, timestamp, config.id));
    if (config_due) {
        // Advanced already while queueing, so a following event with the same date and id adds no
        // second config line. The id is moved from only after the decision line has used it.
        current_date_ = std::move(config.date);
        current_config_id_ = std::move(config.id);
    }
    // A flush that fails puts back the summary this one replaces.
    if (last != summaries_.end()) {
        queued_.summaries.emplace_back(last->first, std::move(last->second));
        last->second = std::move(summary);
    } else {
        std::string joined = joined_decision_key(key);
        // An empty optional records that the key had no summary, so a failed flush erases it
        // instead of restoring a value.
        queued_.summaries.emplace_back(joined, std::nullopt);
        summaries_.emplace(std::move(joined), std::move(summary));
    }
}

Status DecisionJournal::flush_locked() {
    if (queued_.lines.empty()) return Status::success();
    // The queue is emptied before the write, so failed lines are not retried. Rolling back the
    // summaries lets the same decision be queued again when it next arrives.
    Queued queued = std::exchange(queued_, Queued{});
    const std::vector<std::string_view> lines(queued.lines.begin(), queued.lines.end());
    Status written = append_lines_at(queued.ms, lines);
    if (written.ok()) return written;
    // Put back newest first, so a key queued twice ends with the value it
    // had before the first.
    for (auto entry = queued.summaries.rbegin(); entry != queued.summaries.rend(); ++entry) {
        // For a key at X that queued Y and then Z, the entries hold X and Y; the reverse pass sets
        // Y, then X.
        if (entry->second) {
            summaries_[entry->first] = std::move(*entry->second);
        } else {
            summaries_.erase(entry->first);
        }
    }
    if (queued.config) {
        current_date_ = std::move(queued.config->first);
        current_config_id_ = std::move(queued.config->second);
    }
    return written;
}

Status DecisionJournal::log_blocked_entry(const BlockedEntryEvent& event) {
    // Written as a negated comparison so that a NaN price is rejected along with zero and negative
    // ones.
    if (event.symbol.empty() || !(event.price > 0)) return Status::success();
    std::scoped_lock lock(mutex_);
    if (!enabled_ && !event.force) return Status::success();
    // Flushing first also settles the config state: if it fails, the rollback happens before
    // check_config compares against it.
    static_cast<void>(flush_locked());

    std::string key = blocked_entry_key(event);
    if (blocked_keys_.contains(key)) return Status::success();

    const std::int64_t at = resolve_time(event.ts_ms);
    ConfigCheck config = check_config(settings_text(event.book, event.settings), at);
    const std::string line =
        compact_json(blocked_entry_record_json(event, iso_utc_timestamp(at, clock_), config.id));
    if (Status written = append_checked(std::move(config), at, line); !written.ok()) return written;
    // Remembered only after a successful append, so an entry that failed to be written can be
    // logged again.
    remember_blocked_key(key);
    return Status::success();
}

// Does not look at enabled_, so manual orders are written even while journaling is off.
Status DecisionJournal::log_manual_order(std::int64_t ms, const nlohmann::json& value) {
    const std::int64_t at = resolve_time(ms);
    const nlohmann::json record = manual_order_record_json(value, iso_utc_timestamp(at, clock_));
    std::scoped_lock lock(mutex_);
    static_cast<void>(flush_locked());
    return append_record(at, record);
}

Status DecisionJournal::append_raw(std::int64_t ms, const nlohmann::json& record) {
    if (record.is_null()) return Status::success();
    std::scoped_lock lock(mutex_);
    if (!enabled_) return Status::success();
    static_cast<void>(flush_locked());
    return append_record(resolve_time(ms), record);
}

DecisionJournal::ConfigCheck DecisionJournal::check_config(const JournalConfigText& config, std::int64_t ms) const {
    if (config.text.empty()) return ConfigCheck{{}, {}, current_config_id_};
    return check_config_on(config, local_date(ms, clock_), iso_utc_timestamp(ms, clock_));
}

// Compares without changing any state; the caller commits the new date and id. Only the last pair
// is kept, so the same id gets a new line on another date, and events alternating between ids A
// and B get one at each switch. An empty text yields no line and the current id.
DecisionJournal::ConfigCheck DecisionJournal::check_config_on(const JournalConfigText& config, std::string date,
                                                              std::string_view timestamp) const {
    ConfigCheck check{{}, {}, current_config_id_};
    if (config.text.empty()) return check;
    check.date = std::move(date);
    check.id = config.id;
    if (check.date != current_date_ || check.id != current_config_id_) {
        check.line = config_record_line(timestamp, config);
    }
    return check;
}

DecisionJournal::ConfigCheck DecisionJournal::check_config(const std::string& config_text, std::int64_t ms) const {
    if (config_text.empty()) return ConfigCheck{{}, {}, current_config_id_};
    return check_config(journal_config_text(config_text), ms);
}

// The config line and its record share one append, and the state moves on only if that succeeds;
// otherwise the next record brings the config line again.
Status DecisionJournal::append_checked(ConfigCheck config, std::int64_t ms, std::string_view line) {
    if (config.line.empty()) return append_text(ms, line);
    const std::array<std::string_view, 2> lines{config.line, line};
    if (Status written = append_lines_at(ms, lines); !written.ok()) return written;
    current_date_ = std::move(config.date);
    current_config_id_ = std::move(config.id);
    return Status::success();
}

const JournalConfigText& DecisionJournal::settings_text(const std::string& book, const SettingsRecord& settings) {
    const auto [kept, added] = settings_texts_.try_emplace(book);
    SettingsText& entry = kept->second;
    // The added test is needed because a new entry holds default settings: a record equal to them
    // would otherwise get a config text that was never built.
    if (added || !(entry.settings == settings)) {
        entry.settings = settings;
        entry.config = journal_config_text(compact_json(settings_snapshot_json(settings)));
    }
    return entry.config;
}

Status DecisionJournal::append_record(std::int64_t ms, const nlohmann::json& record) {
    return append_text(ms, compact_json(record));
}

Status DecisionJournal::append_text(std::int64_t ms, std::string_view line) {
    return append_lines_at(ms, std::span<const std::string_view>(&line, 1));
}

Status DecisionJournal::append_lines_at(std::int64_t ms, std::span<const std::string_view> lines) {
    const std::string path = journal_session_path(directory_, ms, clock_);
    // Another path starts a new health object, so failures noted for one file do not carry over to
    // the next.
    if (path != health_path_ || !health_) {
        health_path_ = path;
        health_.emplace("ENGINE", "The decision journal");
    }
    Status written = append_lines(path, lines);
    // The folder is looked for when an append fails, not before every line;
    // only a missing one is made and the append tried again (one that cannot
    // be made shows up as the second append's own failure).
    std::error_code ignored;
    if (!written.ok() && !directory_.empty() && !std::filesystem::exists(directory_, ignored)) {
        std::filesystem::create_directories(directory_, ignored);
        written = append_lines(path, lines);
    }
    // Only the final outcome is noted, so an append that works once the folder is made does not
    // count as a failure.
    return health_->note(std::move(written));
}

// The set answers lookups and the queue remembers age. Callers must check for the key first: a
// duplicate in the queue would make an eviction drop it from the set too early. An evicted key can
// be logged again.
void DecisionJournal::remember_blocked_key(const std::string& key) {
    blocked_keys_.insert(key);
    blocked_order_.push_back(key);
    if (blocked_order_.size() > kMaxBlockedKeys) {
        blocked_keys_.erase(blocked_order_.front());
        blocked_order_.pop_front();
    }
}

// Zero and negative times mean "now".
std::int64_t DecisionJournal::resolve_time(std::int64_t ms) const { return ms < 1 ? clock_.now_ms() : ms; }

}  // namespace kestrune
