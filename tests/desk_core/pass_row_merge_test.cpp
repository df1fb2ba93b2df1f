/*
 * Plays out a race on one row: a pass works on its copy while the table's row may be edited, and
 * merge_pass_row then joins the two, table first. Both sides start from copied_row; pass_result
 * makes the pass's version and edited_table the user's. The monitor_edits counter tells the cases
 * apart: when equal, the pass row stands whole, and when the table has moved on, its side and lead
 * win. A pass with an order working is the exception and keeps its own side.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk_core/pass_row_merge.h"

namespace {

using kestrune::EntryAction;
using kestrune::merge_pass_row;
using kestrune::SymbolState;

// The row as a pass copied it: flat, on the Long Monitor, an old verdict.
SymbolState copied_row() {
    SymbolState row;
    row.symbol = "AAA";
    row.tape_side = "long";
    row.last_price = 20;
    row.last_score = 50;
    row.verdict.status_line = "old thesis";
    // Starts above zero so that the tests show two counters being compared, not a check for any
    // edit at all.
    row.monitor_edits = 4;
    return row;
}

// What the pass writes back: a fresh committee verdict and a new mark.
SymbolState pass_result(SymbolState row) {
    row.last_price = 21.5;
    row.last_score = 64;
    row.reasons = {"committee"};
    row.verdict.score = 64;
    row.verdict.action = EntryAction::buy;
    row.verdict.window = "FIRE";
    row.verdict.status_line = "committee thesis";
    row.verdict.entry_line = "committee setup";
    row.verdict.context_line = "committee logic";
    row.verdict.invalidation_line = "committee risk";
    row.verdict.momentum = 77;
    row.verdict.size_mult = 1;
    row.verdict.trigger = true;
    row.verdict.permission = true;
    row.session_round_trips = 2;
    return row;
}

// The table's row after a Monitor edit: moved to the Short Monitor with a
// Scout lead.
SymbolState edited_table(SymbolState row) {
    row.tape_side = "short";
    row.last_score = 71;
    row.reasons = {"Scout short lead 71", "logic"};
    row.verdict.score = 71;
    row.verdict.action = EntryAction::wait;
    row.verdict.window = "CLOSED";
    row.verdict.status_line = "Scout short lead 71";
    row.verdict.entry_line = "below 50DMA";
    row.verdict.context_line = "logic";
    row.verdict.size_mult = 0;
    row.verdict.trigger = false;
    row.verdict.permission = false;
    // This step from 4 to 5 is what reveals the edit, because the pass's row still says 4.
    ++row.monitor_edits;
    return row;
}

TEST(PassRowMerge, WithoutAMonitorEditThePassRowStandsWhole) {
    const SymbolState table = copied_row();
    const SymbolState pass = pass_result(copied_row());
    const SymbolState merged = merge_pass_row(table, pass);
    EXPECT_EQ(merged.verdict.status_line, "committee thesis");
    EXPECT_EQ(merged.last_score, 64);
    EXPECT_EQ(merged.tape_side, "long");
    EXPECT_EQ(merged.monitor_edits, 4u);
}

TEST(PassRowMerge, AMonitorEditDuringThePassKeepsTheTablesSideAndLead) {
    const SymbolState table = edited_table(copied_row());
    const SymbolState pass = pass_result(copied_row());
    const SymbolState merged = merge_pass_row(table, pass);
    EXPECT_EQ(merged.tape_side, "short");
    // The merged row takes the table's count of 5. If it kept the pass's 4, the next write-back
    // would not line up with the table.
    EXPECT_EQ(merged.monitor_edits, table.monitor_edits);
    EXPECT_EQ(merged.last_score, 71);
    EXPECT_EQ(merged.reasons, table.reasons);
    EXPECT_EQ(merged.verdict.score, 71);
    EXPECT_EQ(merged.verdict.action, EntryAction::wait);
    EXPECT_EQ(merged.verdict.window, "CLOSED");
    EXPECT_EQ(merged.verdict.status_line, "Scout short lead 71");
    EXPECT_EQ(merged.verdict.entry_line, "below 50DMA");
    EXPECT_EQ(merged.verdict.context_line, "logic");
    EXPECT_EQ(merged.verdict.size_mult, 0);
    EXPECT_FALSE(merged.verdict.trigger);
    EXPECT_FALSE(merged.verdict.permission);
    // The pass's own work stays: the mark, the counters, the blocs.
    EXPECT_EQ(merged.last_price, 21.5);
    EXPECT_EQ(merged.session_round_trips, 2);
    EXPECT_EQ(merged.verdict.momentum, 77);
    // A second write-back from the same edit generation is the pass's again.
    EXPECT_EQ(merge_pass_row(merged, pass_result(merged)).verdict.status_line, "committee thesis");
}

TEST(PassRowMerge, APassThatSentAnOrderKeepsItsOwnSide) {
    const SymbolState table = edited_table(copied_row());
    SymbolState pass = pass_result(copied_row());
    pass.working = true;
    pass.pending_order_id = "ord-7";
    const SymbolState merged = merge_pass_row(table, pass);
    EXPECT_EQ(merged.tape_side, "long");
    EXPECT_TRUE(merged.working);
    EXPECT_EQ(merged.pending_order_id, "ord-7");
    // The count moves on even though the side did not, so the edit is not met again at the next
    // merge.
    EXPECT_EQ(merged.monitor_edits, table.monitor_edits);
}

}  // namespace
