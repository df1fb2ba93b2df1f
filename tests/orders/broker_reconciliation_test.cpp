#include "orders/broker_reconciliation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace kestrune {
namespace {

constexpr std::int64_t kNow = 1'750'000'000'000;

PositionRead shows(std::int64_t shares, double avg = 10) {
    PositionRead read;
    read.known = true;
    read.present = shares != 0;
    read.shares = shares;
    read.avg_price = shares != 0 ? avg : 0;
    return read;
}

PositionRead unreadable() { return PositionRead{}; }

RowSyncContext context_for(PositionRead position) {
    RowSyncContext context;
    context.read = position;
    context.position = position;
    context.broker_name = "Tradier";
    context.now_ms = kNow;
    return context;
}

BrokerOrder order_of(std::string id, OrderSide side, std::string status, std::int64_t quantity, double executed,
                     double avg_fill) {
    BrokerOrder order;
    order.id = std::move(id);
    order.symbol = "AAPL";
    order.side = side;
    order.status = std::move(status);
    order.quantity = quantity;
    order.exec_quantity = executed;
    order.avg_fill_price = avg_fill;
    order.remaining_quantity = static_cast<double>(quantity) - executed;
    return order;
}

// 100 AAPL long at 10 with an exit of the whole lot working.
SymbolState long_with_exit(std::string order_id = "x1") {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(100, 10);
    row.working = true;
    row.pending_order_id = std::move(order_id);
    row.pending_client_id = "kv-AAPL-sell";
    row.pending_side = OrderSide::sell;
    row.pending_qty = 100;
    row.qty_at_order = 100;
    return row;
}

TEST(PendingStatusClass, ReadsEveryBrokerStatus) {
    const struct {
        const char* status;
        PendingOrderClass expected;
    } cases[] = {
        {"filled", PendingOrderClass::filled},          {"rejected", PendingOrderClass::dead},
        {"canceled", PendingOrderClass::dead},          {"expired", PendingOrderClass::dead},
        {"error", PendingOrderClass::dead},             {"partially_filled", PendingOrderClass::partial},
        {"partial", PendingOrderClass::partial},        {"open", PendingOrderClass::working},
        {"pending_cancel", PendingOrderClass::working}, {"", PendingOrderClass::working},
        {"FILLED", PendingOrderClass::working},
    };
    for (const auto& test : cases) EXPECT_EQ(classify_pending_status(test.status), test.expected) << test.status;
}

TEST(FillShownInPositions, FollowsTheEntrysSideAndNeverAFailedRead) {
    const struct {
        OrderSide side;
        PositionRead position;
        bool expected;
    } cases[] = {
        {OrderSide::buy, shows(10), true},          {OrderSide::buy, shows(0), false},
        {OrderSide::buy, shows(-10), false},        {OrderSide::buy, unreadable(), false},
        {OrderSide::sell_short, shows(-10), true},  {OrderSide::sell_short, shows(10), false},
        {OrderSide::sell_short, unreadable(), false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(fill_shown_in_positions(test.side, test.position), test.expected)
            << order_side_text(test.side) << " " << test.position.shares;
    }
}

TEST(ReconcilePendingOrder, ASellShownByThePositionsBooksTheSharesThatLeft) {
    SymbolState row = long_with_exit();
    RowSyncContext context = context_for(shows(40));
    const RowSyncEffects effects =
        reconcile_pending_order(row, order_of("x1", OrderSide::sell, "filled", 60, 60, 12), context);
    EXPECT_TRUE(effects.booked);
    EXPECT_DOUBLE_EQ(row.realized_pnl, 120);
    EXPECT_FALSE(row.working);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_TRUE(row.pending_client_id.empty());
    ASSERT_EQ(effects.fills.size(), 1U);
    EXPECT_EQ(effects.fills[0].quantity, 60);
    EXPECT_DOUBLE_EQ(effects.fills[0].settlement, 720);
    EXPECT_TRUE(effects.fills[0].cooldown);
    EXPECT_EQ(effects.fills[0].reason, "strategy exit");
    EXPECT_EQ(row.session_round_trips, 1);
}

// An exit is booked from the shares its order record executed, whatever
// the read beside it shows: a read that lags the sale, or none. A filled
// record that names no executed count executed its quantity, as the share
// records take it.
TEST(ReconcilePendingOrder, AnExitIsBookedFromTheSharesItsRecordExecutedWhateverTheRead) {
    for (const double named : {100.0, 0.0}) {
        for (const PositionRead& read : {shows(100), unreadable()}) {
            SCOPED_TRACE(std::to_string(named) + (read.known ? " beside a lagging read" : " beside a failed read"));
            SymbolState row = long_with_exit();
            RowSyncContext context = context_for(read);
            begin_share_records(context.records, 100);
            const RowSyncEffects effects =
                reconcile_pending_order(row, order_of("x1", OrderSide::sell, "filled", 100, named, 12), context);
            EXPECT_TRUE(effects.booked);
            ASSERT_EQ(effects.fills.size(), 1U);
            EXPECT_EQ(effects.fills[0].quantity, 100);
            EXPECT_TRUE(row.pending_order_id.empty());
            EXPECT_DOUBLE_EQ(row.realized_pnl, 200);
            EXPECT_EQ(context.records.records, 0) << "the records took the same 100";
        }
    }
}

TEST(ReconcilePendingOrder, ABuyFilledBeforeThePositionsShowItTakesTheExecutedSharesThenBooksOnce) {
    SymbolState row;
    row.symbol = "AAPL";
    row.working = true;
    row.pending_order_id = "b1";
    row.pending_side = OrderSide::buy;
    const BrokerOrder filled = order_of("b1", OrderSide::buy, "filled", 25, 25, 187.3);
    RowSyncContext first = context_for(shows(0));
    EXPECT_TRUE(reconcile_pending_order(row, filled, first).fills.empty());
    EXPECT_EQ(row.qty, 25);
    EXPECT_DOUBLE_EQ(row.avg_price, 187.3);
    EXPECT_EQ(row.pending_status, "filled, waiting for position");

    RowSyncContext second = context_for(shows(25, 187.3));
    const RowSyncEffects effects = reconcile_pending_order(row, filled, second);
    ASSERT_EQ(effects.fills.size(), 1U);
    EXPECT_EQ(effects.fills[0].side, OrderSide::buy);
    EXPECT_EQ(effects.fills[0].quantity, 25);
    EXPECT_TRUE(effects.fills[0].reason.empty());
    EXPECT_FALSE(effects.fills[0].cooldown);
    EXPECT_TRUE(row.pending_order_id.empty());
}

TEST(ReconcilePendingOrder, ABuyWhoseSharesASaleTookBeforeAReadShowedThemIsBookedOnTheSecondGoodRead) {
    struct Case {
        const char* what;
        const char* status;
        double executed;
    };
    for (const Case& each : {Case{"filled", "filled", 5}, Case{"cancelled after 3", "canceled", 3}}) {
        SCOPED_TRACE(each.what);
        SymbolState row;
        row.symbol = "AAPL";
        row.working = true;
        row.pending_order_id = "b1";
        row.pending_side = OrderSide::buy;
        row.pending_qty = 5;
        const BrokerOrder bought = order_of("b1", OrderSide::buy, each.status, 5, each.executed, 50);
        const auto executed = static_cast<std::int32_t>(each.executed);

        // One read that does not show the buy may lag the order's record,
        // and a failed read tells nothing.
        RowSyncContext first = context_for(shows(0));
        EXPECT_TRUE(reconcile_pending_order(row, bought, first).fills.empty());
        EXPECT_EQ(row.pending_order_id, "b1");
        EXPECT_EQ(row.pending_status, kWaitingForPositionStatus);
        RowSyncContext failed = context_for(unreadable());
        EXPECT_TRUE(reconcile_pending_order(row, bought, failed).fills.empty());
        EXPECT_EQ(row.pending_order_id, "b1");

        // A second good read without the shares: a sale took them. The buy
        // is booked from the order's own executed shares and let go.
        RowSyncContext second = context_for(shows(0));
        const RowSyncEffects effects = reconcile_pending_order(row, bought, second);
        ASSERT_EQ(effects.fills.size(), 1U);
        EXPECT_EQ(effects.fills[0].side, OrderSide::buy);
        EXPECT_EQ(effects.fills[0].quantity, executed);
        EXPECT_DOUBLE_EQ(effects.fills[0].price, 50);
        EXPECT_FALSE(effects.fills[0].cooldown);
        EXPECT_TRUE(effects.booked);
        EXPECT_TRUE(row.pending_order_id.empty());
        EXPECT_FALSE(row.working);
    }

}

// A lot of 5 takes a resting add-on buy of 9. Each read while it works
// counts its executed shares into the lot once, whatever a stop sold since.
TEST(ReconcilePendingOrder, AnAddOnsExecutedSharesAreTheLotsOnceWhateverAStopSoldSince) {
    struct Case {
        const char* what;
        std::int64_t shown_after_sale;  // the positions once the stop sold
        std::int32_t held;              // the lot when the add-on is cancelled
    };
    for (const Case& each : {Case{"the stop sold 5 of the old lot", 7, 7},
                             Case{"the stop sold 8, 3 of them the add-on's", 4, 4},
                             Case{"no sale", 12, 12}}) {
        SCOPED_TRACE(each.what);
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(5, 100);
        row.working = true;
        row.pending_order_id = "b1";
        row.pending_side = OrderSide::buy;
        row.pending_qty = 9;
        row.qty_at_order = 5;

        const BrokerOrder seven = order_of("b1", OrderSide::buy, "partially_filled", 9, 7, 99.5);
        RowSyncContext partial = context_for(shows(12, 99.79));
        static_cast<void>(reconcile_pending_order(row, seven, partial));
        EXPECT_EQ(row.qty, 12);
        RowSyncContext sold = context_for(shows(each.shown_after_sale, 99.79));
        static_cast<void>(reconcile_pending_order(row, seven, sold));
        EXPECT_EQ(row.qty, each.shown_after_sale);

        // The cancel books the executed part: 7 bought, and the lot is what
        // the account holds.
        RowSyncContext cancelled = context_for(shows(each.shown_after_sale, 99.79));
        const RowSyncEffects effects =
            reconcile_pending_order(row, order_of("b1", OrderSide::buy, "canceled", 9, 7, 99.5), cancelled);
        ASSERT_EQ(effects.fills.size(), 1U);
        EXPECT_EQ(effects.fills[0].quantity, 7);
        EXPECT_EQ(row.qty, each.held);
        EXPECT_TRUE(row.pending_order_id.empty());
    }

    // Filled in the same stretch as a sale the row has not read: the lot the
    // add-on went out against, with its shares, until the sale is booked.
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(5, 100);
    row.working = true;
    row.pending_order_id = "b1";
    row.pending_side = OrderSide::buy;
    row.pending_qty = 7;
    row.qty_at_order = 5;
    RowSyncContext open = context_for(shows(5, 100));
    static_cast<void>(reconcile_pending_order(row, order_of("b1", OrderSide::buy, "open", 7, 0, 0), open));
    RowSyncContext filled = context_for(shows(7, 99.5));
    static_cast<void>(reconcile_pending_order(row, order_of("b1", OrderSide::buy, "filled", 7, 7, 99.5), filled));
    EXPECT_EQ(row.qty, 12);
}

TEST(ReconcilePendingOrder, ADeadOrderBooksWhatItExecutedBeforeItDied) {
    // An exit cancelled after 30 of its 100 shares filled.
    SymbolState row = long_with_exit();
    RowSyncContext context = context_for(shows(70));
    const RowSyncEffects effects =
        reconcile_pending_order(row, order_of("x1", OrderSide::sell, "canceled", 100, 30, 11), context);
    ASSERT_EQ(effects.fills.size(), 1U);
    EXPECT_EQ(effects.fills[0].quantity, 30);
    EXPECT_DOUBLE_EQ(row.realized_pnl, 30);
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_FALSE(row.pending_side.has_value());
    EXPECT_EQ(row.pending_status, "canceled");

    // Nothing executed: nothing is guessed.
    SymbolState idle = long_with_exit();
    RowSyncContext other = context_for(shows(100));
    EXPECT_TRUE(reconcile_pending_order(idle, order_of("x1", OrderSide::sell, "expired", 100, 0, 0), other).fills.empty());
    EXPECT_TRUE(idle.pending_order_id.empty());
    EXPECT_FALSE(idle.working);
    EXPECT_DOUBLE_EQ(idle.realized_pnl, 0);
}

TEST(ReconcilePendingOrder, APendingExitAndAGtcStopFilledInOneSyncBookEachShareOnce) {
    // 60 left through the desk's exit, the resting stop took the other 40.
    SymbolState row = long_with_exit();
    row.pending_qty = 60;
    row.resting_stop_id = "s1";
    row.resting_stop_qty = 100;
    RowSyncContext context = context_for(shows(0));
    const RowSyncEffects exit =
        reconcile_pending_order(row, order_of("x1", OrderSide::sell, "filled", 60, 60, 12), context);
    ASSERT_EQ(exit.fills.size(), 1U);
    const RowSyncEffects stop =
        reconcile_resting_order(row, "s1", order_of("s1", OrderSide::sell, "filled", 100, 40, 9), false, context);
    ASSERT_EQ(stop.fills.size(), 1U);
    EXPECT_EQ(stop.fills[0].quantity, 40);
    EXPECT_DOUBLE_EQ(row.realized_pnl, 60 * 2 - 40 * 1);
    EXPECT_TRUE(row.resting_stop_id.empty());
}

// A stop and a target of a lot of 100 both filled, their records naming
// no executed counts: each sold its quantity, as the share records take
// them, whatever drop the read beside them shows (this one lags the stop).
TEST(ReconcileRestingOrder, AStopAndATargetFilledWithoutCountsBookWhatTheRecordsTook) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(100, 10);
    row.resting_stop_id = "s1";
    row.resting_target_id = "t1";
    row.resting_target_qty = 30;
    RowSyncContext context = context_for(shows(70));
    begin_share_records(context.records, 100);
    const RowSyncEffects stop =
        reconcile_resting_order(row, "s1", order_of("s1", OrderSide::sell, "filled", 70, 0, 9), false, context);
    const RowSyncEffects target =
        reconcile_resting_order(row, "t1", order_of("t1", OrderSide::sell, "filled", 30, 0, 12), true, context);
    ASSERT_EQ(stop.fills.size(), 1U);
    ASSERT_EQ(target.fills.size(), 1U);
    EXPECT_EQ(stop.fills[0].quantity, 70);
    EXPECT_EQ(target.fills[0].quantity, 30);
    EXPECT_EQ(context.records.records, 0);
    EXPECT_TRUE(row.resting_stop_id.empty());
    EXPECT_TRUE(row.resting_target_id.empty());
}

TEST(ReconcileRestingOrder, ADeadTargetIsForgottenSoProtectionCanPlaceANewOne) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(100, 10);
    row.resting_target_id = "t1";
    row.resting_target_price = 12;
    row.resting_target_qty = 30;
    RowSyncContext context = context_for(shows(100));
    EXPECT_FALSE(reconcile_resting_order(row, "t1", order_of("t1", OrderSide::sell, "expired", 30, 0, 0), true, context)
                     .booked);
    EXPECT_TRUE(row.resting_target_id.empty());
    EXPECT_EQ(row.resting_target_qty, 0);
}

// The stop's record names what it sold: a failed positions read beside it
// does not hold its booking back.
TEST(ReconcileRestingOrder, AFilledStopIsBookedBesideAFailedPositionsRead) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(100, 10);
    row.resting_stop_id = "s1";
    RowSyncContext context = context_for(unreadable());
    const RowSyncEffects effects =
        reconcile_resting_order(row, "s1", order_of("s1", OrderSide::sell, "filled", 100, 100, 9), false, context);
    ASSERT_EQ(effects.fills.size(), 1U);
    EXPECT_EQ(effects.fills[0].quantity, 100);
    EXPECT_TRUE(row.resting_stop_id.empty());
}

TEST(ReconcileStaleOrder, AStaleProtectiveOrderThatSoldSharesIsBookedOnceAsItGoes) {
    struct Case {
        const char* what;
        const char* status;
        double executed;
        PositionRead position;
        std::int32_t booked;  // shares journaled
        const char* stale_after;
    };
    const Case cases[] = {
        {"filled", "filled", 8, shows(2), 8, "s9"},
        {"cancelled after 3 sold", "canceled", 3, shows(7), 3, "s9"},
        {"cancelled before any sale", "canceled", 0, shows(10), 0, "s9"},
        {"still working after part sold", "partially_filled", 3, shows(7), 0, "s7,s9"},
        {"filled, positions unread", "filled", 8, unreadable(), 8, "s9"},
        {"filled, its record naming no count", "filled", 0, shows(10), 8, "s9"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(10, 10);
        row.resting_stop_id = "s8";
        row.stale_protective_ids = "s7,s9";
        BrokerOrder order = order_of("s7", OrderSide::sell, each.status, 8, each.executed, 9);
        order.type = "stop";
        RowSyncContext context = context_for(each.position);
        const RowSyncEffects effects = reconcile_stale_order(row, "s7", order, context);
        std::int32_t booked = 0;
        for (const SyncFill& fill : effects.fills) booked += fill.quantity;
        EXPECT_EQ(booked, each.booked);
        EXPECT_EQ(row.stale_protective_ids, each.stale_after);
        EXPECT_EQ(row.resting_stop_id, "s8") << "the row's own stop is not the stale one";
        if (each.booked > 0) {
            ASSERT_EQ(effects.fills.size(), 1U);
            EXPECT_EQ(effects.fills[0].side, OrderSide::sell);
            EXPECT_DOUBLE_EQ(effects.fills[0].price, 9);
            EXPECT_TRUE(effects.fills[0].cooldown);
            EXPECT_DOUBLE_EQ(row.realized_pnl, -1.0 * each.booked);
            // Read again, it is no longer the row's: nothing twice.
            EXPECT_TRUE(reconcile_stale_order(row, "s7", order, context).fills.empty());
        }
    }

    // An id a slot follows is that slot's to book.
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(10, 10);
    row.resting_stop_id = "s7";
    row.stale_protective_ids = "s7";
    RowSyncContext context = context_for(shows(2));
    EXPECT_TRUE(
        reconcile_stale_order(row, "s7", order_of("s7", OrderSide::sell, "filled", 8, 8, 9), context).fills.empty());
}

// The positions step as the sync takes it: the read weighed against the
// row's records, then the position into the row.
std::vector<std::string> positions_step(SymbolState& row, RowSyncContext& context,
                                        const std::map<std::string, BrokerOrder>& resting = {}) {
    if (!context.records.known) context.records = share_records_of(row);
    RowSyncContext taken = context;
    taken.position = position_past_lag(row, context.position, context);
    taken.records = context.records;
    std::vector<std::string> leftovers = reconcile_position(row, taken, resting);
    hold_no_more_than_records(row, context.records);
    keep_share_records(row, context.records);
    return leftovers;
}

// A row whose records were begun at what it holds.
SymbolState recorded_long(std::int32_t shares, double avg = 10) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(shares, avg);
    begin_row_share_records(row);
    return row;
}

// A read that lags a sale keeps the row at what the sale left; the shares a
// buy executed are the row's at once, whatever the read shows yet.
TEST(PositionPastLag, TheRowHoldsWhatItsRecordsLeaveWhileTheReadsLagThem) {
    struct Case {
        const char* what;
        OrderSide side;
        std::int32_t executed;  // of a 4-share order on a lot of 10
        std::int64_t shown;
        std::int32_t held_after;
        bool lagging;
    };
    const Case cases[] = {
        {"a sale the read shows", OrderSide::sell, 4, 6, 6, false},
        {"a sale the read lags", OrderSide::sell, 4, 10, 6, true},
        // A read between the points may be the account after a change
        // outside the desk: the row holds the fewer it leaves.
        {"a sale the read shows in part", OrderSide::sell, 4, 7, 3, true},
        {"a buy the read shows", OrderSide::buy, 4, 14, 14, false},
        {"a buy the read lags", OrderSide::buy, 4, 10, 14, true},
        {"a buy the read shows in part", OrderSide::buy, 4, 12, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SymbolState row = recorded_long(10);
        RowSyncContext context = context_for(shows(c.shown));
        context.records = share_records_of(row);
        note_executions(context.records, "x1", c.side, c.executed);
        static_cast<void>(positions_step(row, context));
        EXPECT_EQ(row.qty, c.held_after);
        EXPECT_EQ(share_records_of(row).lagging(), c.lagging);
        EXPECT_TRUE(row.holding);
    }
}

// Shares a read shows while an order sent without a known outcome waits
// are not taken: that order, found and read later, moves the row once. The
// shares of a later buy are the row's at once, however long the reads lag.
TEST(PositionPastLag, AReadAheadOfAnOrderWithoutAKnownOutcomeIsNotTaken) {
    SymbolState row = recorded_long(10);
    for (int read = 0; read < 12; ++read) {
        RowSyncContext unread = context_for(shows(15));
        unread.unread.unnamed = true;
        static_cast<void>(positions_step(row, unread));
        EXPECT_EQ(row.qty, 10);
    }

    // The add-on of 5 is found filled: the records and the read agree.
    RowSyncContext read = context_for(shows(15));
    read.records = share_records_of(row);
    note_executions(read.records, "b1", OrderSide::buy, 5);
    static_cast<void>(positions_step(row, read));
    EXPECT_EQ(row.qty, 15);
    EXPECT_FALSE(share_records_of(row).lagging());

    // A later buy of 4 the reads lag: the row holds 19 at once.
    for (int sync = 0; sync < 12; ++sync) {
        RowSyncContext lagging = context_for(shows(15));
        lagging.records = share_records_of(row);
        note_executions(lagging.records, "b2", OrderSide::buy, 4);
        static_cast<void>(positions_step(row, lagging));
        EXPECT_EQ(row.qty, 19);
        EXPECT_EQ(share_records_of(row).records, 19);
    }
    RowSyncContext caught_up = context_for(shows(19));
    static_cast<void>(positions_step(row, caught_up));
    EXPECT_EQ(row.qty, 19);
    EXPECT_FALSE(share_records_of(row).lagging());
}

TEST(ReconcilePosition, AStopWhoseStatusWentUnreadKeepsTheLotUntilItIsRead) {
    SymbolState row = recorded_long(7);
    row.resting_stop_id = "s1";
    row.stop_price = 9;
    RowSyncContext unread = context_for(shows(0));
    unread.unread.unnamed = true;
    EXPECT_TRUE(positions_step(row, unread).empty());
    EXPECT_EQ(row.qty, 0) << "nothing to sell the read does not show";
    EXPECT_TRUE(row.holding);
    EXPECT_EQ(row.resting_stop_id, "s1");
    EXPECT_DOUBLE_EQ(row.stop_price, 9);

    // A later sync reads it filled: its sale is booked once, and the lot
    // is gone as its records leave it.
    RowSyncContext later = context_for(shows(0));
    later.records = share_records_of(row);
    BrokerOrder stop = order_of("s1", OrderSide::sell, "filled", 7, 7, 9);
    stop.type = "stop";
    const RowSyncEffects effects = reconcile_resting_order(row, "s1", stop, false, later);
    ASSERT_EQ(effects.fills.size(), 1U);
    EXPECT_EQ(effects.fills[0].quantity, 7);
    EXPECT_TRUE(positions_step(row, later).empty());
    EXPECT_FALSE(row.holding);
    EXPECT_TRUE(row.resting_stop_id.empty());
}

// A lot no order record explains going is the broker's word only once the
// reads have shown it gone past the lag bound; a failed read does not
// count, and one taken while an order went unread does.
TEST(ReconcilePosition, AHeldLotIsClearedOnlyPastTheLagBound) {
    SymbolState row = recorded_long(100);
    row.resting_stop_id = "s1";
    row.resting_target_id = "t1";
    row.resting_oco_stop_id = "o1";
    row.stop_price = 9;
    std::map<std::string, BrokerOrder> resting;
    resting["s1"] = order_of("s1", OrderSide::sell, "open", 100, 0, 0);
    resting["o1"] = order_of("o1", OrderSide::sell, "canceled", 100, 0, 0);  // t1 was not read

    for (int read = 0; read < kMostLaggingReads; ++read) {
        RowSyncContext flat = context_for(shows(0));
        EXPECT_TRUE(positions_step(row, flat, resting).empty());
        EXPECT_TRUE(row.holding);
        EXPECT_EQ(row.qty, 0);
        EXPECT_DOUBLE_EQ(row.stop_price, 9);
        RowSyncContext failed = context_for(unreadable());
        EXPECT_TRUE(positions_step(row, failed, resting).empty());
        EXPECT_TRUE(row.holding);
    }
    RowSyncContext past_bound = context_for(shows(0));
    past_bound.unread.ids = {"t1"};
    const std::vector<std::string> leftovers = positions_step(row, past_bound, resting);
    EXPECT_EQ(leftovers, (std::vector<std::string>{"s1", "t1"}));
    EXPECT_FALSE(row.holding);
    EXPECT_TRUE(row.resting_stop_id.empty());
    EXPECT_EQ(share_records_of(row).records, 0);
}

// The sync whose order records sell the whole lot clears it at once, read
// or no read: one more sync holding the sold shares and a queued sell
// would go out for shares the broker no longer holds. Exits that sell only
// part leave the rest to the records' lag bound, with nothing to sell the
// read does not show.
TEST(ReconcilePosition, AnExitBookedInTheSameSyncExplainsTheMissingLot) {
    const struct {
        std::int64_t sold;
        bool cleared;
    } cases[] = {{100, true}, {60, false}};
    for (const auto& test : cases) {
        SymbolState row = long_with_exit();
        // Begun as the sale went out: its executions move them.
        ShareRecords begun;
        begin_share_records(begun, held_shares(row));
        keep_share_records(row, begun);
        row.pending_qty = test.sold;
        row.resting_stop_id = "s1";
        RowSyncContext context = context_for(shows(0));
        context.records = share_records_of(row);
        const BrokerOrder sale = order_of("x1", OrderSide::sell, "filled", test.sold, static_cast<double>(test.sold), 11);
        ASSERT_TRUE(reconcile_pending_order(row, sale, context).booked);
        std::map<std::string, BrokerOrder> resting;
        resting["s1"] = order_of("s1", OrderSide::sell, "open", 100, 0, 0);

        const std::vector<std::string> leftovers = positions_step(row, context, resting);
        EXPECT_EQ(row.qty, 0) << test.sold;
        EXPECT_EQ(row.holding, !test.cleared) << test.sold;
        EXPECT_EQ(leftovers, test.cleared ? std::vector<std::string>{"s1"} : std::vector<std::string>{})
            << test.sold;
    }
}

TEST(ReconcilePosition, ALotTheRowsOwnEntryMadeStaysWhileTheReadsLagIt) {
    SymbolState row;
    row.symbol = "AAPL";
    begin_row_share_records(row);
    row.send({OrderSide::buy, 80, 10.5}, 0);
    row.submitted("b1", {OrderSide::buy, 80, 10.5}, true, "submitted");
    RowSyncContext context = context_for(shows(0));
    context.records = share_records_of(row);
    static_cast<void>(reconcile_pending_order(row, order_of("b1", OrderSide::buy, "filled", 80, 80, 10.5), context));
    EXPECT_TRUE(positions_step(row, context).empty());
    EXPECT_TRUE(row.holding);
    EXPECT_EQ(row.qty, 80) << "the order's executed shares are the row's at once";

    RowSyncContext shown = context_for(shows(80, 10.5));
    EXPECT_TRUE(positions_step(row, shown).empty());
    EXPECT_EQ(row.qty, 80);
    EXPECT_DOUBLE_EQ(row.avg_price, 10.5);
}

TEST(ReconcilePosition, ALotTheBrokerNoLongerHoldsGoesWhileAnotherOrderOfTheRowWorks) {
    // 100 held, a buy for 20 more working, a resting stop: the broker shows no
    // lot.
    SymbolState row = recorded_long(100);
    row.resting_stop_id = "s1";
    row.working = true;
    row.pending_order_id = "b1";
    row.pending_client_id = "kv-AAPL-buy-20";
    row.pending_side = OrderSide::buy;
    row.pending_qty = 20;
    row.pending_limit_price = 9.5;
    row.qty_at_order = 100;
    for (int read = 0; read < kMostLaggingReads; ++read) {
        RowSyncContext flat = context_for(shows(0));
        EXPECT_TRUE(positions_step(row, flat).empty());
        EXPECT_TRUE(row.holding);
    }
    RowSyncContext past_bound = context_for(shows(0));
    const std::vector<std::string> leftovers = positions_step(row, past_bound);
    EXPECT_EQ(leftovers, std::vector<std::string>{"s1"});
    EXPECT_EQ(row.qty, 0);
    EXPECT_FALSE(row.holding);
    EXPECT_TRUE(row.resting_stop_id.empty());
    // The buy is still followed.
    EXPECT_TRUE(row.working);
    EXPECT_EQ(row.pending_order_id, "b1");
    EXPECT_EQ(row.pending_client_id, "kv-AAPL-buy-20");
    EXPECT_EQ(row.pending_side, OrderSide::buy);
    EXPECT_EQ(row.pending_qty, 20);
    EXPECT_DOUBLE_EQ(row.pending_limit_price, 9.5);
}

// The trader's buy still working when the lot goes keeps the row the
// trader's: what it fills is the trader's lot.
TEST(ReconcilePosition, TheTradersWorkingOrderKeepsTheTradersFlagThroughAClearedLot) {
    SymbolState row = recorded_long(5);
    row.manual_entry = true;
    row.working = true;
    row.pending_order_id = "b1";
    row.pending_manual = true;
    row.pending_side = OrderSide::buy;
    row.pending_qty = 3;
    RowSyncContext context = context_for(shows(0));
    context.records = share_records_of(row);
    note_executions(context.records, "s1", OrderSide::sell, 5);
    static_cast<void>(positions_step(row, context));
    EXPECT_FALSE(row.holding);
    EXPECT_TRUE(row.manual_entry);
    EXPECT_EQ(row.pending_order_id, "b1");
}

// A flat read and flat records, while the row, not taken for holding, still
// follows a stop for 1 (the rest of a stop that sold 6 of 7, after the
// trader sold the last share at the broker): the stop is a leftover to
// cancel. It was kept, and would have sold a share the account does not
// hold.
TEST(ReconcilePosition, AStopStillFollowedByAFlatRowIsCancelledWhenTheAccountIsFlat) {
    SymbolState row;
    row.symbol = "AAPL";
    row.protect(RestingSlot::stop, "7069", 94.44, 1);
    ShareRecords records;
    begin_share_records(records, 0);
    keep_share_records(row, records);
    RowSyncContext context = context_for(shows(0));
    const std::vector<std::string> leftovers = positions_step(row, context, {});
    EXPECT_EQ(leftovers, std::vector<std::string>{"7069"});
    EXPECT_TRUE(row.resting_stop_id.empty());
    EXPECT_EQ(row.qty, 0);
}

TEST(ReconcilePosition, AShortFromTheBrokerSetsSideAndPeak) {
    SymbolState row;
    row.symbol = "TSLA";
    row.last_price = 179;
    static_cast<void>(reconcile_position(row, context_for(shows(-7, 180.5)), {}));
    EXPECT_EQ(row.qty, 7);
    EXPECT_EQ(row.side, 2);
    EXPECT_EQ(row.tape_side, "short");
    EXPECT_DOUBLE_EQ(row.peak_price, 179);
    EXPECT_EQ(row.entry_ts_ms, kNow);
}

TEST(AdoptOcoStopLeg, AdoptsAWorkingStopWithinFiveCentsOfTheRowsStop) {
    const struct {
        double broker_stop;
        bool adopted;
    } cases[] = {{9.54, true}, {9.46, true}, {9.56, false}, {9.44, false}};
    for (const auto& test : cases) {
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(100, 10);
        row.stop_price = 9.5;
        row.resting_target_id = "t1";
        row.resting_target_qty = 30;
        BrokerOrder order = order_of("o9", OrderSide::sell, "open", 30, 0, 0);
        order.type = "stop";
        order.stop_price = test.broker_stop;
        EXPECT_EQ(adopt_oco_stop_leg(row, order), test.adopted) << test.broker_stop;
        EXPECT_EQ(row.resting_oco_stop_id, test.adopted ? "o9" : "");
    }
}

TEST(AdoptOcoStopLeg, RefusesOrdersThatDoNotCloseOrDoNotMatch) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(100, 10);
    row.stop_price = 9.5;
    row.resting_target_id = "t1";
    row.resting_target_qty = 30;
    BrokerOrder order = order_of("o9", OrderSide::buy, "open", 30, 0, 0);
    order.type = "stop";
    order.stop_price = 9.5;
    EXPECT_FALSE(adopt_oco_stop_leg(row, order));  // a buy does not close a long
    order.side = OrderSide::sell;
    order.type = "limit";
    EXPECT_FALSE(adopt_oco_stop_leg(row, order));
    order.type = "stop_limit";
    order.remaining_quantity = 29;
    EXPECT_FALSE(adopt_oco_stop_leg(row, order));  // not the target's size
    order.remaining_quantity = 30;
    order.status = "filled";
    EXPECT_FALSE(adopt_oco_stop_leg(row, order));
    order.status = "open";
    EXPECT_TRUE(adopt_oco_stop_leg(row, order));
}

TEST(ImportablePosition, OnlyEquityTickersWithShares) {
    const struct {
        const char* symbol;
        std::int32_t quantity;
        bool expected;
    } cases[] = {
        {"SPY", 10, true},    {"BRK.B", -3, true},   {"SPY", 0, false},
        {"", 5, false},       {"AAPL240621C00190000", 1, false},
        {"SPY 240621P00500000", 2, false},          {"../etc", 1, false},
    };
    for (const auto& test : cases) {
        Position position;
        position.symbol = test.symbol;
        position.quantity = test.quantity;
        EXPECT_EQ(importable_position(position), test.expected) << test.symbol;
    }
}

TEST(LiveExitReason, TakesTheRowsReasonThenTheNewestExitLine) {
    SymbolState row;
    EXPECT_EQ(live_exit_reason(row), "strategy exit");
    row.reasons = {"Holding", "EXIT working trail stop", "EXIT manual"};
    EXPECT_EQ(live_exit_reason(row), "trail stop");
    row.reasons = {"EXIT time scratch"};
    EXPECT_EQ(live_exit_reason(row), "time scratch");
    row.last_exit_reason = "target";
    EXPECT_EQ(live_exit_reason(row), "target");
}

TEST(ReconcilePendingOrder, BadBrokerNumbersNeverBookGarbage) {
    SymbolState row = long_with_exit();
    RowSyncContext context = context_for(shows(100));
    BrokerOrder order = order_of("x1", OrderSide::sell, "filled", 100, std::nan(""), std::nan(""));
    order.remaining_quantity = std::numeric_limits<double>::infinity();
    const RowSyncEffects effects = reconcile_pending_order(row, order, context);
    EXPECT_TRUE(effects.fills.empty());
    EXPECT_TRUE(std::isfinite(row.realized_pnl));
}

TEST(ReconcilePaperPosition, AFlatPaperRowResetsUnlessItsEntryIsLocked) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(10, 10);
    row.stop_price = 9;
    reconcile_paper_position(row, 0, 0);
    EXPECT_EQ(row.qty, 0);
    EXPECT_DOUBLE_EQ(row.stop_price, 0);

    SymbolState locked;
    locked.symbol = "AAPL";
    locked.set_position(10, 10);
    locked.stop_price = 9;
    locked.entry_lock = true;
    reconcile_paper_position(locked, 0, 0);
    EXPECT_DOUBLE_EQ(locked.stop_price, 9);

    // An exit the paper book filled but the desk has not booked yet.
    SymbolState exiting;
    exiting.symbol = "AAPL";
    exiting.set_position(10, 10);
    exiting.stop_price = 9;
    exiting.pending_order_id = "P-7";
    reconcile_paper_position(exiting, 0, 0);
    EXPECT_EQ(exiting.qty, 10);
    EXPECT_DOUBLE_EQ(exiting.avg_price, 10);
}

}  // namespace
}  // namespace kestrune
