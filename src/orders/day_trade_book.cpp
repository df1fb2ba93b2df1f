#include "orders/day_trade_book.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "desk_core/paper_blotter.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_members.h"
#include "orders/paper_fills_log.h"

namespace kestrune {
namespace {

constexpr const char* kLiveFile = "day_trades.jsonl";
constexpr const char* kPaperFile = "paper_blotter.jsonl";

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
    {
        std::scoped_lock lock(mutex_);
        (live ? live_ : paper_).push_back(record);
    }
    // The list in memory keeps the session's count; the file's failure makes
    // the history unknown, as a restart would not see this fill.
    if (!live) return Status::success();
    return live_write_.note(append_line(data_file_path(kLiveFile), day_trade_line(record)));
}

bool DayTradeBook::holds_live(const std::string& symbol, OrderSide side, std::int64_t at_ms) const {
    std::scoped_lock lock(mutex_);
    return std::any_of(live_.begin(), live_.end(), [&](const DayTradeRecord& record) {
        return record.symbol == symbol && record.side == side && record.ts_ms == at_ms;
    });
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

void DayTradeBook::clear_paper() {
    const std::scoped_lock lock(mutex_);
    paper_.clear();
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
    return first_failure;
}

int DayTradeBook::day_trades_used(bool live) const { return count_day_trades(records(live), clock_.now_ms()); }

std::vector<DayTradeRecord> DayTradeBook::records(bool live) const {
    std::scoped_lock lock(mutex_);
    return live ? live_ : paper_;
}

bool DayTradeBook::history_known(bool live) const {
    return live ? live_read_.ok() && live_write_.ok() : paper_read_.ok();
}

std::string DayTradeBook::history_problem(bool live) const {
    if (!live) return paper_read_.problem();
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
