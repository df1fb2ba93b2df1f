/*
 * Pins the text form of an order side in both directions. One table checks the spelling, the parse
 * and the buy and opening flags of four sides, and a list of near misses must parse to nothing.
 */
#include "market/order_side.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

TEST(OrderSide, EachSideHasOneSpellingThatReadsBack) {
    struct Case {
        OrderSide side;
        const char* text;
        bool buys;
        bool opens;
    };
    const Case cases[] = {
        {OrderSide::buy, "buy", true, true},
        {OrderSide::sell, "sell", false, false},
        {OrderSide::sell_short, "sell_short", false, true},
        {OrderSide::buy_to_cover, "buy_to_cover", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(order_side_text(c.side), c.text);
        EXPECT_EQ(parse_order_side(c.text), c.side);
        EXPECT_EQ(is_buy_side(c.side), c.buys);
        EXPECT_EQ(is_opening_side(c.side), c.opens);
    }
}

TEST(OrderSide, AnyOtherTextNamesNoSide) {
    // A side the desk does not know must never be taken as a sell.
    for (const char* text : {"BUY", "Buy", "buy ", " sell", "", "SELL", "short", "cover", "sell_to_close",
                             "buy_to_open", "long", "buy\r"}) {
        EXPECT_FALSE(parse_order_side(text).has_value()) << "'" << text << "'";
    }
    // The explicit length of 4 keeps the NUL in the string; built from the literal alone it would
    // end at the y and be a plain "buy".
    EXPECT_FALSE(parse_order_side(std::string("buy\0", 4)).has_value());
}

}  // namespace
}  // namespace kestrune
