/*
 * Covers the rules around ticker suggestions: how typed text becomes a query, when a query has
 * rested, how remote and local matches merge, and when a search may start. Times are nanosecond
 * counts given by the test, which lets it check both sides of a limit exactly.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/symbol_suggestions.h"

namespace kestrune::ui {
namespace {

TEST(TickerBoxQuery, KeepsLettersDigitsDashAndDotUpperCased) {
    struct Case {
        const char* typed;
        const char* query;
    };
    // Characters that are not kept are dropped, not treated as an end, so "a b$" becomes "AB" and
    // text made only of them becomes an empty query.
    for (const Case c : {Case{"brk.b", "BRK.B"}, Case{"a b$", "AB"}, Case{"bf-b", "BF-B"}, Case{" spy ", "SPY"},
                         Case{"  !?$^/ ", ""}, Case{"", ""}, Case{"3m\t", "3M"}}) {
        EXPECT_EQ(ticker_box_query(c.typed), c.query) << c.typed;
    }
    // The query is cut at 31 characters, so 40 typed letters give 31.
    EXPECT_EQ(ticker_box_query(std::string(40, 'x')), std::string(31, 'X'));
}

TEST(QueryHasRested, OnlyFrom220MillisecondsOn) {
    constexpr std::int64_t changed = 5'000'000'000;
    EXPECT_FALSE(query_has_rested(changed, changed));
    EXPECT_FALSE(query_has_rested(changed, changed + 219'999'999));
    EXPECT_TRUE(query_has_rested(changed, changed + 220'000'000));
    EXPECT_TRUE(query_has_rested(changed, changed + 10'000'000'000));
}

TEST(MergeSuggestions, RemoteFirstThenLocalEachSymbolOnceAtMostTwelve) {
    const std::vector<SymbolSuggestion> remote = {{"AAPL", "Apple Inc"}, {"AAL", "American Airlines"}};
    const std::vector<SymbolSuggestion> local = {{"AA", ""}, {"AAPL", ""}, {"AAL", ""}};
    // The remote order comes first. "AAPL" and "AAL" keep their remote descriptions, and of the
    // local list only "AA" is left to add.
    EXPECT_EQ(merge_suggestions(remote, local),
              (std::vector<SymbolSuggestion>{{"AAPL", "Apple Inc"}, {"AAL", "American Airlines"}, {"AA", ""}}));

    std::vector<SymbolSuggestion> many_remote;
    std::vector<SymbolSuggestion> many_local;
    // Ten remote and ten local names with no overlap fill the twelve places with all ten remote
    // ones and the first two local ones.
    for (int i = 0; i < 10; ++i) {
        many_remote.push_back({"R" + std::to_string(i), "remote"});
        many_local.push_back({"L" + std::to_string(i), ""});
    }
    const std::vector<SymbolSuggestion> merged = merge_suggestions(many_remote, many_local);
    ASSERT_EQ(merged.size(), kMaxSymbolSuggestions);
    EXPECT_EQ(merged[9].symbol, "R9");
    EXPECT_EQ(merged[10].symbol, "L0");
    EXPECT_EQ(merged[11].symbol, "L1");
    EXPECT_TRUE(merge_suggestions({}, {}).empty());
}

TEST(SuggestionSearchRules, NoSearchWithoutConnectionOrQueryOrRest) {
    int searches = 0;
    SuggestionSearch search([&](const SuggestionJob&) {
        ++searches;
        return std::vector<SymbolSuggestion>{};
    });
    const auto job = [] { return SuggestionJob{}; };
    const std::vector<SymbolSuggestion> local = {{"AB", ""}};
    EXPECT_EQ(search.update("", local, 0), local);
    EXPECT_FALSE(search.start_if_due("", true, 1'000'000'000, job)) << "empty query";
    EXPECT_EQ(search.update("AB", local, 1'000'000'000), local);
    EXPECT_FALSE(search.start_if_due("AB", false, 2'000'000'000, job)) << "not connected or no credentials";
    // The query changed at 1,000,000,000, so this is one nanosecond short of the 220 milliseconds
    // and the next call is exactly on it.
    EXPECT_FALSE(search.start_if_due("AB", true, 1'219'999'999, job)) << "not rested";
    EXPECT_TRUE(search.start_if_due("AB", true, 1'220'000'000, job));
    // Shut-down waits for the worker, so the plain counter is read after the worker has written
    // it.
    search.shut_down();
    EXPECT_EQ(searches, 1);
}

}  // namespace
}  // namespace kestrune::ui
