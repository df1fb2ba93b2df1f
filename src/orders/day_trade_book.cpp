#include "orders/day_trade_book.h"

#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_members.h"

namespace kestrune {
namespace {

constexpr const char* kLiveFile = "day_trades.jsonl";
constexpr const char* kPaperFile = "paper_blotter.jsonl";

// The list of a file, empty when it cannot be read; the outcome goes to the
// file's health.
std::vector<DayTradeRecord> read_into(const std::string& path, FileHealth& health, Status& first_failure) {
    Result<std::vector<DayTradeRecord>> read = read_day_trade_jsonl(path);
    const Status status = health.note(read.ok() ? Status::success() : Status::failure(read.error()));
    if (!status.ok() && first_failure.ok()) first_failure = status;
    return read.ok() ? std::move(read.value()) : std::vector<DayTradeRecord>{};
}

}  // namespace

DayTradeBook::DayTradeBook(Clock& clock) : clock_(clock) {}

Status DayTradeBook::record(const std::string& symbol, const std::string& side, bool live) {
    if (symbol.empty() || side.empty()) return Status::success();
    const DayTradeRecord record{symbol, side, clock_.now_ms()};
    {
        std::scoped_lock lock(mutex_);
        (live ? live_ : paper_).push_back(record);
    }
    // The list in memory keeps the session's count; the file's failure makes
    // the history unknown, as a restart would not see this fill.
    if (!live) return Status::success();
    return live_write_.note(append_line(data_file_path(kLiveFile), day_trade_line(record)));
}

Status DayTradeBook::load() {
    Status first_failure = Status::success();
    std::vector<DayTradeRecord> paper = read_into(data_file_path(kPaperFile), paper_read_, first_failure);
    std::vector<DayTradeRecord> live = read_into(data_file_path(kLiveFile), live_read_, first_failure);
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
    if (!lines.ok()) return Result<std::vector<DayTradeRecord>>::failure(lines.error());
    std::vector<DayTradeRecord> records;
    for (const nlohmann::json& line : lines->records) {
        DayTradeRecord record;
        if (!line.is_object() || !read_text_member(line, "symbol", record.symbol) ||
            !read_text_member(line, "side", record.side) || !read_integer_member(line, "ts_ms", record.ts_ms)) {
            continue;
        }
        if (!record.symbol.empty() && !record.side.empty() && record.ts_ms > 0) records.push_back(std::move(record));
    }
    return Result<std::vector<DayTradeRecord>>::success(std::move(records));
}

std::string day_trade_line(const DayTradeRecord& record) {
    const nlohmann::ordered_json line = {{"symbol", record.symbol}, {"side", record.side}, {"ts_ms", record.ts_ms}};
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrune
