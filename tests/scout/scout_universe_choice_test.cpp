/*
 * Tests the decision between the broker's list and the built-in names without a runner or files. A
 * broker reply goes in as a success or failure result, and the choice that comes out carries the
 * source, the symbols to scan, the raw broker list and the lines to log.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/builtin_universe.h"
#include "scout/scout_universe_choice.h"

namespace {

using kestrune::Result;
using kestrune::ScoutUniverseChoice;
using EtbReply = Result<std::vector<std::string>>;

// Builds names from Z and two counting letters: 0 gives ZAA and 27 gives ZBB. They stay distinct
// up to 676, after which they repeat.
std::vector<std::string> tickers(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = "Z";
        name += static_cast<char>('A' + i / 26 % 26);
        name += static_cast<char>('A' + i % 26);
        names.push_back(name);
    }
    return names;
}

// Copies the built-in table into strings so that it can be compared directly with a choice's
// symbols.
const std::vector<std::string> kBuiltin(kestrune::builtin_universe.begin(), kestrune::builtin_universe.end());

TEST(ScoutUniverseChoice, SavedUniverseNeeds200Names) {
    EXPECT_TRUE(kestrune::scout_cache_usable(tickers(200)));
    EXPECT_FALSE(kestrune::scout_cache_usable(tickers(199)));
    EXPECT_FALSE(kestrune::scout_cache_usable({}));
}

TEST(ScoutUniverseChoice, BrokerListOf200IsNormalisedAndUsed) {
    // The minimum applies to the raw list: 198 + 2 reaches 200 and is accepted, although only 198
    // names survive normalising.
    std::vector<std::string> list = tickers(198);
    list.push_back("brk.b");
    list.push_back("soxl");
    const ScoutUniverseChoice choice = kestrune::scout_universe_from_broker(EtbReply::success(list));
    EXPECT_EQ(choice.source, ScoutUniverseChoice::Source::broker);
    EXPECT_EQ(choice.symbols, tickers(198));
    EXPECT_EQ(choice.broker_list, list);
    EXPECT_TRUE(choice.error_line.empty());
    EXPECT_TRUE(choice.fallback_line.empty());
}

TEST(ScoutUniverseChoice, ShortBrokerListFallsBackWithoutAnErrorLine) {
    const ScoutUniverseChoice choice = kestrune::scout_universe_from_broker(EtbReply::success(tickers(150)));
    EXPECT_EQ(choice.source, ScoutUniverseChoice::Source::builtin);
    EXPECT_EQ(choice.symbols, kBuiltin);
    // The short list is not handed on, so a caller has nothing to save from it.
    EXPECT_TRUE(choice.broker_list.empty());
    EXPECT_TRUE(choice.error_line.empty());
    EXPECT_EQ(choice.fallback_line, "Falling back to built-in 100 names");
}

TEST(ScoutUniverseChoice, BrokerErrorIsLoggedThenFallsBack) {
    const ScoutUniverseChoice choice = kestrune::scout_universe_from_broker(
        EtbReply::failure("HTTP 503", kestrune::ErrorCode::transport));
    EXPECT_EQ(choice.source, ScoutUniverseChoice::Source::builtin);
    EXPECT_EQ(choice.symbols, kBuiltin);
    EXPECT_EQ(choice.error_line, "ETB universe: HTTP 503");
    EXPECT_EQ(choice.fallback_line, "Falling back to built-in 100 names");
}

TEST(ScoutUniverseChoice, BrokerListOfJunkBecomesTheBuiltinListSilently) {
    // 250 entries pass the size check, but digits are not a ticker, so normalising leaves nothing.
    // The raw list is still handed on, and no fallback line is given.
    const std::vector<std::string> junk(250, "12345");
    const ScoutUniverseChoice choice = kestrune::scout_universe_from_broker(EtbReply::success(junk));
    EXPECT_EQ(choice.source, ScoutUniverseChoice::Source::builtin);
    EXPECT_EQ(choice.symbols, kBuiltin);
    EXPECT_EQ(choice.broker_list, junk);
    EXPECT_TRUE(choice.fallback_line.empty());
}

}  // namespace
