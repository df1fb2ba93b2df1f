#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <string_view>
#include <utility>

#include "foundation/log.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_fields.h"
#include "foundation/time/time_text.h"
#include "journal/compact_json.h"
#include "journal/decision_journal.h"
#include "journal/ghost_grade.h"
#include "journal/journal_config.h"
#include "journal/journal_paths.h"
#include "journal/trade_records.h"

namespace kestrune {
namespace {

// Price moves of the open follow-ups are saved at most this often.
constexpr std::int64_t kGhostMoveSaveGapMs = 999;

bool ghost_move_save_due(std::int64_t last_save_ms, std::int64_t now_ms) {
    if (last_save_ms < 1) return true;
    // Both positive here, so the difference cannot overflow.
    return now_ms > last_save_ms && now_ms - last_save_ms > kGhostMoveSaveGapMs;
}

// The fill's "trade" line and follow-up, made at `at`; none for a fill the
// journal ignores.
std::optional<PreparedTrade> prepare(const TradeEvent& fill, std::int64_t at, const Clock& clock) {
    if (fill.symbol.empty() || !(fill.price > 0) || fill.quantity < 1) return std::nullopt;
    std::string config_text = compact_json(settings_snapshot_json(fill.settings));
    // The id the "config" record before the line gets from the same text.
    const std::string config_id = journal_config_id(config_text);
    PreparedTrade trade;
    trade.at = at;
    // Kept as the text written, so a line looked for after a kill is found
    // whatever a copy of the record went through.
    trade.line = compact_json(trade_record_json(fill, iso_utc_timestamp(at, clock), config_id));
    trade.ghost = open_journal_ghost(fill, std::move(config_text), at);
    return trade;
}

// Reads a day file line by line, calling back with each line and its
// record; a line that is no JSON object, or a record without a "kind" text,
// is damaged and not called back, and the damaged lines are named in the log
// once for the read. A missing file reads as empty.
Status read_day_file(const std::string& path,
                     const std::function<void(std::string_view, const nlohmann::json&)>& on_record) {
    std::size_t damaged = 0;
    const Result<std::size_t> read = for_each_line(path, [&](std::string_view text) {
        if (text.empty()) return;
        const nlohmann::json record = text.front() == '{' ? json_parse(text) : nlohmann::json();
        const auto kind = record.is_object() ? record.find("kind") : record.end();
        if (!record.is_object() || kind == record.end() || !kind->is_string()) {
            ++damaged;
            return;
        }
        on_record(text, record);
    });
    if (!read.ok() && read.code() == ErrorCode::not_found) return Status::success();
    if (!read.ok()) return Status::failure(read.error(), read.code());
    log_skipped_lines("ENGINE", path, damaged + read.value(), FileWorth::money);
    return Status::success();
}

// The paper fill key a "trade" record names; "" for any other record.
std::string trade_fill_of(const nlohmann::json& record) {
    if (!record.is_object()) return {};
    const auto kind = record.find("kind");
    const auto fill = record.find("fill");
    if (kind == record.end() || *kind != "trade" || fill == record.end() || !fill->is_string()) return {};
    return fill->get<std::string>();
}

}  // namespace

nlohmann::json DecisionJournal::prepare_trade(const TradeEvent& fill) const {
    const std::optional<PreparedTrade> trade = prepare(fill, resolve_time(fill.ts_ms), clock_);
    return trade ? prepared_trade_json(*trade) : nlohmann::json();
}

// Written as made: the JSON form is only for a caller that keeps it.
Status DecisionJournal::log_trade(const TradeEvent& fill) {
    const std::optional<PreparedTrade> trade = prepare(fill, resolve_time(fill.ts_ms), clock_);
    if (!trade) return Status::success();
    std::scoped_lock lock(mutex_);
    return write_prepared_locked(*trade, false);
}

Status DecisionJournal::log_prepared_trade(const nlohmann::json& prepared) {
    if (prepared.is_null()) return Status::success();
    const std::optional<PreparedTrade> trade = read_prepared_trade(prepared);
    if (!trade) return Status::failure("Not a trade record to write");
    std::scoped_lock lock(mutex_);
    return write_prepared_locked(*trade, false);
}

Result<bool> DecisionJournal::complete_trade(const nlohmann::json& prepared) {
    const std::optional<PreparedTrade> trade = read_prepared_trade(prepared);
    if (!trade) {
        log_error("ENGINE", "A kept trade record could not be read and is not written");
        return Result<bool>::success(false);
    }
    std::scoped_lock lock(mutex_);
    static_cast<void>(flush_locked());
    // The line as written, or (a paper fill) any trade line of its fill:
    // a copy that went through a damaged file still holds the fill.
    const std::string fill = trade_fill_of(json_parse(trade->line));
    bool held = false;
    const Status read = read_day_file(journal_session_path(directory_, trade->at, clock_),
                                      [&](std::string_view text, const nlohmann::json& record) {
                                          held = held || text == trade->line ||
                                                 (!fill.empty() && trade_fill_of(record) == fill);
                                      });
    // Unread, a day file might hold the line: writing it could double it.
    if (!read.ok()) return Result<bool>::failure(read.message(), read.code());
    if (held) return Result<bool>::success(false);
    const bool followed = std::any_of(open_ghosts_.begin(), open_ghosts_.end(), [&](const OpenJournalGhost& open) {
        return same_followed_fill(open.ghost, trade->ghost);
    });
    const Status written = write_prepared_locked(*trade, followed);
    if (!written.ok()) return Result<bool>::failure(written.message(), written.code());
    return Result<bool>::success(true);
}

Result<std::set<std::string>> DecisionJournal::journaled_fills(const std::vector<std::int64_t>& times) {
    std::set<std::string> paths;
    for (const std::int64_t ms : times) paths.insert(journal_session_path(directory_, resolve_time(ms), clock_));
    std::scoped_lock lock(mutex_);
    static_cast<void>(flush_locked());
    std::set<std::string> fills;
    for (const std::string& path : paths) {
        const Status read = read_day_file(path, [&fills](std::string_view, const nlohmann::json& record) {
            std::string fill = trade_fill_of(record);
            if (!fill.empty()) fills.insert(std::move(fill));
        });
        if (!read.ok()) return Result<std::set<std::string>>::failure(read.message(), read.code());
    }
    return Result<std::set<std::string>>::success(std::move(fills));
}

Status DecisionJournal::write_prepared_locked(const PreparedTrade& trade, bool followed) {
    static_cast<void>(flush_locked());
    Status saved;
    if (!followed) {
        std::string fixed = journal_ghost_fixed_text(trade.ghost);
        std::string change;
        append_journal_ghost_text(change, trade.ghost, fixed);
        open_ghosts_.push_back({trade.ghost, std::move(fixed)});
        make_ghost_folder();
        saved = ghost_file_health_.note(ghost_file_.record(change, [this] { return open_ghosts_text(); }));
    }
    if (Status written = append_checked(check_config(trade.ghost.config, trade.at), trade.at, trade.line);
        !written.ok()) {
        return written;
    }
    if (!followed) log_info(trade.ghost.symbol, ghost_opened_text(trade.ghost));
    return saved;
}

Status DecisionJournal::tick_ghosts(const std::string& symbol, double price, std::int64_t now_ms) {
    std::scoped_lock lock(mutex_);
    if (open_ghosts_.empty()) return Status::success();
    const bool feed = !symbol.empty() && price > 0;
    bool moved = false;
    bool resolved = false;
    Status result;
    // Graded follow-ups leave the list in place, keeping the others' order;
    // nothing moves in the usual call where none is due.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < open_ghosts_.size(); ++i) {
        JournalGhost& ghost = open_ghosts_[i].ghost;
        if (feed && ghost.symbol == symbol && widen_ghost_range(ghost, price)) moved = true;
        if (journal_ghost_due(ghost, now_ms)) {
            Status written = log_ghost_audit(ghost, now_ms);
            if (written.ok()) {
                resolved = true;
                continue;
            }
            if (result.ok()) result = std::move(written);
        }
        if (kept != i) open_ghosts_[kept] = std::move(open_ghosts_[i]);
        ++kept;
    }
    open_ghosts_.resize(kept);

    if (resolved || (moved && ghost_move_save_due(last_ghost_save_ms_, now_ms))) {
        Status saved = save_open_ghosts();
        if (saved.ok()) last_ghost_save_ms_ = now_ms;
        if (result.ok()) result = std::move(saved);
    }
    return result;
}

std::size_t DecisionJournal::open_ghost_count() const {
    std::scoped_lock lock(mutex_);
    return open_ghosts_.size();
}

Status DecisionJournal::log_ghost_audit(const JournalGhost& ghost, std::int64_t now_ms) {
    static_cast<void>(flush_locked());
    const GhostGrade grade = grade_journal_ghost(ghost, now_ms);
    ConfigCheck config = check_config(ghost.config, now_ms);
    const std::string line =
        compact_json(ghost_record_json(ghost, grade, iso_utc_timestamp(now_ms, clock_), config.id));
    if (Status written = append_checked(std::move(config), now_ms, line); !written.ok()) return written;
    log_info(ghost.symbol, ghost_graded_text(ghost, grade));
    return Status::success();
}

Status DecisionJournal::save_open_ghosts() {
    make_ghost_folder();
    return ghost_file_health_.note(ghost_file_.compact(open_ghosts_text()));
}

void DecisionJournal::make_ghost_folder() const {
    if (directory_.empty()) return;
    // A folder that cannot be made shows up as the write's own failure.
    std::error_code ignored;
    std::filesystem::create_directories(directory_, ignored);
}

std::string DecisionJournal::open_ghosts_text() const {
    std::size_t size = 2;
    // Room for the two numbers and their keys besides the fixed text.
    for (const OpenJournalGhost& open : open_ghosts_) size += open.fixed_text.size() + 64;
    std::string text;
    text.reserve(size);
    text += '[';
    for (const OpenJournalGhost& open : open_ghosts_) {
        if (text.size() > 1) text += ',';
        append_journal_ghost_text(text, open.ghost, open.fixed_text);
    }
    text += ']';
    return text;
}

void DecisionJournal::load_open_ghosts() {
    const std::string& path = ghost_file_.snapshot_path();
    SnapshotChanges::Loaded file = ghost_file_.load();
    if (!file.snapshot.ok()) {
        if (file.snapshot.code() != ErrorCode::not_found) {
            (void)keep_damaged_file(path, "ENGINE", file.snapshot.error(), clock_);
        }
        return;
    }
    if (!file.snapshot->is_array()) {
        ghost_file_.compact_on_next_record();
        (void)keep_damaged_file(path, "ENGINE", "not a list of follow-ups", clock_);
        return;
    }
    std::size_t skipped = 0;
    auto take = [&](const nlohmann::json& element) {
        if (std::optional<JournalGhost> ghost = read_journal_ghost(element)) {
            std::string fixed = journal_ghost_fixed_text(*ghost);
            open_ghosts_.push_back({std::move(*ghost), std::move(fixed)});
        } else {
            ++skipped;
        }
    };
    for (const nlohmann::json& element : file.snapshot.value()) take(element);
    // Each change is one follow-up opened after the snapshot was written.
    for (const nlohmann::json& change : file.changes) take(change);
    if (skipped > 0) {
        // The next save drops them; a second name keeps the file as it was.
        ghost_file_.compact_on_next_record();
        (void)keep_damaged_file(path, "ENGINE", std::to_string(skipped) + " unreadable follow-ups skipped", clock_,
                                KeepBy::linking);
    }
    if (file.skipped > 0) {
        log_error("ENGINE", std::to_string(file.skipped) + " torn follow-up line(s) skipped in " +
                                ghost_file_.changes_path());
    }
}

}  // namespace kestrune
