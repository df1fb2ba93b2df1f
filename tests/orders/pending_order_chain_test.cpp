#include "orders/pending_order_chain.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// An order in flight that Alpaca replaced on changes stands on a chain of
// orders: each part's executed shares are booked once, in order, against the
// lot as the parts before it left it.

namespace kestrune {
namespace {

constexpr std::int64_t kNow = 1'750'000'000'000;

BrokerOrder part(std::string id, std::string status, std::int64_t quantity, double executed, double price,
                 std::string replaced_by = {}) {
    BrokerOrder order;
    order.id = std::move(id);
    order.symbol = "AAPL";
    order.side = OrderSide::sell;
    order.status = std::move(status);
    order.quantity = quantity;
    order.exec_quantity = executed;
    order.avg_fill_price = executed > 0 ? price : 0;
    order.remaining_quantity = static_cast<double>(quantity) - executed;
    order.replaced_by = std::move(replaced_by);
    return order;
}

RowSyncContext shows(std::int64_t shares) {
    RowSyncContext context;
    context.position.known = true;
    context.position.present = shares != 0;
    context.position.shares = shares;
    context.position.avg_price = shares != 0 ? 10 : 0;
    context.broker_name = "Alpaca";
    context.now_ms = kNow;
    return context;
}

// 10 AAPL long at 10, its exit of all 10 changed twice before a sync read
// it: the row follows "c" and keeps "a" as the order to read first.
SymbolState long_with_changed_exit() {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(10, 10);
    row.working = true;
    row.pending_order_id = "a";
    row.pending_side = OrderSide::sell;
    row.pending_qty = 10;
    row.qty_at_order = 10;
    row.reprice("b", 11);
    row.reprice("c", 12);
    return row;
}

TEST(ReadOrderChain, FollowsEachReplacementUntilAnOrderNamesNoneOrCannotBeRead) {
    const std::map<std::string, BrokerOrder> broker = {
        {"a", part("a", "canceled", 10, 4, 11, "b")},
        {"b", part("", "canceled", 6, 0, 0, "c")},
        {"c", part("c", "canceled", 6, 2, 12)},
        {"loop", part("loop", "canceled", 6, 0, 0, "loop")},
    };
    const OrderReader read = [&broker](const std::string& id) {
        const auto found = broker.find(id);
        if (found == broker.end()) return Result<BrokerOrder>::failure("no such order", ErrorCode::not_found);
        return Result<BrokerOrder>::success(found->second);
    };
    struct Case {
        const char* first;
        std::vector<std::string> ids;
    };
    for (const Case& c : {Case{"a", {"a", "b", "c"}}, Case{"c", {"c"}}, Case{"", {}}, Case{"missing", {}},
                          Case{"loop", {"loop"}}}) {
        std::vector<std::string> ids;
        for (const BrokerOrder& order : read_order_chain(c.first, read)) ids.push_back(order.id);
        EXPECT_EQ(ids, c.ids) << c.first;
    }
}

TEST(ReconcileOrderChain, BooksEachPartOnceAgainstTheLotThePartsBeforeLeft) {
    struct Case {
        const char* name;
        std::int64_t held_now;
        std::vector<BrokerOrder> chain;
        std::vector<std::int32_t> booked;
        bool settled;
    };
    const Case cases[] = {
        {"every part read, the last cancelled",
         4,
         {part("a", "canceled", 10, 4, 11, "b"), part("b", "canceled", 6, 0, 0, "c"), part("c", "canceled", 6, 2, 12)},
         {4, 2},
         true},
        {"the last still works",
         6,
         {part("a", "canceled", 10, 4, 11, "b"), part("b", "canceled", 6, 0, 0, "c"), part("c", "new", 6, 0, 0)},
         {4},
         false},
        {"a read failed after the first part",
         6,
         {part("a", "canceled", 10, 4, 11, "b")},
         {4},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolState row = long_with_changed_exit();
        RowSyncContext context = shows(c.held_now);
        const RowSyncEffects effects = reconcile_order_chain(row, c.chain, context);
        std::vector<std::int32_t> booked;
        for (const SyncFill& fill : effects.fills) booked.push_back(fill.quantity);
        EXPECT_EQ(booked, c.booked);
        EXPECT_EQ(row.replaced_order_id, "");
        EXPECT_EQ(row.pending_order_id.empty(), c.settled);
    }
}

TEST(ReconcileOrderChain, AReplacedPartWhoseFillThePositionsDoNotShowYetKeepsTheRowOnIt) {
    SymbolState row;
    row.symbol = "AAPL";
    row.working = true;
    row.pending_order_id = "a";
    row.pending_side = OrderSide::buy;
    row.pending_qty = 10;
    row.reprice("c", 49);
    BrokerOrder bought = part("a", "canceled", 10, 3, 50, "c");
    bought.side = OrderSide::buy;
    BrokerOrder standing = part("c", "new", 7, 0, 0);
    standing.side = OrderSide::buy;
    RowSyncContext context = shows(0);
    EXPECT_TRUE(reconcile_order_chain(row, {bought, standing}, context).fills.empty());
    EXPECT_EQ(row.order_to_read(), "a");
    EXPECT_EQ(row.pending_order_id, "c");

    RowSyncContext later = shows(3);
    const RowSyncEffects effects = reconcile_order_chain(row, {bought, standing}, later);
    ASSERT_EQ(effects.fills.size(), 1U);
    EXPECT_EQ(effects.fills[0].quantity, 3);
    EXPECT_EQ(row.order_to_read(), "c");
    EXPECT_EQ(row.pending_status, "new");
}

}  // namespace
}  // namespace kestrune
