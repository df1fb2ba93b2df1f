/*
 * Carries Scout picks onto symbol rows: the Monitor a row sits on, held in tape_side, and the
 * provisional verdict it shows. Both writers ask row_keeps_side before touching tape_side, and
 * raise monitor_edits when they change the side or write a lead.
 */
#include "scout/monitor_rows.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrune {
namespace {

constexpr std::string_view kLeadLogic =
    "Provisional Scout daily rank. Full committee replaces this on the next Monitor tick.";

// The score as the thesis shows it: rounded half up to a whole number, held
// below a size a text can carry.
std::string lead_score_text(double score) {
    // The cap is applied before the cast so the value fits; 72.5 becomes 73.
    const double shown = std::floor(std::min(score, 1e9) + 0.5);
    return std::to_string(static_cast<long long>(shown));
}

// Shares (or the holding flag) or a lock: the row's Monitor is its order's.
bool row_keeps_side(const SymbolState& row) { return row.holding || row_is_locked(row); }

}  // namespace

std::string_view monitor_name(bool short_side) { return short_side ? "Short Monitor" : "Long Monitor"; }

bool row_is_locked(const SymbolState& row) {
    return row.qty > 0 || row.has_pending_order() || row.planned_buy_limit > 0 || row.planned_buy_qty > 0;
}

void set_row_scout_side(SymbolState& row, const ScoutPick& pick) {
    if (row_keeps_side(row)) return;
    // Unlike apply_scout_lead, which reads other side texts as long, this leaves the row alone.
    if (pick.side != "short" && pick.side != "long") return;
    if (row.tape_side == pick.side) return;
    row.tape_side = pick.side;
    ++row.monitor_edits;
}

bool apply_scout_lead(SymbolState& row, const ScoutPick& pick) {
    if (pick.symbol.empty()) return false;
    if (row.symbol.empty()) row.symbol = pick.symbol;
    // A price the row already has wins over the pick's.
    if (pick.price > 0 && !(row.last_price > 0)) row.last_price = pick.price;

    const bool short_pick = pick.side == "short";
    const std::string side = short_pick ? "short" : "long";
    // A filled status line on the same side stays, so a committee verdict there is not overwritten
    // by a provisional one.
    if (!row.verdict.status_line.empty() && row.tape_side == side) return false;

    std::string thesis = short_pick ? "Scout short lead" : "Scout lead";
    if (pick.score > 0) {
        thesis += ' ';
        thesis += lead_score_text(pick.score);
    }
    if (!pick.reason.empty()) {
        thesis += " \u2014 ";
        thesis += pick.reason;
    }
    row.last_score = pick.score;
    CommitteeVerdict& verdict = row.verdict;
    verdict.score = pick.score;
    // Wait, size 0 and no trigger or permission keep the provisional score from reading as leave
    // to enter.
    verdict.action = EntryAction::wait;
    verdict.window = "CLOSED";
    verdict.size_mult = 0;
    verdict.trigger = false;
    verdict.permission = false;
    verdict.status_line = thesis;
    // Without a reason the earlier entry line stays.
    if (!pick.reason.empty()) verdict.entry_line = pick.reason;
    verdict.context_line = std::string(kLeadLogic);
    if (!row_keeps_side(row)) row.tape_side = side;
    row.reasons = {thesis, verdict.context_line};
    ++row.monitor_edits;
    return true;
}

}  // namespace kestrune
