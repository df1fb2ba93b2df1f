#include "orders/paper_fills_log.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_members.h"

namespace kestrune {
namespace {

constexpr const char* kFillsLog = "paper_fills.jsonl";

}  // namespace

std::string paper_fill_key_text(const std::string& symbol, const std::string& id, std::int64_t ts_ms) {
    return symbol + " " + id + " " + std::to_string(ts_ms);
}

Status append_paper_fill(const PaperFillRecord& fill) {
    if (fill.symbol.empty() || fill.quantity < 1 || !(fill.fill_price > 0) || !std::isfinite(fill.fill_price)) {
        return Status::success();
    }
    nlohmann::json line = {{"book", fill.book},
                                 {"fill_price", fill.fill_price},
                                 {"quantity", fill.quantity},
                                 {"reference_price", std::isfinite(fill.reference_price) ? fill.reference_price : 0.0},
                                 {"role", fill.role},
                                 {"side", fill.side},
                                 {"strategy", fill.strategy},
                                 {"symbol", fill.symbol},
                                 {"ts_ms", fill.ts_ms}};
    if (!fill.fill_id.empty()) line["id"] = fill.fill_id;
    return append_json_line(data_file_path(kFillsLog), line);
}

Result<std::set<std::string>> read_paper_fill_keys() {
    Result<JsonLines> lines = read_json_lines(data_file_path(kFillsLog));
    if (!lines.ok()) return Result<std::set<std::string>>::failure(lines.error(), lines.code());
    std::set<std::string> keys;
    log_skipped_lines("PAPER", data_file_path(kFillsLog), lines->skipped, FileWorth::money);
    for (const nlohmann::json& record : lines->records) {
        std::string symbol;
        std::string id;
        std::int64_t ts_ms = 0;
        if (read_text_member(record, "symbol", symbol) && read_text_member(record, "id", id) &&
            read_integer_member(record, "ts_ms", ts_ms) && !id.empty()) {
            keys.insert(paper_fill_key_text(symbol, id, ts_ms));
        }
    }
    return Result<std::set<std::string>>::success(std::move(keys));
}

}  // namespace kestrune
