/*
 * Checks how long a sent exit order may stand before a stronger step is due, and which pending
 * orders count as closing. exit_fallback_stage not only reads the row but writes it: it can clear,
 * restart or fill in the start of the exit window. Those timestamps carry the state from one call
 * to the next, so the cases start from a fresh exiting_row.
 */
#include "orders/exit_fallback_rules.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr std::int64_t kSent = 1'750'000'000'000;

// 10 shares long with a limit exit sent at kSent.
SymbolState exiting_row() {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(10, 168.25);
    // The entry must lie before the window start. A window that began before the entry belongs to
    // an earlier position and is cleared.
    row.entry_ts_ms = kSent - 3'600'000;
    row.working = true;
    row.pending_order_id = "X1";
    row.pending_side = OrderSide::sell;
    row.exit_protect_since_ms = kSent;
    row.pending_exit_submit_ms = kSent;
    return row;
}

TEST(ExitFallbackStage, TimedFromTheFirstSend) {
    const struct {
        std::int64_t age;
        ExitFallbackStage stage;
    } cases[] = {
        {0, ExitFallbackStage::wait},           {17'900, ExitFallbackStage::wait},
        {17'999, ExitFallbackStage::wait},      {18'000, ExitFallbackStage::rearm},
        {49'999, ExitFallbackStage::rearm},     {50'000, ExitFallbackStage::market},
        {3'600'000, ExitFallbackStage::market}, {-5'000, ExitFallbackStage::wait},
    };
    // The limits are inclusive: age 18,000 ms is already rearm and 50,000 already market. A clock
    // five seconds behind the send still gives wait.
    for (const auto& c : cases) {
        SymbolState row = exiting_row();
        EXPECT_EQ(exit_fallback_stage(row, true, kSent + c.age), c.stage) << c.age;
        EXPECT_EQ(row.exit_protect_since_ms, kSent) << "the window start never moves while the desk trades";
    }
}

TEST(ExitFallbackStage, WindowClosesOrRestarts) {
    SymbolState flat = exiting_row();
    flat.set_position(0, 0);
    EXPECT_EQ(exit_fallback_stage(flat, true, kSent + 60'000), ExitFallbackStage::none);
    EXPECT_EQ(flat.exit_protect_since_ms, 0);
    EXPECT_EQ(flat.pending_exit_submit_ms, 0);

    SymbolState earlier = exiting_row();
    earlier.entry_ts_ms = kSent + 1;
    EXPECT_EQ(exit_fallback_stage(earlier, true, kSent + 60'000), ExitFallbackStage::none);
    EXPECT_EQ(earlier.exit_protect_since_ms, 0) << "a window of an earlier position is cleared";

    SymbolState manual = exiting_row();
    manual.pending_manual = true;
    EXPECT_EQ(exit_fallback_stage(manual, true, kSent + 60'000), ExitFallbackStage::none);
    EXPECT_EQ(manual.pending_exit_submit_ms, 0);

    // The paused call moves the start to kSent + 60,000, so ten seconds later the age is 10,000
    // and the stage is wait. Counted from kSent it would be 70,000 and call for a market order.
    SymbolState paused = exiting_row();
    EXPECT_EQ(exit_fallback_stage(paused, false, kSent + 60'000), ExitFallbackStage::none);
    EXPECT_EQ(paused.exit_protect_since_ms, kSent + 60'000) << "no time counts while the desk may not trade";
    EXPECT_EQ(exit_fallback_stage(paused, true, kSent + 70'000), ExitFallbackStage::wait);

    // Without a window start the submit time serves and is written back as the start: 20,000 ms
    // gives rearm.
    SymbolState from_submit = exiting_row();
    from_submit.exit_protect_since_ms = 0;
    EXPECT_EQ(exit_fallback_stage(from_submit, true, kSent + 20'000), ExitFallbackStage::rearm);
    EXPECT_EQ(from_submit.exit_protect_since_ms, kSent);

    SymbolState none = exiting_row();
    none.exit_protect_since_ms = 0;
    none.pending_exit_submit_ms = 0;
    EXPECT_EQ(exit_fallback_stage(none, true, kSent + 60'000), ExitFallbackStage::none);
}

TEST(ExitFallbackStage, ClosingOrderAndPendingFields) {
    SymbolState row = exiting_row();
    EXPECT_TRUE(closing_order_working(row));
    row.pending_side = OrderSide::buy;
    EXPECT_FALSE(closing_order_working(row));
    // The row is still long here, so the order's side alone decides, not the sign of the position.
    row.pending_side = OrderSide::buy_to_cover;
    EXPECT_TRUE(closing_order_working(row));
    row.pending_client_id = "kv-AAPL";
    row.pending_status = "open";
    row.pending_limit_price = 170;
    clear_pending_fields(row);
    EXPECT_FALSE(row.working);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_TRUE(row.pending_client_id.empty());
    EXPECT_TRUE(row.pending_status.empty());
    EXPECT_EQ(row.pending_limit_price, 0);
    EXPECT_FALSE(closing_order_working(row));
}

}  // namespace
}  // namespace kestrune
