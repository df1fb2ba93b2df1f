// The tracker's four files: the closed-ghost lines and rows it appends, the
// open set and the statistics it rewrites whole and reads back at start-up.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "foundation/log.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"
#include "foundation/time/time_text.h"
#include "journal/blocked_ghost_csv.h"
#include "journal/blocked_ghost_tracker.h"
#include "journal/compact_json.h"
#include "signals/committee/block_labels.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// "+" before a result that is not negative.
std::string signed_fixed(double value) {
    std::string text = value >= 0 ? "+" : "";
    text += format_fixed(value, 2);
    return text;
}

std::string verdict_words(const std::string& verdict) {
    if (verdict == kGhostGoodBlock) return "good block";
    if (verdict == kGhostBadBlock) return "bad block (missed winner)";
    if (verdict == kGhostScratch) return "scratch";
    return "unresolved";
}

// "Blocked ghost long day_long closed @ 99.00 (stop (ticket)) -1.00R, -1.00% — good block [<label>]"
std::string closed_line(const BlockedGhost& ghost) {
    std::string line = "Blocked ghost ";
    line += ghost.side;
    line += ' ';
    line += ghost.book;
    line += " closed @ ";
    line += format_fixed(ghost.exit_px, 2);
    line += " (";
    line += ghost.exit_reason;
    line += ") ";
    line += signed_fixed(ghost.r_net);
    line += "R, ";
    line += signed_fixed(ghost.pct);
    line += "% \u2014 ";
    line += verdict_words(ghost.verdict);
    line += " [";
    line += block_label(ghost.block_code);
    line += ']';
    return line;
}

// A counter of the open file: an integer (a real cut toward zero), never
// below 0; anything else 0.
std::int64_t stored_counter(const json& value, const char* key) {
    return std::max<std::int64_t>(0, json_int_field(value, key));
}

// The CSV needs its header when it is missing, empty or its size cannot be
// read.
bool csv_needs_header(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error || size == 0;
}

// The UTC time of a file set aside, without colons: "20261215T084425Z".
std::string set_aside_stamp(const Clock& clock) {
    std::string stamp;
    for (const char c : utc_now_iso8601(clock)) {
        if (c != ':' && c != '-') stamp += c;
    }
    return stamp;
}

}  // namespace

std::string BlockedGhostTracker::path_of(const char* name) const { return (fs::path(directory_) / name).string(); }

std::string BlockedGhostTracker::ghost_key(const BlockedGhost& ghost) {
    std::string key = ghost.id;
    key += '|';
    key += ghost.side;
    return key;
}

void BlockedGhostTracker::load() {
    std::scoped_lock lock(mutex_);
    load_open();
    load_stats();
}

// A file that is there but cannot be read as a JSON object would be
// replaced by the next save; it is moved aside first so nothing in it is
// lost for good.
void BlockedGhostTracker::set_aside(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) {
        log_error("ENGINE", path + " is not a readable file; the blocked-ghost tracker starts without it");
        return;
    }
    std::string aside = path;
    aside += ".bad-";
    aside += set_aside_stamp(clock_);
    fs::rename(path, aside, error);
    if (error) {
        log_error("ENGINE", path + " could not be read nor set aside: " + error.message());
        return;
    }
    log_error("ENGINE", path + " could not be read; kept as " + aside);
}

void BlockedGhostTracker::load_open() {
    const std::string& path = open_file_.snapshot_path();
    SnapshotChanges::Loaded file = open_file_.load();
    if (!file.snapshot && file.snapshot.code() == ErrorCode::not_found) return;
    if (!file.snapshot || !file.snapshot->is_object()) {
        open_file_.compact_on_next_record();
        set_aside(path);
        return;
    }
    const json& saved = file.snapshot.value();
    // Each part is read on its own: a damaged ghost loses itself only.
    if (const auto open = saved.find("open"); open != saved.end()) {
        BlockedGhostList list = read_blocked_ghosts(*open);
        open_ = std::move(list.ghosts);
        if (list.skipped > 0) {
            log_error("ENGINE", std::to_string(list.skipped) + " unreadable ghost(s) skipped in " + path);
        }
    }
    if (const auto episodes = saved.find("episodes"); episodes != saved.end() && episodes->is_array()) {
        for (const json& key : *episodes) {
            if (key.is_string()) episodes_.insert(key.get<std::string>());
        }
    }
    opened_total_ = stored_counter(saved, "opened_total");
    dropped_cap_ = stored_counter(saved, "dropped_cap");
    for (const json& change : file.changes) replay_open_change(change);
    if (file.skipped > 0) {
        log_error("ENGINE", std::to_string(file.skipped) + " torn change line(s) skipped in " +
                                open_file_.changes_path());
    }
    std::erase_if(open_, [](const BlockedGhost& g) { return g.symbol.empty() || g.closed || g.row.qty <= 0; });
}

// One line of the changes file, as open_change_text() wrote it.
void BlockedGhostTracker::replay_open_change(const json& change) {
    if (!change.is_object()) return;
    auto texts = [&change](const char* key) {
        std::vector<std::string> found;
        const auto it = change.find(key);
        if (it == change.end() || !it->is_array()) return found;
        for (const json& text : *it) {
            if (text.is_string()) found.push_back(text.get<std::string>());
        }
        return found;
    };
    if (const auto ghosts = change.find("ghosts"); ghosts != change.end()) {
        BlockedGhostList list = read_blocked_ghosts(*ghosts);
        for (BlockedGhost& ghost : list.ghosts) {
            const std::string key = ghost_key(ghost);
            const auto same = std::find_if(open_.begin(), open_.end(),
                                           [&key](const BlockedGhost& g) { return ghost_key(g) == key; });
            if (same != open_.end()) {
                *same = std::move(ghost);
            } else {
                open_.push_back(std::move(ghost));
            }
        }
        if (list.skipped > 0) {
            log_error("ENGINE", std::to_string(list.skipped) + " unreadable ghost(s) skipped in " +
                                    open_file_.changes_path());
        }
    }
    for (const std::string& key : texts("closed")) {
        std::erase_if(open_, [&key](const BlockedGhost& g) { return ghost_key(g) == key; });
    }
    for (const std::string& key : texts("episodes_ended")) episodes_.erase(key);
    for (const std::string& key : texts("episodes_begun")) episodes_.insert(key);
    if (change.contains("opened_total")) opened_total_ = stored_counter(change, "opened_total");
    if (change.contains("dropped_cap")) dropped_cap_ = stored_counter(change, "dropped_cap");
}

void BlockedGhostTracker::load_stats() {
    const std::string path = path_of(kStatsFile);
    Result<json> file = read_json_file(path);
    if (!file && file.code() == ErrorCode::not_found) return;
    if (!file || !file->is_object()) {
        set_aside(path);
        return;
    }
    const json& saved = file.value();
    if (const auto by_key = saved.find("by_reason_book"); by_key != saved.end() && by_key->is_object()) {
        for (const auto& [key, stats] : by_key->items()) by_reason_book_[key] = ReasonBookStats::from_json(stats);
    }
    if (const auto recent = saved.find("recent"); recent != saved.end() && recent->is_array()) {
        for (const json& entry : *recent) {
            if (entry.is_object()) recent_.push_back(entry);
        }
    }
}

void BlockedGhostTracker::write_closed(const BlockedGhost& ghost) {
    json line = ghost.to_json();
    line.erase("lot");
    static_cast<void>(lines_health_.note(append_line(path_of(kClosedLinesFile), compact_json(line))));

    const std::string csv = path_of(kCsvFile);
    Status written = Status::success();
    if (csv_needs_header(csv)) written = append_line(csv, kBlockedGhostCsvHeader);
    if (written) written = append_line(csv, blocked_ghost_csv_row(ghost));
    static_cast<void>(csv_health_.note(std::move(written)));

    std::string key = ghost.block_code;
    key += '|';
    key += ghost.book;
    by_reason_book_[key].add(ghost);

    recent_.push_front(std::move(line));
    while (recent_.size() > kRecentKept) recent_.pop_back();

    log_info(ghost.symbol, closed_line(ghost));
}

// The open set as a whole: it replaces the file whole or not at all.
std::string BlockedGhostTracker::open_text() const {
    json episodes = json::array();
    for (const std::string& key : episodes_) episodes.push_back(key);
    json open = json::array();
    for (const BlockedGhost& ghost : open_) open.push_back(ghost.to_json());
    const json saved{{"dropped_cap", dropped_cap_},
                     {"episodes", std::move(episodes)},
                     {"open", std::move(open)},
                     {"opened_total", opened_total_}};
    return compact_json(saved);
}

// What changed since the last save, as one line: the unsaved ghosts whole,
// the closed ones by key, the episodes begun and ended, both counters.
std::string BlockedGhostTracker::open_change_text() const {
    json ghosts = json::array();
    if (!unsaved_ghosts_.empty()) {
        for (const BlockedGhost& ghost : open_) {
            if (unsaved_ghosts_.count(ghost.id) > 0) ghosts.push_back(ghost.to_json());
        }
    }
    const json change{{"closed", unsaved_closed_},
                      {"dropped_cap", dropped_cap_},
                      {"episodes_begun", episodes_begun_},
                      {"episodes_ended", episodes_ended_},
                      {"ghosts", std::move(ghosts)},
                      {"opened_total", opened_total_}};
    return compact_json(change);
}

// The lifetime statistics are written the same way: a torn file would lose
// them all.
void BlockedGhostTracker::save_stats() {
    json by_key = json::object();
    for (const auto& [key, stats] : by_reason_book_) by_key[key] = stats.to_json();
    json recent = json::array();
    for (const json& entry : recent_) recent.push_back(entry);
    const json saved{{"by_reason_book", std::move(by_key)}, {"recent", std::move(recent)}};
    static_cast<void>(stats_health_.note(write_file_atomic(path_of(kStatsFile), compact_json(saved))));
}

}  // namespace kestrune
