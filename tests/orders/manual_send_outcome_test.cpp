/*
 * Checks how the row left behind by a send is turned into a status, a message for the trader and a
 * decision whether to write the row back. A working row wins, a changed position counts as filled,
 * and a row with neither is a rejection.
 */
#include "orders/manual_send_outcome.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

ManualOrderCheck buy_10_at(double price) {
    ManualOrderCheck check;
    check.ok = true;
    check.qty = 10;
    check.price = price;
    check.side = "buy";
    return check;
}

TEST(ManualSendOutcome, WorkingRejectedOrFilled) {
    SymbolState working;
    working.working = true;
    working.pending_order_id = "L7";
    working.pending_manual = true;
    ManualSendOutcome outcome = manual_send_outcome(working, 0, buy_10_at(187.5), "", "Buy", false);
    EXPECT_EQ(outcome.status, "working");
    EXPECT_EQ(outcome.message, "Buy 10 @ 187.50 working (L7)");
    EXPECT_TRUE(outcome.write_back);

    // The row still works without an id, so it must be reported as working and not as rejected,
    // only without the bracketed id.
    working.pending_order_id.clear();
    outcome = manual_send_outcome(working, 0, buy_10_at(187.5), "", "Buy", true);
    EXPECT_EQ(outcome.message, "Buy 10 @ 187.50 working") << "no id yet: the send's outcome is unknown";

    const SymbolState unchanged;
    outcome = manual_send_outcome(unchanged, 0, buy_10_at(187.5), "", "Buy", true);
    EXPECT_EQ(outcome.status, "rejected");
    EXPECT_EQ(outcome.message, "Not sent (see Log)");
    EXPECT_FALSE(outcome.write_back);
    // The reason given replaces the general text. Write-back after a rejection needs both a reason
    // and a live send: the case above has no reason, and the paper case below is not live.
    outcome = manual_send_outcome(unchanged, 0, buy_10_at(187.5), "Insufficient buying power", "Buy", true);
    EXPECT_EQ(outcome.message, "Insufficient buying power");
    EXPECT_TRUE(outcome.write_back) << "a live row keeps the attempt's client id";
    outcome = manual_send_outcome(unchanged, 0, buy_10_at(187.5), "Insufficient buying power", "Buy", false);
    EXPECT_FALSE(outcome.write_back);

    SymbolState filled;
    filled.set_position(10, 188);
    filled.last_fill_price = 188;
    outcome = manual_send_outcome(filled, 0, buy_10_at(188), "", "Buy", false);
    EXPECT_EQ(outcome.status, "filled");
    EXPECT_EQ(outcome.message, "Buy filled @ 188.00");
    // With no fill price on the row, the message falls back to the price that was checked.
    filled.last_fill_price = 0;
    outcome = manual_send_outcome(filled, 0, buy_10_at(187.99), "", "Sell", false);
    EXPECT_EQ(outcome.message, "Sell filled @ 187.99");
}

}  // namespace
}  // namespace kestrune
