/*
 * Feeds quotes with missing, crossed or NaN parts to the price pickers and checks which part each
 * one settles on. The pickers differ in what they try first: the middle of the book, the last
 * trade or the pre-market price. The spread helpers then decide whether an exit may trade into the
 * book, must use a fallback price, or has to wait. Zero stands for no price, and -1 for no spread.
 */
#include "desk_core/quote_prices.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

using kestrune::Quote;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Quote quote(double premarket, double last, double bid, double ask) {
    Quote q;
    q.premarket_price = premarket;
    q.last = last;
    q.bid = bid;
    q.ask = ask;
    return q;
}

struct PriceOrderCase {
    const char* what;
    Quote quote;
    double mid_first;   // reference_price
    double last_first;  // quote_feed_price
    double premarket_first;  // quote_reference_price with fallback 7
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Failures then show the case's text in place of raw bytes.
void PrintTo(const PriceOrderCase& c, std::ostream* os) { *os << c.what; }

class PriceOrders : public ::testing::TestWithParam<PriceOrderCase> {};

TEST_P(PriceOrders, EachCallerGetsItsOwnOrder) {
    const PriceOrderCase& c = GetParam();
    EXPECT_DOUBLE_EQ(kestrune::reference_price(c.quote), c.mid_first);
    EXPECT_DOUBLE_EQ(kestrune::quote_feed_price(c.quote), c.last_first);
    EXPECT_DOUBLE_EQ(kestrune::quote_reference_price(c.quote, 7), c.premarket_first);
}

// A bid of 10 and an ask of 10.5 give 10.25, and a lone side is used as it is. In a crossed book,
// 200 against 100, neither side counts: a last of 99 is taken if there is one, otherwise just the
// picker with a fallback still answers, with 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, PriceOrders,
    ::testing::Values(PriceOrderCase{"everything quoted", quote(12, 11, 10, 10.5), 10.25, 11, 12},
                      PriceOrderCase{"no pre-market", quote(0, 11, 10, 10.5), 10.25, 11, 11},
                      PriceOrderCase{"two sides only", quote(0, 0, 10, 10.5), 10.25, 10.25, 10.25},
                      PriceOrderCase{"bid only", quote(0, 0, 10, 0), 10, 10, 10},
                      PriceOrderCase{"ask only", quote(0, 0, 0, 10.5), 10.5, 10.5, 10.5},
                      PriceOrderCase{"nothing", quote(0, 0, 0, 0), 0, 0, 7},
                      PriceOrderCase{"a crossed book alone", quote(0, 0, 200, 100), 0, 0, 7},
                      PriceOrderCase{"a crossed book and a last", quote(0, 99, 200, 100), 99, 99, 99},
                      PriceOrderCase{"NaN everywhere but the ask", quote(kNaN, kNaN, kNaN, 10.5), 10.5, 10.5,
                                     10.5}));

TEST(QuoteReferencePrice, UnusableFallbackIsNoPrice) {
    EXPECT_EQ(kestrune::quote_reference_price(Quote{}, kNaN), 0);
    EXPECT_EQ(kestrune::quote_reference_price(Quote{}, -2), 0);
}

TEST(DecisionReferencePrice, OpenMarketUsesThePrice) {
    const Quote q = quote(12, 11, 10, 10.5);
    EXPECT_DOUBLE_EQ(kestrune::decision_reference_price(q, true, 10.4), 10.4);
    // With the market closed the order turns round: the quote's pre-market 12 beats the passed
    // price, which is used just when the quote is empty.
    EXPECT_DOUBLE_EQ(kestrune::decision_reference_price(q, false, 10.4), 12);
    EXPECT_DOUBLE_EQ(kestrune::decision_reference_price(Quote{}, true, 0), 0);
    EXPECT_DOUBLE_EQ(kestrune::decision_reference_price(Quote{}, false, 10.4), 10.4);
}

TEST(Spread, PercentOfMidAndExitTolerance) {
    EXPECT_NEAR(kestrune::spread_pct(99.9, 100.1), 0.2, 1e-12);
    EXPECT_EQ(kestrune::spread_pct(100.1, 99.9), -1) << "crossed";
    EXPECT_EQ(kestrune::spread_pct(0, 100), -1);
    EXPECT_EQ(kestrune::spread_pct(kNaN, 100), -1);
    // The results fit twice the input with a floor of 0.3: 0.1 doubles to 0.2 and is raised to
    // 0.3, while 0.25 gives 0.5. NaN also lands on the floor.
    EXPECT_DOUBLE_EQ(kestrune::exit_spread_tolerance(0), 0.3);
    EXPECT_DOUBLE_EQ(kestrune::exit_spread_tolerance(0.1), 0.3);
    EXPECT_DOUBLE_EQ(kestrune::exit_spread_tolerance(0.25), 0.5);
    EXPECT_DOUBLE_EQ(kestrune::exit_spread_tolerance(kNaN), 0.3);
}

TEST(ExitQuotePrice, TradesIntoTheBookOnlyWithinTolerance) {
    // The spread is 0.2 percent, inside the 0.3 allowed. Leaving a long sells at the bid of 99.9,
    // and leaving a short buys at the ask of 100.1.
    kestrune::ExitQuoteInput input{.bid = 99.9, .ask = 100.1, .fallback = 100, .tolerance_pct = 0.3};
    EXPECT_DOUBLE_EQ(kestrune::exit_quote_price(input), 99.9);
    input.short_side = true;
    EXPECT_DOUBLE_EQ(kestrune::exit_quote_price(input), 100.1);
    input.short_side = false;
    input.tolerance_pct = 0.1;
    EXPECT_DOUBLE_EQ(kestrune::exit_quote_price(input), 100) << "too wide";
    // The whole struct is assigned anew, so fields not named here return to their defaults.
    input = {.bid = 0, .ask = 100.1, .fallback = 100, .tolerance_pct = 0.3};
    EXPECT_DOUBLE_EQ(kestrune::exit_quote_price(input), 100) << "one-sided";
    input.fallback = kNaN;
    EXPECT_DOUBLE_EQ(kestrune::exit_quote_price(input), 0) << "no usable price at all";
}

TEST(SpreadBlocksExit, ProtectiveReasonsAlwaysGo) {
    // Protective reasons pass even with no quote at all, or with the 20 percent spread on the next
    // line. Other exits are held back by a missing bid or by a spread of 2 percent, and go at 0.2.
    EXPECT_FALSE(kestrune::spread_blocks_exit("trail stop", 0, 0, 0.3));
    EXPECT_FALSE(kestrune::spread_blocks_exit("Earnings flatten", 90, 110, 0.3));
    EXPECT_TRUE(kestrune::spread_blocks_exit("wave rolling over", 0, 100, 0.3));
    EXPECT_TRUE(kestrune::spread_blocks_exit("wave rolling over", 99, 101, 0.3));
    EXPECT_FALSE(kestrune::spread_blocks_exit("wave rolling over", 99.9, 100.1, 0.3));
}

}  // namespace
