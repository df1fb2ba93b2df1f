/*
 * Calls broker_symbol_search directly, on the test's thread, with jobs aimed at a fake Tradier
 * server. Both the returned suggestions and the requests that reached the server are checked, so a
 * search that should stay local is caught if it asks the broker anyway.
 */
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_tradier.h"
#include "ui/symbol_suggestions.h"

namespace kestrune::ui {
namespace {

using kestrune::testing::FakeTradier;

// Builds a search for "AAPL" in production mode, with both endpoints on the fake server. The token
// is the only thing that varies; an empty one stands for missing credentials.
SuggestionJob tradier_job(const FakeTradier& tradier, std::string token) {
    SuggestionJob job;
    job.query = "AAPL";
    job.broker = "tradier";
    job.tradier_token = std::move(token);
    job.tradier_production = true;
    job.tradier_endpoints.production = tradier.production_url();
    job.tradier_endpoints.sandbox = tradier.sandbox_url();
    return job;
}

TEST(BrokerSymbolSearch, AsksTheBrokerAndAddsItsNamesEachSymbolOnce) {
    FakeTradier tradier;
    const std::vector<SymbolSuggestion> found = broker_symbol_search(tradier_job(tradier, FakeTradier::kToken));
    ASSERT_FALSE(found.empty());
    // AAPL is a local match and keeps its place; the broker adds AAPD with
    // its name.
    EXPECT_EQ(found[0].symbol, "AAPL");
    EXPECT_NE(std::find(found.begin(), found.end(), SymbolSuggestion{"AAPD", "Direxion Daily AAPL Bear 1X Shares"}),
              found.end());
    std::unordered_set<std::string> seen;
    for (const SymbolSuggestion& suggestion : found) {
        // insert reports false in its second member when the symbol was already there, so a
        // duplicate fails and is named.
        EXPECT_TRUE(seen.insert(suggestion.symbol).second) << suggestion.symbol;
    }
    EXPECT_LE(found.size(), kMaxSymbolSuggestions);
    const auto lookups = tradier.requests_to("/markets/lookup");
    ASSERT_EQ(lookups.size(), 1U);
    EXPECT_NE(lookups[0].query.find("q=AAPL"), std::string::npos);
}

TEST(BrokerSymbolSearch, WithoutCredentialsOnlyLocalMatchesAndNoRequest) {
    FakeTradier tradier;
    // Local matches carry no description, so an empty one on every result shows that none came
    // from a broker.
    for (const SymbolSuggestion& suggestion : broker_symbol_search(tradier_job(tradier, ""))) {
        EXPECT_TRUE(suggestion.description.empty()) << suggestion.symbol;
    }
    SuggestionJob alpaca;
    alpaca.query = "AAPL";
    alpaca.broker = "alpaca";
    alpaca.alpaca_key_id = "key-only";
    // The Alpaca job has a key ID but no secret. Its endpoint is the fake Tradier server, so a
    // request sent there would show in the count below.
    alpaca.alpaca_endpoints.paper_trading = tradier.production_url();
    for (const SymbolSuggestion& suggestion : broker_symbol_search(alpaca)) {
        EXPECT_TRUE(suggestion.description.empty()) << suggestion.symbol;
    }
    EXPECT_EQ(tradier.request_count(), 0U);
}

}  // namespace
}  // namespace kestrune::ui
