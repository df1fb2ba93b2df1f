/*
 * Checks how an order found at the broker is paired with a request of ours and then taken over by
 * the symbol's row. find_untagged_match compares side, share count and price and returns null when
 * nothing fits; adopt_untagged_order copies the chosen order into the row's pending fields. The
 * helpers build both sides for the same symbol, so the cases differ only in what they test.
 */
#include "orders/untagged_adoption.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The type follows from the price: above zero makes a limit order, otherwise a stop order that is
// matched by its stop price.
BrokerOrder broker_order(std::string id, OrderSide side, std::int64_t qty, double price, double stop) {
    BrokerOrder order;
    order.id = std::move(id);
    order.symbol = "AAPL";
    order.side = side;
    order.status = "open";
    order.type = price > 0 ? "limit" : "stop";
    order.quantity = qty;
    order.price = price;
    order.stop_price = stop;
    return order;
}

OrderRequest request_for(OrderSide side, std::int32_t qty, double limit, double stop = 0) {
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = side;
    request.quantity = qty;
    request.limit_price = limit;
    request.stop_price = stop;
    if (!(limit > 0)) request.type = "stop";
    return request;
}

TEST(UntaggedAdoption, SideSharesAndPriceWithinATenthOfAPercentOrACent) {
    struct Case {
        const char* name;
        BrokerOrder order;
        OrderRequest request;
        bool adopted;
    };
    const Case cases[] = {
        {"same", broker_order("A", OrderSide::buy, 25, 187.34, 0), request_for(OrderSide::buy, 25, 187.34), true},
        {"within 0.1%", broker_order("A", OrderSide::buy, 25, 187.50, 0), request_for(OrderSide::buy, 25, 187.34),
         true},
        {"past 0.1%", broker_order("A", OrderSide::buy, 25, 187.60, 0), request_for(OrderSide::buy, 25, 187.34),
         false},
        {"a cent on a cheap stock", broker_order("A", OrderSide::buy, 25, 2.01, 0),
         request_for(OrderSide::buy, 25, 2.00), true},
        {"two cents on a cheap stock", broker_order("A", OrderSide::buy, 25, 2.02, 0),
         request_for(OrderSide::buy, 25, 2.00), false},
        {"other side", broker_order("A", OrderSide::sell, 25, 187.34, 0), request_for(OrderSide::buy, 25, 187.34),
         false},
        {"other size", broker_order("A", OrderSide::buy, 24, 187.34, 0), request_for(OrderSide::buy, 25, 187.34),
         false},
        {"stop-only by stop", broker_order("A", OrderSide::sell, 10, 0, 12.34), request_for(OrderSide::sell, 10, 0, 12.34),
         true},
        {"stop-only never a limit", broker_order("A", OrderSide::sell, 10, 12.34, 0),
         request_for(OrderSide::sell, 10, 0, 12.34), false},
        {"limit never a stop-only", broker_order("A", OrderSide::sell, 10, 0, 12.34),
         request_for(OrderSide::sell, 10, 12.34), false},
        {"the row's own stop", broker_order("S1", OrderSide::sell, 10, 0, 12.34),
         request_for(OrderSide::sell, 10, 0, 12.34), false},
    };
    for (const Case& c : cases) {
        SymbolState row;
        row.symbol = "AAPL";
        // Only the last case uses this id. Its order equals the "stop-only by stop" one in all but
        // the id, so the refusal comes from the row already holding it as its resting stop.
        row.resting_stop_id = "S1";
        const std::vector<BrokerOrder> orders = {c.order};
        EXPECT_EQ(find_untagged_match(row, orders, c.request) != nullptr, c.adopted) << c.name;
    }
}

TEST(UntaggedAdoption, MarketRequestsAndFinishedOrdersNeverMatch) {
    SymbolState row;
    row.symbol = "AAPL";
    // Side, shares and limit price equal those of the open order below, so only the market type
    // can rule out a match.
    OrderRequest market = request_for(OrderSide::sell, 10, 12.34);
    market.type = "market";
    BrokerOrder done = broker_order("A", OrderSide::sell, 10, 12.34, 0);
    EXPECT_EQ(find_untagged_match(row, {done}, market), nullptr);
    done.status = "filled";
    EXPECT_EQ(find_untagged_match(row, {done}, request_for(OrderSide::sell, 10, 12.34)), nullptr);
    EXPECT_EQ(find_untagged_match(row, {}, request_for(OrderSide::sell, 10, 12.34)), nullptr);
}

TEST(UntaggedAdoption, TheRowFollowsTheAdoptedOrder) {
    SymbolState row;
    row.symbol = "AAPL";
    row.set_position(10, 12);
    const OrderRequest exit = request_for(OrderSide::sell, 10, 12.34);
    // The last argument is the time in milliseconds; for this sell it becomes the start of the
    // exit protection. The id and status come from the broker's order, as the request carries
    // neither here.
    adopt_untagged_order(row, exit, broker_order("A7", OrderSide::sell, 10, 12.34, 0), 5'000);
    EXPECT_TRUE(row.working);
    EXPECT_EQ(row.pending_order_id, "A7");
    EXPECT_EQ(row.pending_side, OrderSide::sell);
    EXPECT_EQ(row.pending_qty, 10);
    EXPECT_EQ(row.pending_status, "open");
    EXPECT_EQ(row.qty_at_order, 10);
    EXPECT_EQ(row.exit_protect_since_ms, 5'000);
}

}  // namespace
}  // namespace kestrune
