/*
 * Feeds raw text through normalize_symbol and expects ASCII letters, digits, dashes and dots to
 * survive in upper case, with other bytes dropped, including an embedded NUL and non-ASCII bytes.
 */
#include "scout/normalize_symbol.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct NormalizeCase {
    std::string text;
    std::string symbol;
};

// gtest finds this overload by argument-dependent lookup and prints the quoted input for a case
// instead of the struct's raw bytes.
void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class NormalizeSymbol : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeSymbol, KeepsLettersDigitsDashesAndDotsUpperCased) {
    EXPECT_EQ(kestrune::normalize_symbol(GetParam().text), GetParam().symbol);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeSymbol,
    ::testing::Values(NormalizeCase{"brk.b", "BRK.B"}, NormalizeCase{"brk b", "BRKB"}, NormalizeCase{"$SPY", "SPY"},
                      NormalizeCase{"$^/ ,!", ""}, NormalizeCase{"", ""}, NormalizeCase{"bf-b", "BF-B"},
                      NormalizeCase{" \taapl\n", "AAPL"}, NormalizeCase{"x1y2", "X1Y2"},
                      NormalizeCase{std::string("A\0B", 3), "AB"}, NormalizeCase{"\xc3\xa9TF", "TF"},
                      NormalizeCase{"\xff\x80zz", "ZZ"}, NormalizeCase{std::string(5000, 'q'), std::string(5000, 'Q')}));

}  // namespace
