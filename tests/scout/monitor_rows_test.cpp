/*
 * Checks how a Scout pick may touch a monitor row: whether the row counts as locked, whether its
 * side may move, and what a lead writes into it. A parameterized suite puts a row into each locked
 * or holding state and shows that its side stays put while the lead's text still lands. The
 * remaining tests start from flat rows and follow the edit counter, the overwritten verdict fields
 * and the wording of the score.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/monitor_rows.h"

namespace {

using kestrune::apply_scout_lead;
using kestrune::EntryAction;
using kestrune::row_is_locked;
using kestrune::ScoutPick;
using kestrune::set_row_scout_side;
using kestrune::SymbolState;

// Expected word for word both as the context line and as the second reason.
constexpr const char* kLogic = "Provisional Scout daily rank. Full committee replaces this on the next Monitor tick.";

ScoutPick pick(const std::string& symbol, const std::string& side, double score, const std::string& reason) {
    ScoutPick p;
    p.symbol = symbol;
    p.side = side;
    p.score = score;
    p.reason = reason;
    p.passed = true;
    // A fixed price that the tests can recognise when it turns up as a row's last_price.
    p.price = 42.5;
    return p;
}

SymbolState flat_row(const std::string& symbol) {
    SymbolState row;
    row.symbol = symbol;
    return row;
}

// Every way a row is locked, and the holding flag, which keeps a side too.
struct LockCase {
    std::string name;
    // Brings a flat row into the state under test. A function is used because some states need
    // set_position and others a plain field.
    std::function<void(SymbolState&)> lock;
    // The expected row_is_locked result. It is false for the holding flag, although the side must
    // stay there too.
    bool locked;
};

std::vector<LockCase> lock_cases() {
    return {
        {"Shares", [](SymbolState& r) { r.set_position(10, 20); }, true},
        {"ShortShares", [](SymbolState& r) { r.set_position(-10, 20); }, true},
        {"WorkingOrder", [](SymbolState& r) { r.working = true; }, true},
        {"PendingOrderId", [](SymbolState& r) { r.pending_order_id = "ord-1"; }, true},
        {"PlannedBuyLimit", [](SymbolState& r) { r.planned_buy_limit = 41.2; }, true},
        {"PlannedBuyQty", [](SymbolState& r) { r.planned_buy_qty = 25; }, true},
        {"HoldingFlagOnly", [](SymbolState& r) { r.holding = true; }, false},
    };
}

class LockedRows : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockedRows, NeitherTheSideChoiceNorALeadMovesThem) {
    const LockCase& c = GetParam();
    SymbolState row = flat_row("AAA");
    c.lock(row);
    // Read after the lock step, so a side set by that step is part of the baseline.
    const std::string side_before = row.tape_side;
    // The pick must ask for a side the row does not have, otherwise an unwanted move would go
    // unnoticed.
    const std::string other = side_before == "short" ? "long" : "short";
    EXPECT_EQ(row_is_locked(row), c.locked);

    // In the holding case row_is_locked is false, so this passes only if the holding flag is
    // respected separately from the lock.
    set_row_scout_side(row, pick("AAA", other, 70, "x"));
    EXPECT_EQ(row.tape_side, side_before);

    // The lead's display lands, its side does not.
    EXPECT_TRUE(apply_scout_lead(row, pick("AAA", other, 70, "x")));
    EXPECT_EQ(row.tape_side, side_before);
    EXPECT_EQ(row.verdict.action, EntryAction::wait);
    EXPECT_NE(row.verdict.status_line.find("Scout"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockedRows, ::testing::ValuesIn(lock_cases()),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

TEST(MonitorRows, AFlatRowIsNotLocked) {
    SymbolState row = flat_row("AAA");
    row.entry_lock = true;  // a used entry lock is no order
    // A client id alone does not lock the row, unlike pending_order_id in the table above.
    row.pending_client_id = "kv-1";
    EXPECT_FALSE(row_is_locked(row));
}

TEST(MonitorRows, TheSideChoiceFollowsThePickAndCountsAnEditOnlyWhenItMoves) {
    SymbolState row = flat_row("AAA");
    set_row_scout_side(row, pick("AAA", "short", 60, ""));
    EXPECT_EQ(row.tape_side, "short");
    EXPECT_EQ(row.monitor_edits, 1u);
    set_row_scout_side(row, pick("AAA", "short", 60, ""));
    EXPECT_EQ(row.monitor_edits, 1u);
    // An unknown side is ignored. The final count of 2 therefore stands for the moves to short and
    // to long only.
    set_row_scout_side(row, pick("AAA", "sideways", 60, ""));
    EXPECT_EQ(row.tape_side, "short");
    set_row_scout_side(row, pick("AAA", "long", 60, ""));
    EXPECT_EQ(row.tape_side, "long");
    EXPECT_EQ(row.monitor_edits, 2u);
}

TEST(MonitorRows, ALongLeadWritesTheProvisionalVerdict) {
    SymbolState row = flat_row("AAA");
    // These fields start with values the lead must overwrite, so the checks below cannot pass on
    // defaults.
    row.verdict.size_mult = 1;
    row.verdict.trigger = true;
    row.verdict.permission = true;
    row.verdict.window = "FIRE";
    // Assigned directly, which leaves monitor_edits at 0. The single edit expected below is the
    // lead's move to long.
    row.tape_side = "short";
    ASSERT_TRUE(apply_scout_lead(row, pick("AAA", "long", 71.6, "above 200DMA, above 50DMA")));
    // The score is rounded for the text, 71.6 to 72, while last_score and verdict.score keep 71.6.
    const std::string thesis = "Scout lead 72 \u2014 above 200DMA, above 50DMA";
    EXPECT_EQ(row.verdict.status_line, thesis);
    EXPECT_EQ(row.verdict.entry_line, "above 200DMA, above 50DMA");
    EXPECT_EQ(row.verdict.context_line, kLogic);
    EXPECT_EQ(row.reasons, (std::vector<std::string>{thesis, kLogic}));
    EXPECT_DOUBLE_EQ(row.last_score, 71.6);
    EXPECT_DOUBLE_EQ(row.verdict.score, 71.6);
    EXPECT_EQ(row.verdict.action, EntryAction::wait);
    EXPECT_EQ(row.verdict.window, "CLOSED");
    EXPECT_EQ(row.verdict.size_mult, 0);
    EXPECT_FALSE(row.verdict.trigger);
    EXPECT_FALSE(row.verdict.permission);
    EXPECT_EQ(row.tape_side, "long");
    // The row had no price set, so it takes the pick's. A row that has one keeps it, as the short
    // lead test shows.
    EXPECT_DOUBLE_EQ(row.last_price, 42.5);
    EXPECT_EQ(row.monitor_edits, 1u);

    // The same side again: the lead stands and nothing counts.
    EXPECT_FALSE(apply_scout_lead(row, pick("AAA", "long", 90, "other")));
    // The refused lead had score 90 and another reason, so the old text shows that nothing was
    // written before the refusal.
    EXPECT_EQ(row.verdict.status_line, thesis);
    EXPECT_EQ(row.monitor_edits, 1u);
}

TEST(MonitorRows, AShortLeadWithoutScoreOrReasonKeepsTheSetupLine) {
    SymbolState row = flat_row("");
    row.verdict.entry_line = "old setup";
    row.last_price = 10;
    ASSERT_TRUE(apply_scout_lead(row, pick("BBB", "short", 0, "")));
    // A row without a symbol takes the pick's.
    EXPECT_EQ(row.symbol, "BBB");
    // Score 0 and an empty reason leave both the number and the dash out of the text.
    EXPECT_EQ(row.verdict.status_line, "Scout short lead");
    EXPECT_EQ(row.verdict.entry_line, "old setup");
    EXPECT_EQ(row.tape_side, "short");
    EXPECT_DOUBLE_EQ(row.last_price, 10);  // a mark is never replaced by the pick's price
}

TEST(MonitorRows, LeadScoresRoundHalfUpAndOddScoresStayReadable) {
    struct Case {
        double score;
        std::string thesis;
    };
    // A positive score shows its number even when it rounds to 0, as 0.4 does. Negative and NaN
    // scores drop the number, and 1e300 is held at 1000000000.
    for (const Case& c : std::vector<Case>{{70.5, "Scout lead 71"},
                                           {70.49, "Scout lead 70"},
                                           {0.4, "Scout lead 0"},
                                           {-5, "Scout lead"},
                                           {std::nan(""), "Scout lead"},
                                           {1e300, "Scout lead 1000000000"}}) {
        SymbolState row = flat_row("AAA");
        ASSERT_TRUE(apply_scout_lead(row, pick("AAA", "long", c.score, "")));
        EXPECT_EQ(row.verdict.status_line, c.thesis) << c.score;
    }
}

TEST(MonitorRows, APickWithoutSymbolChangesNothing) {
    SymbolState row = flat_row("AAA");
    // The copy lets the test see a partial write that the false return value alone would not
    // reveal.
    const SymbolState before = row;
    EXPECT_FALSE(apply_scout_lead(row, pick("", "long", 70, "x")));
    EXPECT_EQ(row.verdict.status_line, before.verdict.status_line);
    EXPECT_EQ(row.last_price, before.last_price);
    EXPECT_EQ(row.monitor_edits, 0u);
}

}  // namespace
