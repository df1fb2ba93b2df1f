/*
 * Checks how merge_symbol_search combines local ticker suggestions with a provider's lookup and
 * search results. CannedSymbolSearch stands in for the provider: it returns fixed results and
 * records each query, so a test can check both the merged list and which calls were made. The
 * lookup is merged first, and the search is asked only while the list has room. The closing tests
 * call filter_symbol_matches and add_unique_symbol directly, for the rules on errors, duplicates
 * and the size limit.
 */
#include "scout/symbol_search.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kestrune::merge_symbol_search;
using kestrune::Result;
using kestrune::SymbolMatch;
using kestrune::SymbolSuggestion;

using Matches = Result<std::vector<SymbolMatch>>;
using Suggestions = std::vector<SymbolSuggestion>;

// A provider that answers from canned results and counts what it was asked.
class CannedSymbolSearch final : public kestrune::ISymbolSearch {
public:
    CannedSymbolSearch(Matches lookup, Matches search) : lookup_(std::move(lookup)), search_(std::move(search)) {}

    bool has_credentials() const override { return credentials; }
    Matches lookup(const std::string& query) override {
        // The query is stored as received, which lets a test see how it was normalised. The canned
        // result is returned as a copy, so repeated calls give the same answer.
        lookup_queries.push_back(query);
        return lookup_;
    }
    Matches search(const std::string& query) override {
        search_queries.push_back(query);
        return search_;
    }

    // Tests flip this between calls to switch the provider off and on without building another
    // one.
    bool credentials = true;
    std::vector<std::string> lookup_queries;
    std::vector<std::string> search_queries;

private:
    Matches lookup_;
    Matches search_;
};

Matches matches(std::vector<SymbolMatch> list) { return Matches::success(std::move(list)); }
// Stands for a request that went wrong, which is different from matches({}), a request that
// succeeded and found nothing.
Matches failed() { return Matches::failure("HTTP 500", kestrune::ErrorCode::failed); }

// The empty name marks where an entry came from: if a provider's match replaced a local one, its
// name would show up in the comparison.
SymbolSuggestion local(const std::string& symbol) { return {symbol, ""}; }

std::vector<std::string> symbols_of(const Suggestions& list) {
    std::vector<std::string> symbols;
    for (const SymbolSuggestion& suggestion : list) symbols.push_back(suggestion.symbol);
    return symbols;
}

TEST(SymbolSearch, LookupPrefixMatchesLeadLocalOnesAndOthersFollow) {
    // The types vary in case on purpose: ETF, stock and Stock pass, while fund is dropped even
    // though AAPU fits the prefix.
    CannedSymbolSearch provider(matches({{"AAPB", "GraniteShares 2x Long AAPL", "ETF", "NASDAQ"},
                                         {"AAPL", "Apple Inc", "stock", "NASDAQ"},
                                         {"XAAP", "X Aap Corp", "Stock", "NYSE"},
                                         {"AAPU", "Direxion AAPL Bull", "fund", "NASDAQ"}}),
                                matches({}));
    const Suggestions list = merge_symbol_search({local("AAPL")}, "aap", &provider);
    EXPECT_EQ(list, (Suggestions{{"AAPB", "GraniteShares 2x Long AAPL"}, {"AAPL", ""}, {"XAAP", "X Aap Corp"}}))
        << "AAPL stays where the local list had it; AAPU is a fund";
    EXPECT_EQ(provider.lookup_queries, std::vector<std::string>{"AAP"}) << "the provider gets the normalised query";
    EXPECT_EQ(provider.search_queries, std::vector<std::string>{"AAP"});
}

TEST(SymbolSearch, SearchPrefixMatchesLeadTheListSoFar) {
    // After the lookup the list is MSFU, MSFT, XMSF: the prefix match goes in front of the local
    // entry and the other one behind.
    CannedSymbolSearch provider(matches({{"MSFU", "Direxion MSFT Bull", "etf", ""}, {"XMSF", "", "", ""}}),
                                matches({{"MSFO", "YieldMax MSFT", "", ""},
                                         {"AMSF", "Amerisafe", "stock", ""},
                                         {"MSFU", "again", "etf", ""},
                                         {"", "no symbol", "stock", ""},
                                         {"$^", "punctuation", "stock", ""},
                                         {"msft", "Microsoft", "stock", ""}}));
    // The search then puts MSFO in front and AMSF at the end. The second MSFU is a duplicate, as
    // is msft once in upper case, and the empty symbol and the one made of punctuation leave
    // nothing to add.
    const Suggestions list = merge_symbol_search({local("MSFT")}, "MSF", &provider);
    EXPECT_EQ(symbols_of(list), (std::vector<std::string>{"MSFO", "MSFU", "MSFT", "XMSF", "AMSF"}));
}

TEST(SymbolSearch, NoSearchOnceTheLookupFillsTheList) {
    std::vector<SymbolMatch> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back({"Q" + std::to_string(i), "", "stock", ""});
    // Q99 would be a valid prefix match, so its absence comes from the search not being asked, not
    // from filtering.
    CannedSymbolSearch provider(matches(twelve), matches({{"Q99", "", "stock", ""}}));
    const Suggestions list = merge_symbol_search({}, "Q", &provider);
    EXPECT_EQ(list.size(), 12u);
    EXPECT_TRUE(provider.search_queries.empty());
}

TEST(SymbolSearch, ResultsAreCutAtTwelveWithPrefixMatchesKept) {
    Suggestions locals;
    for (int i = 0; i < 12; ++i) locals.push_back(local("QL" + std::to_string(i)));
    CannedSymbolSearch provider(matches({{"Q1", "one", "stock", ""}, {"XQ", "other", "stock", ""}}), matches({}));
    // Q1 goes in front of the twelve local entries and pushes QL11 out. XQ would belong at the
    // end, where no room is left, and the full list also makes the search needless.
    const Suggestions list = merge_symbol_search(locals, "Q", &provider);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), (SymbolSuggestion{"Q1", "one"}));
    EXPECT_EQ(list.back().symbol, "QL10") << "the last local match falls off the end";
    EXPECT_TRUE(provider.search_queries.empty());
}

TEST(SymbolSearch, AFailedLookupDoesNotStopTheSearch) {
    CannedSymbolSearch provider(failed(), matches({{"NVDA", "NVIDIA", "stock", ""}}));
    const Suggestions list = merge_symbol_search({}, "nvd", &provider);
    EXPECT_EQ(list, (Suggestions{{"NVDA", "NVIDIA"}}));
    EXPECT_EQ(provider.search_queries.size(), 1u);

    // With both calls failing, the local list comes back unchanged, so provider trouble never
    // costs the user a local match.
    CannedSymbolSearch both_fail(failed(), failed());
    EXPECT_EQ(merge_symbol_search({local("NVDA")}, "nvd", &both_fail), (Suggestions{local("NVDA")}));
}

TEST(SymbolSearch, LocalOnlyWithoutAProviderCredentialsOrQuery) {
    CannedSymbolSearch provider(matches({{"NVDA", "NVIDIA", "stock", ""}}), matches({}));
    provider.credentials = false;
    EXPECT_EQ(merge_symbol_search({local("NVDA")}, "NV", &provider), (Suggestions{local("NVDA")}));
    EXPECT_EQ(merge_symbol_search({local("NVDA")}, "NV", nullptr), (Suggestions{local("NVDA")}));
    provider.credentials = true;
    // This query normalises to nothing, so the provider is not asked although its credentials are
    // back.
    EXPECT_EQ(merge_symbol_search({local("AAPL")}, " $", &provider), (Suggestions{local("AAPL")}));
    EXPECT_TRUE(provider.lookup_queries.empty());
}

TEST(FilterSymbolMatches, AnErrorChangesNothing) {
    kestrune::SymbolMergeContext context;
    context.query = "A";
    // The set mirrors the symbols in the list. The two must change together, so the test checks
    // that a failed result leaves both alone.
    context.taken = {"AAPL"};
    context.list = {local("AAPL")};
    kestrune::filter_symbol_matches(context, failed());
    EXPECT_EQ(context.list, (Suggestions{local("AAPL")}));
    EXPECT_EQ(context.taken.size(), 1u);
}

TEST(AddUniqueSymbol, SkipsEmptyTakenAndOverflowingSymbols) {
    Suggestions list;
    std::unordered_set<std::string> taken;
    // The last argument is the size limit. A and B fill the two places, and C is refused although
    // it is new. Refused symbols must stay out of the taken set too, which the final comparison
    // checks.
    EXPECT_TRUE(kestrune::add_unique_symbol(list, taken, "A", "", 2));
    EXPECT_FALSE(kestrune::add_unique_symbol(list, taken, "A", "again", 2));
    EXPECT_FALSE(kestrune::add_unique_symbol(list, taken, "", "", 2));
    EXPECT_TRUE(kestrune::add_unique_symbol(list, taken, "B", "b", 2));
    EXPECT_FALSE(kestrune::add_unique_symbol(list, taken, "C", "", 2));
    EXPECT_EQ(list, (Suggestions{{"A", ""}, {"B", "b"}}));
    EXPECT_EQ(taken, (std::unordered_set<std::string>{"A", "B"}));
}

}  // namespace
