#include "orders/paper_ledger.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/json_members.h"

namespace kestrune {
namespace {

constexpr const char* kLedgerFile = "paper_ledger.json";

using nlohmann::json;

// Each row keeps the keys of the fills it counted, the newest this many:
// enough to tell whether a booking cut short by a kill was counted.
constexpr std::size_t kKeysPerRow = 500;

json ledger_json(const std::vector<PaperLedgerRow>& rows, const std::vector<std::vector<std::string>>& keys) {
    json document = json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PaperLedgerRow& row = rows[i];
        json element = {{"action", row.action}, {"pnl", row.pnl},       {"side", row.side},
                        {"strategy", row.strategy}, {"tape", row.tape}, {"trades", row.trades}};
        if (i < keys.size() && !keys[i].empty()) element["fills"] = keys[i];
        document.push_back(std::move(element));
    }
    return document;
}

struct LedgerFile {
    std::vector<PaperLedgerRow> rows;
    std::vector<std::vector<std::string>> keys;  // one list per row
};

// The rows of a parsed ledger; none when it is not an array or any member
// has the wrong kind. Rows without a tape are dropped. "fills" (the counted
// fills' keys) may be absent.
std::optional<LedgerFile> read_ledger(const json& document) {
    if (!document.is_array()) return std::nullopt;
    LedgerFile file;
    for (const json& element : document) {
        if (!element.is_object()) continue;  // a row without a tape
        PaperLedgerRow row;
        if (!read_text_member(element, "tape", row.tape) || !read_text_member(element, "side", row.side) ||
            !read_text_member(element, "strategy", row.strategy) ||
            !read_text_member(element, "action", row.action) || !read_integer_member(element, "trades", row.trades) ||
            !read_number_member(element, "pnl", row.pnl)) {
            return std::nullopt;
        }
        std::vector<std::string> keys;
        if (const auto fills = element.find("fills"); fills != element.end()) {
            if (!fills->is_array()) return std::nullopt;
            for (const json& key : *fills) {
                if (!key.is_string()) return std::nullopt;
                keys.push_back(key.get<std::string>());
            }
        }
        if (row.tape.empty()) continue;
        file.rows.push_back(std::move(row));
        file.keys.push_back(std::move(keys));
    }
    return file;
}

void default_if_empty(std::string& text, const char* fallback) {
    if (text.empty()) text = fallback;
}

}  // namespace

PaperLedger::PaperLedger(const Clock& clock) : clock_(clock) {}

Status PaperLedger::load() {
    const std::string path = data_file_path(kLedgerFile);
    Result<json> document = read_json_file(path);
    std::optional<LedgerFile> rows;
    Status status = Status::success();
    if (document.ok()) rows = read_ledger(document.value());
    if (!rows && !(document.code() == ErrorCode::not_found)) {
        const std::string reason = document.ok() ? "not a list of ledger rows" : document.error();
        // Kept before the next closed trade's save replaces it.
        (void)keep_damaged_file(path, "PAPER", reason, clock_);
        log_error("PAPER", "Could not restore paper_ledger.json");
        status = Status::failure("Could not restore paper_ledger.json: " + reason);
    }
    LedgerFile file = std::move(rows).value_or(LedgerFile{});
    std::scoped_lock lock(mutex_);
    rows_ = std::move(file.rows);
    keys_ = std::move(file.keys);
    return status;
}

bool PaperLedger::counted(const std::string& fill_key) const {
    std::scoped_lock lock(mutex_);
    return counted_locked(fill_key) && health_.ok();
}

bool PaperLedger::counted_locked(const std::string& fill_key) const {
    return std::any_of(keys_.begin(), keys_.end(), [&fill_key](const std::vector<std::string>& keys) {
        return std::find(keys.begin(), keys.end(), fill_key) != keys.end();
    });
}

Status PaperLedger::add_trade(std::string tape, std::string side, std::string strategy, std::string action,
                              double pnl, const std::string& fill_key) {
    default_if_empty(tape, "swing");
    default_if_empty(side, "long");
    default_if_empty(strategy, "Standard");
    default_if_empty(action, "BUY");
    if (!std::isfinite(pnl)) pnl = 0;  // one bad figure must not poison the row's sum
    std::scoped_lock lock(mutex_);
    // Counting a fill twice would double its P&L.
    // One added again after a failed save is saved again.
    if (!fill_key.empty() && counted_locked(fill_key)) return health_.ok() ? Status::success() : save_locked();
    std::size_t index = 0;
    while (index < rows_.size() && !(rows_[index].tape == tape && rows_[index].side == side &&
                                     rows_[index].strategy == strategy && rows_[index].action == action)) {
        ++index;
    }
    if (index == rows_.size()) {
        rows_.push_back({std::move(tape), std::move(side), std::move(strategy), std::move(action), 0, 0});
    }
    keys_.resize(rows_.size());
    rows_[index].trades += 1;
    rows_[index].pnl += pnl;
    if (!fill_key.empty()) {
        std::vector<std::string>& keys = keys_[index];
        keys.push_back(fill_key);
        if (keys.size() > kKeysPerRow) keys.erase(keys.begin());
    }
    return save_locked();
}

Status PaperLedger::clear() {
    std::scoped_lock lock(mutex_);
    rows_.clear();
    keys_.clear();
    return save_locked();
}

Status PaperLedger::save() const {
    std::scoped_lock lock(mutex_);
    return save_locked();
}

std::vector<PaperLedgerRow> PaperLedger::rows() const {
    std::scoped_lock lock(mutex_);
    return rows_;
}

std::string PaperLedger::save_problem() const { return health_.problem(); }

// The ledger in memory stays right and the next save tries again.
Status PaperLedger::save_locked() const {
    return health_.note(write_file_atomic(data_file_path(kLedgerFile), json_dump(ledger_json(rows_, keys_), 2) + "\n"));
}

}  // namespace kestrune
