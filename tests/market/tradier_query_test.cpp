/*
 * Pins how text is made fit for a request address: query values are escaped, symbol lists are
 * escaped and joined, and ids meant for the path are accepted or refused as they stand.
 */
#include "market/tradier/tradier_query.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

// The ~ is escaped too, and so is a NUL byte; the explicit length 3 keeps that string from ending
// at it.
TEST(PercentEncodeQuery, OnlyUnreservedBytesPass) {
    const std::pair<std::string, std::string> cases[] = {
        {"apple inc", "apple%20inc"},
        {"a~b", "a%7Eb"},
        {"AZaz09-._", "AZaz09-._"},
        {"BRK/B", "BRK%2FB"},
        {"x&symbols=EVIL", "x%26symbols%3DEVIL"},
        {"$VIX.X", "%24VIX.X"},
        {"\xC3\xA9", "%C3%A9"},  // each byte of a multi-byte character
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(percent_encode_query(raw), expected) << raw;
}

TEST(EncodedSymbolList, EncodesEachThenJoins) {
    // Each symbol is escaped before joining, so the comma inside A,B becomes %2C and cannot be
    // read as a separator.
    EXPECT_EQ(encoded_symbol_list({"SPY", "BRK.B", "A,B"}), "SPY,BRK.B,A%2CB");
    EXPECT_EQ(encoded_symbol_list({}), "");
}

TEST(IsPathId, OnlyShortPlainIds) {
    // Length 64 passes and 65 does not. Dots, slashes, ? and % are refused, not escaped, since
    // they could change which path is requested.
    const std::pair<std::string, bool> cases[] = {
        {"VA12345678", true}, {"123", true},       {"a_b-C", true},
        {std::string(64, '7'), true},              {std::string(65, '7'), false},
        {"", false},          {"..", false},       {".", false},
        {"1/2", false},       {"12?x=1", false},   {"12%2F", false},
        {"12 ", false},       {std::string("1\0", 2), false},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(is_path_id(id), expected) << id;
}

}  // namespace
}  // namespace kestrune
