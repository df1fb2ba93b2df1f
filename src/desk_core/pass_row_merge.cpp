/*
 * Settles which fields win when a pass and a Monitor edit changed the same row, using the edit
 * counter to tell whether they overlapped.
 */
#include "desk_core/pass_row_merge.h"

namespace kestrune {

SymbolState merge_pass_row(const SymbolState& table_row, SymbolState pass_row) {
    // Equal counters mean no edit landed during the pass, so its row goes back whole.
    if (table_row.monitor_edits == pass_row.monitor_edits) return pass_row;
    pass_row.monitor_edits = table_row.monitor_edits;
    if (!pass_row.has_exposure()) pass_row.tape_side = table_row.tape_side;
    pass_row.last_score = table_row.last_score;
    pass_row.reasons = table_row.reasons;
    const CommitteeVerdict& lead = table_row.verdict;
    // Copied field by field, because the rest of the verdict stays the pass's.
    CommitteeVerdict& verdict = pass_row.verdict;
    verdict.score = lead.score;
    verdict.action = lead.action;
    verdict.window = lead.window;
    verdict.status_line = lead.status_line;
    verdict.entry_line = lead.entry_line;
    verdict.context_line = lead.context_line;
    verdict.size_mult = lead.size_mult;
    verdict.trigger = lead.trigger;
    verdict.permission = lead.permission;
    return pass_row;
}

}  // namespace kestrune
