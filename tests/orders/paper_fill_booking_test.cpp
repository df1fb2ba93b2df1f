/*
 * Gives single fills to book_paper_fill_row and checks both results: the symbol's row, which is
 * changed in place, and the returned records for the fills log, the ledger and the settlement. The
 * position after the fill comes in through the inputs, while the row still holds the position
 * before it, and the profit is realised against that older average. The time is an input as well.
 * The last tests cover end_paper_wait, which ends a waiting order without touching the position,
 * and the choice of the book.
 */
#include "orders/paper_fill_booking.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr std::int64_t kNow = 1'750'000'000'000;

// Static, because the inputs keep only a pointer to it and are used after this call has returned.
const SettingsRecord& default_book() {
    static const SettingsRecord book = make_default_settings();
    return book;
}

// shares and avg describe the position with the fill already counted, so the caller does the sum:
// selling 40 of 100 passes 60.
PaperBookingInputs inputs_after(std::int64_t shares, double avg) {
    PaperBookingInputs in;
    in.after = {shares, avg};
    in.book = &default_book();
    in.cooldown = {10, true};
    in.now_ms = kNow;
    return in;
}

PaperFillEvent fill_of(OrderSide side, std::int32_t qty, double price, std::string reason = "") {
    PaperFillEvent fill;
    fill.side = side;
    fill.qty = qty;
    fill.price = price;
    fill.atr = 0.5;
    fill.reason = std::move(reason);
    return fill;
}

// A long with a sell order in flight. With an average of 10 the stop of 9.5 and the target of 12
// lie on either side, so a test can tell whether a fill kept or cleared them.
SymbolState long_row(std::int32_t qty, double avg) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(qty, avg);
    row.working = true;
    row.pending_order_id = "P2";
    row.pending_side = OrderSide::sell;
    row.stop_price = 9.5;
    row.target_price = 12;
    row.entry_lead = "Pullback";
    row.entry_action = "SAFE";
    return row;
}

TEST(PaperFillBooking, AnEntryOnAFlatRowResetsTheDayFiguresAndSeedsStopAndTarget) {
    SymbolState row;
    row.symbol = "AAPL";
    row.realized_pnl = 40;
    row.working = true;
    row.pending_order_id = "P1";
    row.pending_limit_price = 10.02;
    const PaperBookingRecords out = book_paper_fill_row(row, fill_of(OrderSide::buy, 100, 10), inputs_after(100, 10));
    // The 40 was realised before this entry. An entry from flat starts the figure again at 0.
    EXPECT_EQ(row.realized_pnl, 0);
    EXPECT_EQ(row.session_buy_count, 1);
    EXPECT_EQ(row.qty, 100);
    EXPECT_EQ(row.side, 1);
    EXPECT_TRUE(row.holding);
    EXPECT_FALSE(row.working);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_EQ(row.pending_status, "filled");
    // Only the sides are checked: for a long the stop belongs below the fill price of 10 and the
    // target above it.
    EXPECT_GT(row.stop_price, 0);
    EXPECT_LT(row.stop_price, 10);
    EXPECT_GT(row.target_price, 10);
    EXPECT_EQ(row.entry_ts_ms, kNow);
    EXPECT_EQ(out.fills_line.role, "entry");
    EXPECT_EQ(out.fills_line.book, "swing_long");
    EXPECT_EQ(out.fills_line.strategy, "Standard");
    // The fill came at 10, but the reference is the waiting order's limit, so the line shows how
    // far the fill was from the price asked for.
    EXPECT_DOUBLE_EQ(out.fills_line.reference_price, 10.02);
    // An entry realises nothing and brings in no cash, so it has neither a ledger trade nor
    // proceeds.
    EXPECT_FALSE(out.ledger.has_value());
    EXPECT_EQ(out.settlement_proceeds, 0);
    EXPECT_EQ(out.balances_note, "after confirmed entry");
    EXPECT_EQ(out.mark_price, 10);
}

TEST(PaperFillBooking, ClosingTheWholeLongBooksThePnlTheLedgerTradeAndTheSettlement) {
    SymbolState row = long_row(100, 10);
    row.exit_decision_px = 11.05;
    const PaperBookingRecords out =
        book_paper_fill_row(row, fill_of(OrderSide::sell, 100, 11, "target"), inputs_after(0, 0));
    // (11 - 10) * 100 shares is 100. The proceeds further down are the whole sale, 100 * 11 =
    // 1100, not just the profit.
    EXPECT_DOUBLE_EQ(row.realized_pnl, 100);
    EXPECT_DOUBLE_EQ(out.pnl, 100);
    ASSERT_TRUE(out.ledger.has_value());
    EXPECT_EQ(out.ledger->tape, "swing");
    EXPECT_EQ(out.ledger->side, "long");
    // Strategy and action are those stored in the row at the entry. The closing fill's own reason
    // goes to last_exit_reason instead.
    EXPECT_EQ(out.ledger->strategy, "Pullback");
    EXPECT_EQ(out.ledger->action, "SAFE");
    EXPECT_DOUBLE_EQ(out.ledger->pnl, 100);
    EXPECT_DOUBLE_EQ(out.settlement_proceeds, 1100);
    EXPECT_EQ(out.fills_line.role, "exit");
    // An exit takes its reference from exit_decision_px, where the entry above took the order's
    // limit.
    EXPECT_DOUBLE_EQ(out.fills_line.reference_price, 11.05);
    EXPECT_EQ(row.qty, 0);
    EXPECT_EQ(row.side, 0);
    EXPECT_EQ(row.stop_price, 0);
    EXPECT_EQ(row.session_round_trips, 1);
    EXPECT_EQ(row.last_exit_reason, "target");
    EXPECT_EQ(out.balances_note, "after confirmed exit");
}

TEST(PaperFillBooking, APartialSellKeepsTheRestWithItsStopAndTarget) {
    SymbolState row = long_row(100, 10);
    // Realises 40 * (11 - 10) = 40. The other 60 shares still need their stop and target, and the
    // round trip counts only once the position is flat.
    book_paper_fill_row(row, fill_of(OrderSide::sell, 40, 11), inputs_after(60, 10));
    EXPECT_EQ(row.qty, 60);
    EXPECT_DOUBLE_EQ(row.realized_pnl, 40);
    EXPECT_DOUBLE_EQ(row.stop_price, 9.5);
    EXPECT_DOUBLE_EQ(row.target_price, 12);
    EXPECT_EQ(row.session_round_trips, 0);
}

TEST(PaperFillBooking, CoveringAShortRealisesAgainstTheAverageAndSettlesNothing) {
    SymbolState row;
    row.symbol = "TSLA";
    // A negative quantity is a short. Covering 50 at 18 against an average of 20 gains (20 - 18) *
    // 50 = 100.
    row.set_position(-50, 20);
    row.day_entry = true;
    const PaperBookingRecords out =
        book_paper_fill_row(row, fill_of(OrderSide::buy_to_cover, 50, 18), inputs_after(0, 0));
    EXPECT_DOUBLE_EQ(row.realized_pnl, 100);
    ASSERT_TRUE(out.ledger.has_value());
    EXPECT_EQ(out.ledger->tape, "day");
    EXPECT_EQ(out.ledger->side, "short");
    // The position after this fill is 0 and has no side, yet the line must still name the short
    // book that was closed.
    EXPECT_EQ(out.fills_line.book, "day_short");
    // Buying back shares spends cash, so there are no proceeds to wait for.
    EXPECT_EQ(out.settlement_proceeds, 0);
}

// With no average a profit cannot be worked out. The reason "trail stop" would otherwise block a
// new entry, as the cooldown test below shows, so the missing average has to win.
TEST(PaperFillBooking, AClosingFillWithoutAnAverageBooksNoTradeAndNoCooldown) {
    SymbolState row;
    row.symbol = "AAPL";
    const PaperBookingRecords out =
        book_paper_fill_row(row, fill_of(OrderSide::sell, 10, 11, "trail stop"), inputs_after(0, 0));
    EXPECT_FALSE(out.ledger.has_value());
    EXPECT_EQ(row.reentry_blocked_until_ms, 0);
}

// A loss of 0.005 does not block and one of 0.02 does, so a rounding remainder is not taken for a
// losing trade. The last case gains 100 and is blocked for its reason alone.
TEST(PaperFillBooking, CooldownFollowsTheReasonAndTheLoss) {
    struct Case {
        const char* reason;
        double price;
        bool blocked;
        bool closed_for_day;
    };
    const Case cases[] = {
        {"target", 9.99995, false, false},  // a loss of 0.005 on 100 shares
        {"target", 9.9998, true, false},    // a loss of 0.02
        {"trail stop", 11, true, true},     // a managed exit at a profit
    };
    for (const Case& c : cases) {
        SymbolState row = long_row(100, 10);
        book_paper_fill_row(row, fill_of(OrderSide::sell, 100, c.price, c.reason), inputs_after(0, 0));
        EXPECT_EQ(row.reentry_blocked_until_ms > 0, c.blocked) << c.reason << " " << c.price;
        EXPECT_EQ(row.reentry_closed_for_day, c.closed_for_day) << c.reason;
    }
}

TEST(PaperFillBooking, AManualBuyTakesTheManualStopAndNoTarget) {
    SymbolState row;
    row.symbol = "AAPL";
    row.manual_entry = true;
    row.manual_stop = 9.5;
    row.pending_manual = true;
    book_paper_fill_row(row, fill_of(OrderSide::buy, 10, 10, "manual buy"), inputs_after(10, 10));
    // The row's own stop is taken over as it is. A target of 0 means that there is none.
    EXPECT_DOUBLE_EQ(row.stop_price, 9.5);
    EXPECT_EQ(row.target_price, 0);
    EXPECT_EQ(row.exit_rule, "manual");
    EXPECT_FALSE(row.pending_manual);
}

TEST(PaperFillBooking, AFillOfARestingStopEmptiesItsSlotAndLeavesTheOrderInFlight) {
    struct Case {
        const char* filled;
        bool stop_left;
        bool pair_left;
        bool scaled_out;
    };
    // S3 guards 67 shares, while L4 and S5 are a pair over the other 33. A fill of either one of
    // the pair empties both of its slots and leaves S3. Only the target L4 sets scaled_out.
    const Case cases[] = {{"S3", false, true, false}, {"S5", true, false, false}, {"L4", true, false, true}};
    for (const Case& c : cases) {
        SymbolState row = long_row(100, 10);
        row.pending_side = OrderSide::buy;
        row.pending_order_id = "L9";
        row.resting_stop_id = "S3";
        row.resting_stop_qty = 67;
        row.resting_target_id = "L4";
        row.resting_target_qty = 33;
        row.resting_oco_stop_id = "S5";
        row.resting_oco_stop_qty = 33;
        // What remains of the 100 shares: 67 after a fill of the pair, 33 after a fill of S3.
        PaperBookingInputs in = inputs_after(c.stop_left ? 67 : 33, 10);
        // The fill belongs to a resting order, so the order L9 must stay in flight with its id and
        // working flag.
        in.settles_pending = false;
        PaperFillEvent fill = fill_of(OrderSide::sell, c.stop_left ? 33 : 67, 9.4, "paper GTC stop");
        // The S5 and L4 cases have the same quantity, price and reason, so this id is all that
        // tells them apart.
        fill.resting_id = c.filled;
        book_paper_fill_row(row, fill, in);
        EXPECT_EQ(row.resting_stop_id.empty(), !c.stop_left) << c.filled;
        EXPECT_EQ(row.resting_target_id.empty(), !c.pair_left) << c.filled;
        EXPECT_EQ(row.resting_oco_stop_id.empty(), !c.pair_left) << c.filled;
        EXPECT_EQ(row.scaled_out, c.scaled_out) << c.filled;
        EXPECT_EQ(row.pending_order_id, "L9") << c.filled;
        EXPECT_TRUE(row.working) << c.filled;
    }
}

// Both endings clear the ids and the working flag. Only a filled wait keeps entry_lock and
// pending_side.
TEST(PaperFillBooking, AWaitEndsFilledOrBackToIdle) {
    for (const bool filled : {true, false}) {
        SymbolState row = long_row(100, 10);
        row.pending_client_id = "kv-x";
        row.pending_manual = true;
        row.entry_lock = true;
        row.pending_qty = 100;
        end_paper_wait(row, filled);
        EXPECT_FALSE(row.working);
        EXPECT_TRUE(row.pending_order_id.empty());
        EXPECT_TRUE(row.pending_client_id.empty());
        EXPECT_FALSE(row.pending_manual);
        EXPECT_EQ(row.pending_status, filled ? "filled" : "");
        EXPECT_EQ(row.entry_lock, filled);
        EXPECT_EQ(row.pending_side.has_value(), filled);
        EXPECT_EQ(row.qty, 100) << "the position is the paper book's";
    }
}

TEST(PaperFillBooking, TheBookFollowsTheDayFlagAndTheSideAfterTheFill) {
    EXPECT_EQ(paper_booking_book(false, false), BookKind::swing_long);
    EXPECT_EQ(paper_booking_book(false, true), BookKind::swing_short);
    EXPECT_EQ(paper_booking_book(true, false), BookKind::day_long);
    EXPECT_EQ(paper_booking_book(true, true), BookKind::day_short);
}

}  // namespace
}  // namespace kestrune
