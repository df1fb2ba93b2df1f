#include "orders/paper_ledger.h"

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

json ledger_json(const std::vector<PaperLedgerRow>& rows) {
    json document = json::array();
    for (const PaperLedgerRow& row : rows) {
        document.push_back({{"action", row.action},
                            {"pnl", row.pnl},
                            {"side", row.side},
                            {"strategy", row.strategy},
                            {"tape", row.tape},
                            {"trades", row.trades}});
    }
    return document;
}

// The rows of a parsed ledger; none when it is not an array or any member
// has the wrong kind. Rows without a tape are dropped.
std::optional<std::vector<PaperLedgerRow>> read_ledger(const json& document) {
    if (!document.is_array()) return std::nullopt;
    std::vector<PaperLedgerRow> rows;
    for (const json& element : document) {
        if (!element.is_object()) continue;  // a row without a tape
        PaperLedgerRow row;
        if (!read_text_member(element, "tape", row.tape) || !read_text_member(element, "side", row.side) ||
            !read_text_member(element, "strategy", row.strategy) ||
            !read_text_member(element, "action", row.action) || !read_integer_member(element, "trades", row.trades) ||
            !read_number_member(element, "pnl", row.pnl)) {
            return std::nullopt;
        }
        if (!row.tape.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

void default_if_empty(std::string& text, const char* fallback) {
    if (text.empty()) text = fallback;
}

}  // namespace

PaperLedger::PaperLedger(const Clock& clock) : clock_(clock) {}

Status PaperLedger::load() {
    const std::string path = data_file_path(kLedgerFile);
    Result<json> document = read_json_file(path);
    std::optional<std::vector<PaperLedgerRow>> rows;
    Status status = Status::success();
    if (document.ok()) rows = read_ledger(document.value());
    if (!rows && !(document.code() == ErrorCode::not_found)) {
        const std::string reason = document.ok() ? "not a list of ledger rows" : document.error();
        // Kept before the next closed trade's save replaces it.
        (void)keep_damaged_file(path, "PAPER", reason, clock_);
        log_error("PAPER", "Could not restore paper_ledger.json");
        status = Status::failure("Could not restore paper_ledger.json: " + reason);
    }
    std::scoped_lock lock(mutex_);
    rows_ = std::move(rows).value_or(std::vector<PaperLedgerRow>{});
    return status;
}

Status PaperLedger::add_trade(std::string tape, std::string side, std::string strategy, std::string action,
                              double pnl) {
    default_if_empty(tape, "swing");
    default_if_empty(side, "long");
    default_if_empty(strategy, "Standard");
    default_if_empty(action, "BUY");
    if (!std::isfinite(pnl)) pnl = 0;  // one bad figure must not poison the row's sum
    std::scoped_lock lock(mutex_);
    bool found = false;
    for (PaperLedgerRow& row : rows_) {
        if (row.tape == tape && row.side == side && row.strategy == strategy && row.action == action) {
            row.trades += 1;
            row.pnl += pnl;
            found = true;
            break;
        }
    }
    if (!found) rows_.push_back({std::move(tape), std::move(side), std::move(strategy), std::move(action), 1, pnl});
    return save_locked();
}

Status PaperLedger::clear() {
    std::scoped_lock lock(mutex_);
    rows_.clear();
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
    return health_.note(write_file_atomic(data_file_path(kLedgerFile), json_dump(ledger_json(rows_), 2) + "\n"));
}

}  // namespace kestrune
