/*
 * Pins three small string helpers that share no state: an exact lower-case status match, a ticker
 * normalizer that answers an empty string for input it refuses, and a tag join that drops repeats
 * and blanks.
 */
#include "desk_core/order_classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OrderStatuses, WorkingOnesExactlyInLowerCase) {
    for (const char* status : {"open", "pending", "partially_filled", "ok", "submitted"}) {
        EXPECT_TRUE(kestrune::is_working_order_status(status)) << status;
    }
    for (const char* status : {"filled", "canceled", "rejected", "expired", "OPEN", "", "partial"}) {
        EXPECT_FALSE(kestrune::is_working_order_status(status)) << status;
    }
}

TEST(Tickers, NormalizedThroughTheOneValidator) {
    EXPECT_EQ(kestrune::normalize_ticker("  brk.b \n"), "BRK.B");
    EXPECT_EQ(kestrune::normalize_ticker("spy"), "SPY");
    EXPECT_EQ(kestrune::normalize_ticker("../etc"), "") << "not a ticker: no symbol at all";
    EXPECT_EQ(kestrune::normalize_ticker("A B"), "");
    EXPECT_EQ(kestrune::normalize_ticker(std::string(4096, 'A')), "");
    // The explicit length of 4 keeps the NUL byte inside the string; built from the plain literal
    // it would end at AB, which is a different input.
    EXPECT_EQ(kestrune::normalize_ticker(std::string("AB\0C", 4)), "");
    EXPECT_EQ(kestrune::normalize_ticker(""), "");

    const std::vector<std::string> list{"SPY", "QQQ"};
    EXPECT_TRUE(kestrune::contains_ticker(list, "QQQ"));
    // The lookup does not fold case, so a ticker has to be normalized before it is searched for.
    EXPECT_FALSE(kestrune::contains_ticker(list, "qqq"));
    EXPECT_FALSE(kestrune::contains_ticker({}, "SPY"));
}

TEST(JoinTags, JoinsDistinctTags) {
    EXPECT_EQ(kestrune::join_tags("a", "b"), "a+b");
    EXPECT_EQ(kestrune::join_tags("a", "a"), "a");
    EXPECT_EQ(kestrune::join_tags("", "b"), "b");
    EXPECT_EQ(kestrune::join_tags("a", ""), "a");
    EXPECT_EQ(kestrune::join_tags("", ""), "");
}

}  // namespace
