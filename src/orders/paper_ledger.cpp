#include "orders/paper_ledger.h"

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/data_folder.h"
#include "foundation/file_io.h"
#include "foundation/json_fields.h"
#include "foundation/json_members.h"
#include "foundation/log.h"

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

void PaperLedger::load() {
    auto text = read_whole_file(data_file_path(kLedgerFile));
    std::optional<std::vector<PaperLedgerRow>> rows;
    if (text.ok()) {
        if (json document = json_parse(text.value()); !document.is_discarded()) rows = read_ledger(document);
        if (!rows) log_error("PAPER", "Could not restore paper_ledger.json");
    }
    std::scoped_lock lock(mutex_);
    rows_ = std::move(rows).value_or(std::vector<PaperLedgerRow>{});
}

void PaperLedger::add_trade(std::string tape, std::string side, std::string strategy, std::string action,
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
    save_locked();
}

void PaperLedger::clear() {
    std::scoped_lock lock(mutex_);
    rows_.clear();
    save_locked();
}

void PaperLedger::save() const {
    std::scoped_lock lock(mutex_);
    save_locked();
}

std::vector<PaperLedgerRow> PaperLedger::rows() const {
    std::scoped_lock lock(mutex_);
    return rows_;
}

// Write failures are silent: the ledger in memory stays right and the next
// save tries again.
void PaperLedger::save_locked() const {
    (void)write_file_atomic(data_file_path(kLedgerFile), json_dump(ledger_json(rows_), 2) + "\n");
}

}  // namespace kestrune
