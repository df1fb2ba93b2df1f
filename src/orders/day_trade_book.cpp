#include "orders/day_trade_book.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "desk_core/paper_blotter.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_members.h"
#include "foundation/time/eastern_time.h"
#include "orders/paper_fills_log.h"

namespace kestrune {
namespace {

constexpr const char* kLiveFile = "day_trades.jsonl";
constexpr const char* kPaperFile = "paper_blotter.jsonl";

// A few keys name the lost fills; the count says how many there are.
constexpr std::size_t kNamedLostFills = 5;

// How many of the times fall on the business days the count looks at.
std::size_t lost_in_window(const std::vector<std::int64_t>& times, std::int64_t now_ms) {
    if (times.empty()) return 0;
    const std::set<int> window = business_days_back(now_ms);
    return static_cast<std::size_t>(std::count_if(times.begin(), times.end(), [&window](std::int64_t ms) {
        return window.contains(eastern_yyyymmdd(ms));
    }));
}

bool same_fill(const DayTradeRecord& a, const DayTradeRecord& b) {
    return a.symbol == b.symbol && a.side == b.side && a.ts_ms == b.ts_ms;
}

// The paper fills as the count sees them.
Result<std::vector<DayTradeRecord>> read_paper_day_trades(const std::string& path) {
    Result<std::vector<PaperFill>> fills = read_paper_blotter_fills(path);
    if (!fills.ok()) return Result<std::vector<DayTradeRecord>>::failure(fills.error(), fills.code());
    std::vector<DayTradeRecord> records;
    records.reserve(fills->size());
    for (PaperFill& fill : fills.value()) {
        std::string key = paper_fill_key_text(fill.symbol, fill.blotter_id, fill.ts_ms);
        records.push_back({std::move(fill.symbol), fill.side, fill.ts_ms, std::move(key)});
    }
    return Result<std::vector<DayTradeRecord>>::success(std::move(records));
}

// The list a reader gives, empty when the file cannot be read; the outcome
// goes to the file's health.
std::vector<DayTradeRecord> read_into(Result<std::vector<DayTradeRecord>> read, FileHealth& health,
                                      Status& first_failure) {
    const Status status = health.note(read.ok() ? Status::success() : Status::failure(read.error()));
    if (!status.ok() && first_failure.ok()) first_failure = status;
    return read.ok() ? std::move(read.value()) : std::vector<DayTradeRecord>{};
}

}  // namespace

DayTradeBook::DayTradeBook(Clock& clock) : clock_(clock) {}

Status DayTradeBook::record(const std::string& symbol, OrderSide side, bool live, std::int64_t at_ms) {
    if (symbol.empty()) return Status::success();
    const DayTradeRecord record{symbol, side, at_ms > 0 ? at_ms : clock_.now_ms()};
    if (!live) {
        const std::scoped_lock lock(mutex_);
        paper_.push_back(record);
        return Status::success();
    }
    {
        const std::scoped_lock lock(mutex_);
        live_.push_back(record);
    }
    return append_live(record);
}

Status DayTradeBook::write_unwritten() {
    std::vector<DayTradeRecord> open;
    {
        const std::scoped_lock lock(mutex_);
        open.swap(unwritten_live_);
    }
    Status outcome = Status::success();
    for (const DayTradeRecord& record : open) {
        // In order: once one fails the rest wait with it.
        if (outcome.ok()) {
            outcome = append_live(record);
        } else {
            const std::scoped_lock lock(mutex_);
            unwritten_live_.push_back(record);
        }
    }
    return outcome;
}

bool DayTradeBook::lines_unwritten() const {
    const std::scoped_lock lock(mutex_);
    return !unwritten_live_.empty();
}

bool DayTradeBook::line_unwritten(const std::string& symbol, OrderSide side, std::int64_t at_ms) const {
    const DayTradeRecord fill{symbol, side, at_ms};
    const std::scoped_lock lock(mutex_);
    return std::any_of(unwritten_live_.begin(), unwritten_live_.end(),
                       [&fill](const DayTradeRecord& open) { return same_fill(open, fill); });
}

// The list in memory keeps the session's count; a failed append makes the
// history unknown, as a restart would not see the fill, until an append is
// written again (write_unwritten writes the lines left out).
Status DayTradeBook::append_live(const DayTradeRecord& record) {
    Status appended = live_write_.note(append_line(data_file_path(kLiveFile), day_trade_line(record)));
    if (!appended.ok()) {
        const std::scoped_lock lock(mutex_);
        unwritten_live_.push_back(record);
    }
    return appended;
}

bool DayTradeBook::holds_live(const std::string& symbol, OrderSide side, std::int64_t at_ms) const {
    const DayTradeRecord fill{symbol, side, at_ms};
    std::scoped_lock lock(mutex_);
    return std::any_of(live_.begin(), live_.end(),
                       [&fill](const DayTradeRecord& record) { return same_fill(record, fill); });
}

bool DayTradeBook::record_paper_fill(const std::string& symbol, OrderSide side, const std::string& fill_key,
                                     std::int64_t fill_ms) {
    if (symbol.empty()) return false;
    const std::scoped_lock lock(mutex_);
    if (!fill_key.empty() && std::any_of(paper_.begin(), paper_.end(), [&fill_key](const DayTradeRecord& held) {
            return held.fill == fill_key;
        })) {
        return false;
    }
    paper_.push_back({symbol, side, fill_ms > 0 ? fill_ms : clock_.now_ms(), fill_key});
    return true;
}

void DayTradeBook::check_paper_list(const std::vector<BookedFill>& claimed) {
    std::vector<std::int64_t> lost_ms;
    std::string named;
    {
        const std::scoped_lock lock(mutex_);
        std::set<std::string> listed;
        for (const DayTradeRecord& record : paper_) listed.insert(record.fill);
        for (const BookedFill& fill : claimed) {
            const std::string key = booked_fill_key(fill);
            if (listed.contains(key)) continue;
            lost_ms.push_back(fill.ts_ms);
            if (lost_ms.size() <= kNamedLostFills) named += (named.empty() ? "" : ", ") + key;
        }
        paper_lost_ms_ = lost_ms;
    }
    if (lost_ms.empty()) return;
    if (lost_ms.size() > kNamedLostFills) named += ", …";
    const std::size_t recent = lost_in_window(lost_ms, clock_.now_ms());
    log_error("PAPER", std::string(kPaperFile) + " lacks " + std::to_string(lost_ms.size()) +
                           " paper fill(s) that paper_booked_fills.jsonl holds (" + named + "); " +
                           std::to_string(recent) + " of them in the day-trade window" +
                           (recent > 0 ? ", so the paper day-trade count may be short and no paper day entry is made "
                                         "under pattern-day protection until they leave it"
                                       : ""));
}

void DayTradeBook::clear_paper() {
    const std::scoped_lock lock(mutex_);
    paper_.clear();
    paper_lost_ms_.clear();
}

Status DayTradeBook::load() {
    Status first_failure = Status::success();
    std::vector<DayTradeRecord> paper =
        read_into(read_paper_day_trades(data_file_path(kPaperFile)), paper_read_, first_failure);
    std::vector<DayTradeRecord> live =
        read_into(read_day_trade_jsonl(data_file_path(kLiveFile)), live_read_, first_failure);
    std::scoped_lock lock(mutex_);
    paper_ = std::move(paper);
    live_ = std::move(live);
    unwritten_live_.clear();
    return first_failure;
}

int DayTradeBook::day_trades_used(bool live) const { return count_day_trades(records(live), clock_.now_ms()); }

std::vector<DayTradeRecord> DayTradeBook::records(bool live) const {
    std::scoped_lock lock(mutex_);
    return live ? live_ : paper_;
}

bool DayTradeBook::history_known(bool live) const {
    return live ? live_read_.ok() && live_write_.ok() : paper_read_.ok() && paper_lost_in_window() == 0;
}

std::size_t DayTradeBook::paper_lost_in_window() const {
    const std::scoped_lock lock(mutex_);
    return lost_in_window(paper_lost_ms_, clock_.now_ms());
}

std::string DayTradeBook::history_problem(bool live) const {
    if (!live) {
        std::string problem = paper_read_.problem();
        const std::size_t lost = paper_lost_in_window();
        if (problem.empty() && lost > 0) {
            problem = std::string(kPaperFile) + " lacks " + std::to_string(lost) +
                      " paper fill(s) of the day-trade window that paper_booked_fills.jsonl holds";
        }
        return problem;
    }
    std::string problem = live_read_.problem();
    if (problem.empty()) problem = live_write_.problem();
    return problem;
}

Result<std::vector<DayTradeRecord>> read_day_trade_jsonl(const std::string& path) {
    auto lines = read_json_lines(path);
    if (!lines.ok()) return Result<std::vector<DayTradeRecord>>::failure(lines.error(), lines.code());
    std::vector<DayTradeRecord> records;
    std::size_t damaged = lines->skipped;
    for (const nlohmann::json& line : lines->records) {
        DayTradeRecord record;
        std::string side;
        ++damaged;
        if (!line.is_object() || !read_text_member(line, "symbol", record.symbol) ||
            !read_text_member(line, "side", side) || !read_integer_member(line, "ts_ms", record.ts_ms)) {
            continue;
        }
        const std::optional<OrderSide> known = parse_order_side(side);
        if (!known || record.symbol.empty() || record.ts_ms <= 0) continue;
        --damaged;
        record.side = *known;
        records.push_back(std::move(record));
    }
    log_skipped_lines("ENGINE", path, damaged, FileWorth::money);
    return Result<std::vector<DayTradeRecord>>::success(std::move(records));
}

std::string day_trade_line(const DayTradeRecord& record) {
    const nlohmann::ordered_json line = {
        {"symbol", record.symbol}, {"side", order_side_text(record.side)}, {"ts_ms", record.ts_ms}};
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrune
