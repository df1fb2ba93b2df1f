/*
 * Checks two ways of normalising ticker text, each giving an upper-case symbol or an empty
 * optional. The general check keeps index prefixes and the separator as typed, while the US equity
 * check refuses such prefixes and rewrites the separator to a dot. Both tests share one case
 * struct, in which a null expected text means the input must be refused.
 */
#include "foundation/text/ticker.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct TickerCase {
    const char* raw;
    const char* expected;  // nullptr: refused
};

class ValidateTicker : public ::testing::TestWithParam<TickerCase> {};

TEST_P(ValidateTicker, TrimsUpperCasesAndRefusesAnythingElse) {
    const auto& c = GetParam();
    auto got = kestrune::validate_ticker(c.raw);
    if (c.expected == nullptr) {
        EXPECT_FALSE(got.has_value()) << c.raw;
    } else {
        // A fatal assertion, because the next line dereferences the optional.
        ASSERT_TRUE(got.has_value()) << c.raw;
        EXPECT_EQ(*got, c.expected);
    }
}

// Twelve characters are the longest symbol accepted here and thirteen are refused. Tests are named
// by index because gtest names may not hold characters such as '$' or '/'.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTicker,
    ::testing::Values(TickerCase{"SPY", "SPY"}, TickerCase{"  brk.b \t", "BRK.B"}, TickerCase{"$spx", "$SPX"},
                      TickerCase{"^VIX", "^VIX"}, TickerCase{"BF-B", "BF-B"}, TickerCase{"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
                      TickerCase{"ABCDEFGHIJKLM", nullptr}, TickerCase{"", nullptr}, TickerCase{"   ", nullptr},
                      TickerCase{"../etc", nullptr}, TickerCase{"A/B", nullptr}, TickerCase{"A B", nullptr},
                      TickerCase{"SPY&x=1", nullptr}, TickerCase{"A\\B", nullptr}, TickerCase{"\xc3\xa9", nullptr}),
    [](const ::testing::TestParamInfo<TickerCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace

namespace {

TEST(UsEquityTicker, TakesOneToFiveLettersWithAShareClassAfterADotAndRefusesTheRest) {
    // The share class is one or two letters: BAC-PL passes as BAC.PL, while BRK.BCD and a bare
    // trailing separator are refused.
    const TickerCase cases[] = {
        {"aapl", "AAPL"},  {" msft ", "MSFT"},    {"F", "F"},          {"GOOGL", "GOOGL"},   {"BRK.B", "BRK.B"},
        {"bf-b", "BF.B"},  {"BAC-PL", "BAC.PL"},  {"AAPLAAPL", nullptr}, {"NVDAXYZ1", nullptr}, {"1234", nullptr},
        {"../x", nullptr}, {"", nullptr},         {"$SPX", nullptr},   {"^VIX", nullptr},    {"BRK.", nullptr},
        {".B", nullptr},   {"BRK.B.C", nullptr},  {"BRK.BCD", nullptr}, {"A1", nullptr},      {"ABCDEF", nullptr},
        // One share class however it is written.
        {"brk-b", "BRK.B"}, {"BRK/B", "BRK.B"},   {" brk.b ", "BRK.B"}, {"BRK-B/C", nullptr}, {"BRK/", nullptr},
        {"/B", nullptr},
    };
    for (const TickerCase& c : cases) {
        const auto got = kestrune::us_equity_ticker(c.raw);
        if (c.expected == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.raw;
        } else {
            // The fallback text matches no expected symbol, so a wrongly refused ticker fails with
            // a readable message instead of dereferencing an empty optional.
            EXPECT_EQ(got.value_or("refused"), c.expected) << c.raw;
        }
    }
}

}  // namespace
