#include "orders/paper_fill_price.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(LimitFillPrice, TheQuotedSideDecidesAndTheLastStandsInWithoutIt) {
    struct Case {
        OrderSide side;
        double limit, bid, ask, last;
        double expected;
    };
    const Case cases[] = {
        {OrderSide::buy, 10.00, 0, 10.0000005, 9.95, 10.0000005},  // within ε of the limit
        {OrderSide::buy, 10.00, 0, 10.01, 9.95, 0},                // an ask above the limit rules out the lower last
        {OrderSide::buy, 10.00, 0, 0, 9.99, 9.99},
        {OrderSide::buy, 10.00, 0, 0, 10.02, 0},
        {OrderSide::buy, 10.00, 0, 0, 0, 0},
        {OrderSide::buy, 0, 0, 9.0, 9.0, 0},  // no limit, no fill
        {OrderSide::buy, -1, 0, 9.0, 9.0, 0},
        {OrderSide::buy_to_cover, 10.00, 0, 9.50, 0, 9.50},
        {OrderSide::sell, 10.00, 9.99, 0, 10.5, 0},
        {OrderSide::sell, 10.00, 10.00, 0, 0, 10.00},
        {OrderSide::sell, 10.00, 9.9999995, 0, 0, 9.9999995},
        {OrderSide::sell, 10.00, 9.9999985, 0, 0, 0},             // a bid just past ε under the limit
        {OrderSide::sell, 10.00, 9.9999985, 0, 10.5, 0},          // and it rules out the higher last
        {OrderSide::sell, 10.00, 0, 0, 9.9999995, 9.9999995},     // without a bid the last, within ε
        {OrderSide::sell, 10.00, 0, 0, 9.9999985, 0},
        {OrderSide::sell_short, 10.00, 9.9999995, 0, 0, 9.9999995},
        {OrderSide::sell_short, 10.00, 9.9999985, 0, 0, 0},
        {OrderSide::sell_short, 10.00, 0, 0, 9.9999985, 0},
        {OrderSide::buy, 10.00, 0, 10.0000015, 0, 0},             // an ask just past ε over the limit
        {OrderSide::sell, 10.00, 0, 0, 10.02, 10.02},
        {OrderSide::sell, 10.00, 0, 0, 9.99, 0},
        {OrderSide::sell_short, 10.00, 10.50, 0, 0, 10.50},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(limit_fill_price(c.side, c.limit, c.bid, c.ask, c.last), c.expected)
            << order_side_text(c.side) << " " << c.limit << " bid " << c.bid << " ask " << c.ask << " last " << c.last;
    }
}

TEST(MarketFillPrice, TakesTheSideElseTheLast) {
    struct Case {
        OrderSide side;
        double bid, ask, last;
        double expected;
    };
    const Case cases[] = {
        {OrderSide::sell, 9.98, 10.02, 10.00, 9.98}, {OrderSide::buy, 9.98, 0, 10.02, 10.02}, {OrderSide::buy, 9.98, 10.03, 10.02, 10.03},
        {OrderSide::buy_to_cover, 0, 0, 0, 0},       {OrderSide::sell_short, 0, 5, 4.5, 4.5}, {OrderSide::sell, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(market_fill_price(c.side, c.bid, c.ask, c.last), c.expected) << order_side_text(c.side);
    }
}

}  // namespace
}  // namespace kestrune
