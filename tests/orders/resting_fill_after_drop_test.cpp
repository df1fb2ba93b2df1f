#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "orders/broker_reconciliation.h"

namespace kestrune {
namespace {

RowSyncContext sync_with(std::int64_t broker_shares) {
    RowSyncContext context;
    context.position = {true, true, broker_shares, 50};
    context.read = context.position;
    context.broker_name = "Tradier";
    context.now_ms = 1'765'000'000'000;
    return context;
}

BrokerOrder filled(const std::string& id, OrderSide side, std::int64_t shares, double price) {
    BrokerOrder order;
    order.id = id;
    order.symbol = "ABC";
    order.status = "filled";
    order.side = side;
    order.quantity = shares;
    order.exec_quantity = static_cast<double>(shares);
    order.avg_fill_price = price;
    return order;
}

std::int32_t booked_shares(const RowSyncEffects& effects) {
    std::int32_t shares = 0;
    for (const SyncFill& fill : effects.fills) shares += fill.quantity;
    return shares;
}

SymbolState long_ten_with_stop() {
    SymbolState row;
    row.symbol = "ABC";
    row.set_position(10, 50);
    row.protect(RestingSlot::stop, "s1", 48, 7);
    row.protect(RestingSlot::target, "t1", 55, 3);
    return row;
}

// A stop's fill whose status is read one sync after the positions showed
// it is booked once, at the stop's own executed shares, whatever else
// moved the position in between.
TEST(RestingFillAfterDrop, IsBookedWhenItsStatusIsReadOneSyncLate) {
    const struct {
        const char* name;
        bool buy_between;  // a buy of 5 of the row filled in the same stretch
        std::int64_t broker_after;
    } cases[] = {{"the stop alone", false, 3}, {"the stop and a buy of the row", true, 8}};
    for (const auto& c : cases) {
        SymbolState row = long_ten_with_stop();
        if (c.buy_between) {
            row.send({OrderSide::buy, 5, 49}, row.qty);
            row.submitted("b1", {OrderSide::buy, 5, 49}, true, "submitted");
        }
        // Sync 1: the positions show the stop's 7 sold shares (and the buy);
        // the stop's status could not be read.
        RowSyncContext first = sync_with(c.broker_after);
        if (c.buy_between) {
            const RowSyncEffects buy = reconcile_pending_order(row, filled("b1", OrderSide::buy, 5, 49), first);
            EXPECT_EQ(booked_shares(buy), 5) << c.name;
        }
        static_cast<void>(reconcile_position(row, first, {}));
        EXPECT_EQ(row.qty, c.broker_after) << c.name;

        // Sync 2: the stop reads filled; the position stays where it was.
        RowSyncContext second = sync_with(c.broker_after);
        const RowSyncEffects stop =
            reconcile_resting_order(row, "s1", filled("s1", OrderSide::sell, 7, 47.9), false, second);
        EXPECT_EQ(booked_shares(stop), 7) << c.name;
        EXPECT_TRUE(row.resting_stop_id.empty()) << c.name;

        // Sync 3: read again, the stop is not booked a second time.
        RowSyncContext third = sync_with(c.broker_after);
        const RowSyncEffects again =
            reconcile_resting_order(row, "s1", filled("s1", OrderSide::sell, 7, 47.9), false, third);
        EXPECT_EQ(booked_shares(again), 0) << c.name;
    }
}

}  // namespace
}  // namespace kestrune
