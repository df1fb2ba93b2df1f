#include "orders/day_trade_book.h"

#include <nlohmann/json.hpp>

#include "foundation/data_folder.h"
#include "foundation/file_io.h"
#include "foundation/json_members.h"

namespace kestrune {
namespace {

constexpr const char* kLiveFile = "day_trades.jsonl";
constexpr const char* kPaperFile = "paper_blotter.jsonl";

}  // namespace

DayTradeBook::DayTradeBook(Clock& clock) : clock_(clock) {}

void DayTradeBook::record(const std::string& symbol, const std::string& side, bool live) {
    if (symbol.empty() || side.empty()) return;
    const DayTradeRecord record{symbol, side, clock_.now_ms()};
    {
        std::scoped_lock lock(mutex_);
        (live ? live_ : paper_).push_back(record);
    }
    // Write failures are silent: the list in memory keeps the session right.
    if (live) (void)append_line(data_file_path(kLiveFile), day_trade_line(record));
}

void DayTradeBook::load() {
    std::vector<DayTradeRecord> paper = read_day_trade_jsonl(data_file_path(kPaperFile));
    std::vector<DayTradeRecord> live = read_day_trade_jsonl(data_file_path(kLiveFile));
    std::scoped_lock lock(mutex_);
    paper_ = std::move(paper);
    live_ = std::move(live);
}

int DayTradeBook::day_trades_used(bool live) const { return count_day_trades(records(live), clock_.now_ms()); }

std::vector<DayTradeRecord> DayTradeBook::records(bool live) const {
    std::scoped_lock lock(mutex_);
    return live ? live_ : paper_;
}

std::vector<DayTradeRecord> read_day_trade_jsonl(const std::string& path) {
    std::vector<DayTradeRecord> records;
    auto lines = read_json_lines(path);
    if (!lines.ok()) return records;
    for (const nlohmann::json& line : lines->records) {
        DayTradeRecord record;
        if (!line.is_object() || !read_text_member(line, "symbol", record.symbol) ||
            !read_text_member(line, "side", record.side) || !read_integer_member(line, "ts_ms", record.ts_ms)) {
            continue;
        }
        if (!record.symbol.empty() && !record.side.empty() && record.ts_ms > 0) records.push_back(std::move(record));
    }
    return records;
}

std::string day_trade_line(const DayTradeRecord& record) {
    const nlohmann::ordered_json line = {{"symbol", record.symbol}, {"side", record.side}, {"ts_ms", record.ts_ms}};
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrune
