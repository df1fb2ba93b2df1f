/*
 * Appends booked paper fills to a log of one JSON object per line, and reads back which fills it
 * holds. Both directions go by the same key text, which lets the completion of a cut-short booking
 * see whether its line is already there. Reading is tolerant of single bad lines but passes on a
 * failure to read the file as a whole.
 */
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

// One line of the log read back; false when it is no fill as the log writes
// them (a member of the wrong kind, no symbol or time, no shares, a fill
// price that is no number above 0). A line from before the log kept ids
// reads with an empty id.
bool read_fills_log_line(const nlohmann::json& record, PaperFillRecord& fill) {
    // The chain stops at the first bad member and may leave the record half filled, so a caller
    // uses it only when the result is true.
    const bool typed =
        record.is_object() && read_text_member(record, "symbol", fill.symbol) &&
        read_text_member(record, "id", fill.fill_id) && read_integer_member(record, "ts_ms", fill.ts_ms) &&
        read_text_member(record, "book", fill.book) && read_text_member(record, "side", fill.side) &&
        read_text_member(record, "strategy", fill.strategy) && read_text_member(record, "role", fill.role) &&
        read_integer_member(record, "quantity", fill.quantity) &&
        read_number_member(record, "fill_price", fill.fill_price) &&
        read_number_member(record, "reference_price", fill.reference_price);
    return typed && !fill.symbol.empty() && fill.ts_ms > 0 && fill.quantity >= 1 && std::isfinite(fill.fill_price) &&
           fill.fill_price > 0;
}

}  // namespace

// Example: symbol ABC, id P7 and time 1700000000000 give "ABC P7 1700000000000". The ledger file
// stores these texts, so a changed format would no longer match the fills already counted there.
std::string paper_fill_key_text(const std::string& symbol, const std::string& id, std::int64_t ts_ms) {
    return symbol + " " + id + " " + std::to_string(ts_ms);
}

Status append_paper_fill(const PaperFillRecord& fill) {
    // The negated comparison also catches NaN. Success is returned because there is nothing to
    // write, and a failure would keep a booking open for good.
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
    // The id is left out when empty; such a line is still a valid fill but can never be matched by
    // key.
    if (!fill.fill_id.empty()) line["id"] = fill.fill_id;
    return append_json_line(data_file_path(kFillsLog), line);
}

Result<std::set<std::string>> read_paper_fill_keys() {
    const std::string path = data_file_path(kFillsLog);
    Result<JsonLines> lines = read_json_lines(path);
    // The failure must not turn into an empty set: the completion would take every line as missing
    // and append it again.
    if (!lines.ok()) return Result<std::set<std::string>>::failure(lines.error(), lines.code());
    std::set<std::string> keys;
    // Starts from the lines the reader itself skipped and adds those that parsed but are no fill:
    // 2 skipped and 1 without a symbol are logged as 3.
    std::size_t damaged = lines->skipped;
    for (const nlohmann::json& record : lines->records) {
        // A fresh record for each line, so no member carries over from the line before.
        PaperFillRecord fill;
        if (!read_fills_log_line(record, fill)) {
            ++damaged;
            continue;
        }
        if (!fill.fill_id.empty()) keys.insert(paper_fill_key_text(fill.symbol, fill.fill_id, fill.ts_ms));
    }
    log_skipped_lines("PAPER", path, damaged, FileWorth::money);
    return Result<std::set<std::string>>::success(std::move(keys));
}

}  // namespace kestrune
