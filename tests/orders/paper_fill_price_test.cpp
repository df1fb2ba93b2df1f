#include "orders/paper_fill_price.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(LimitFillPrice, TheQuotedSideDecidesAndTheLastStandsInWithoutIt) {
    struct Case {
        const char* side;
        double limit, bid, ask, last;
        double expected;
    };
    const Case cases[] = {
        {"buy", 10.00, 0, 10.0000005, 9.95, 10.0000005},  // within ε of the limit
        {"buy", 10.00, 0, 10.01, 9.95, 0},                // an ask above the limit rules out the lower last
        {"buy", 10.00, 0, 0, 9.99, 9.99},
        {"buy", 10.00, 0, 0, 10.02, 0},
        {"buy", 10.00, 0, 0, 0, 0},
        {"buy", 0, 0, 9.0, 9.0, 0},  // no limit, no fill
        {"buy", -1, 0, 9.0, 9.0, 0},
        {"buy_to_cover", 10.00, 0, 9.50, 0, 9.50},
        {"sell", 10.00, 9.99, 0, 10.5, 0},
        {"sell", 10.00, 10.00, 0, 0, 10.00},
        {"sell", 10.00, 9.9999995, 0, 0, 9.9999995},
        {"sell", 10.00, 9.9999985, 0, 0, 0},             // a bid just past ε under the limit
        {"sell", 10.00, 9.9999985, 0, 10.5, 0},          // and it rules out the higher last
        {"sell", 10.00, 0, 0, 9.9999995, 9.9999995},     // without a bid the last, within ε
        {"sell", 10.00, 0, 0, 9.9999985, 0},
        {"sell_short", 10.00, 9.9999995, 0, 0, 9.9999995},
        {"sell_short", 10.00, 9.9999985, 0, 0, 0},
        {"sell_short", 10.00, 0, 0, 9.9999985, 0},
        {"buy", 10.00, 0, 10.0000015, 0, 0},             // an ask just past ε over the limit
        {"sell", 10.00, 0, 0, 10.02, 10.02},
        {"sell", 10.00, 0, 0, 9.99, 0},
        {"sell_short", 10.00, 10.50, 0, 0, 10.50},
        {"anything", 10.00, 10.50, 0, 0, 10.50},  // every other side sells
        {"BUY", 10.00, 10.50, 9.0, 0, 10.50},     // sides are exact texts
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(limit_fill_price(c.side, c.limit, c.bid, c.ask, c.last), c.expected)
            << c.side << " " << c.limit << " bid " << c.bid << " ask " << c.ask << " last " << c.last;
    }
}

TEST(PaperSide, OnlyTheFourSidesAsWritten) {
    for (const char* side : {"buy", "sell", "sell_short", "buy_to_cover"}) EXPECT_TRUE(is_paper_side(side)) << side;
    for (const char* side : {"BUY", "Buy", "buy ", "", " sell", "short", "sell_to_close"}) {
        EXPECT_FALSE(is_paper_side(side)) << "'" << side << "'";
    }
}

TEST(MarketFillPrice, TakesTheSideElseTheLast) {
    struct Case {
        const char* side;
        double bid, ask, last;
        double expected;
    };
    const Case cases[] = {
        {"sell", 9.98, 10.02, 10.00, 9.98}, {"buy", 9.98, 0, 10.02, 10.02}, {"buy", 9.98, 10.03, 10.02, 10.03},
        {"buy_to_cover", 0, 0, 0, 0},       {"sell_short", 0, 5, 4.5, 4.5}, {"sell", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(market_fill_price(c.side, c.bid, c.ask, c.last), c.expected) << c.side;
    }
}

}  // namespace
}  // namespace kestrune
