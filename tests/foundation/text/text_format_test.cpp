/*
 * Pins the exact text and rounding of the formatting helpers: comma joining, percent-encoding,
 * price text and tick rounding. The two numeric tests loop over tables of cases and stream the
 * input into the failure message, so a new edge case is one more row.
 */
#include "foundation/text/text_format.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(JoinComma, JoinsWithCommaOnly) {
    EXPECT_EQ(kestrune::join_comma({}), "");
    EXPECT_EQ(kestrune::join_comma({"SPY"}), "SPY");
    EXPECT_EQ(kestrune::join_comma({"SPY", "QQQ", "IWM"}), "SPY,QQQ,IWM");
    EXPECT_EQ(kestrune::join_comma({"", "A"}), ",A");
}

TEST(UrlEncode, KeepsOnlyUnreservedBytes) {
    EXPECT_EQ(kestrune::url_encode(" +"), "%20%2B");
    EXPECT_EQ(kestrune::url_encode("azAZ09-._~"), "azAZ09-._~");
    EXPECT_EQ(kestrune::url_encode("a&b=c/d?e#f%"), "a%26b%3Dc%2Fd%3Fe%23f%25");
    EXPECT_EQ(kestrune::url_encode("\xc3\xa9"), "%C3%A9");
    // The explicit length keeps the leading NUL, where the bare literal would give an empty
    // string.
    EXPECT_EQ(kestrune::url_encode(std::string("\0\n", 2)), "%00%0A");
    EXPECT_EQ(kestrune::url_encode(".."), "..");
}

struct PriceCase {
    double x;
    const char* text;
};

TEST(FormatPrice, FourDecimalsBelowOneElseTwo) {
    const double inf = std::numeric_limits<double>::infinity();
    // Four decimals apply only strictly between 0 and 1, chosen before rounding: 0.99999 is below
    // 1 and so prints as 1.0000.
    const PriceCase cases[] = {{0.5, "0.5000"},   {12.3, "12.30"}, {0, "0.00"},       {1, "1.00"},
                               {0.99999, "1.0000"}, {-0.5, "-0.50"}, {123456.789, "123456.79"},
                               {0.00005, "0.0001"}, {inf, "inf"}};
    for (const auto& c : cases) EXPECT_EQ(kestrune::format_price(c.x), c.text) << c.x;
}

struct TickCase {
    double price;
    double expected;
};

TEST(RoundToTick, RoundsToCentsOrHundredthsOfCents) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves follow the doubles: 1.005 * 100 is 100.49999999999999 and goes down, while 2.675 *
    // 100 is exactly 267.5 and goes up.
    const TickCase cases[] = {{12.3456, 12.35}, {0.123456, 0.1235}, {0, 0},          {-1, 0},     {inf, 0},
                              {nan, 0},         {-inf, 0},          {1.005, 1.0},     {0.99996, 1.0},
                              {2.675, 2.68},    {1e300, 1e300},     {100.125, 100.13}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(kestrune::round_to_tick(c.price), c.expected) << c.price;
}

}  // namespace
