/*
 * Checks that a map stored under joined string keys can be searched with a two-part key. That
 * works when hash and equality treat both forms as the same bytes, with a newline between the
 * parts.
 */
#include "journal/decision_key.h"

#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

namespace {

using kestrune::DecisionKey;

// A key named by its parts finds the joined key of the same bytes, and only
// that one.
TEST(DecisionKey, PartsFindTheJoinedKeyOfTheSameBytesOnly) {
    std::unordered_map<std::string, int, kestrune::DecisionKeyHash, kestrune::DecisionKeyEqual> keys;
    keys.emplace(kestrune::joined_decision_key({"AAPL", "swing_long"}), 1);
    keys.emplace("AAPL\nday_long", 2);

    const auto found = keys.find(DecisionKey{"AAPL", "swing_long"});
    ASSERT_NE(found, keys.end());
    EXPECT_EQ(found->second, 1);
    EXPECT_EQ(keys.find(DecisionKey{"AAPL", "day_long"})->second, 2);
    // Near misses: AAP with Lswing_long has the right letters but its newline falls one place
    // early, and an empty part is no wildcard.
    for (const DecisionKey other : {DecisionKey{"AAPL", "swing_short"}, DecisionKey{"AAP", "Lswing_long"},
                                    DecisionKey{"AAPL\nswing", "long"}, DecisionKey{"AAPL", ""},
                                    DecisionKey{"", "swing_long"}, DecisionKey{"AAPLs", "wing_long"}}) {
        EXPECT_EQ(keys.find(other), keys.end()) << other.symbol << "|" << other.book;
    }
    // Lookup picks a bucket by hash before comparing, so both forms must hash alike.
    EXPECT_EQ(kestrune::DecisionKeyHash{}(DecisionKey{"AAPL", "swing_long"}),
              kestrune::DecisionKeyHash{}(std::string("AAPL\nswing_long")));
}

}  // namespace
