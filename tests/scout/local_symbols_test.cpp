/*
 * Checks the ticker search that works on a local list, and the TickerUniverse that builds this
 * list on demand. match_local_symbols is tested directly on small lists; TickerUniverse is given a
 * lambda that counts its calls, so the tests can tell when a build happens. If the build throws,
 * the search answers from the built-in list, writes to the log and tries again at the next call.
 */
#include "scout/ticker_universe.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "scout/ticker_universe_file.h"

namespace {

using kestrune::match_local_symbols;
using kestrune::SymbolSuggestion;
using kestrune::TickerUniverse;

// The description check sits here so that each search result passes through it; a failure is
// recorded and the symbols are still returned.
std::vector<std::string> symbols_of(const std::vector<SymbolSuggestion>& list) {
    std::vector<std::string> symbols;
    for (const SymbolSuggestion& suggestion : list) {
        EXPECT_EQ(suggestion.description, "") << "local matches carry no description";
        symbols.push_back(suggestion.symbol);
    }
    return symbols;
}

using Symbols = std::vector<std::string>;

// AMAT, AMD and AMZN start with AM; GAMB and XAM only contain it and follow. The limit counts both
// groups together, so 4 leaves room for GAMB but not XAM.
TEST(MatchLocalSymbols, PrefixMatchesFirstThenSubstringMatchesInUniverseOrder) {
    const Symbols universe{"AAPL", "AMAT", "AMD", "AMZN", "GAMB", "MSFT", "XAM"};
    EXPECT_EQ(symbols_of(match_local_symbols(universe, "AM", 12)), (Symbols{"AMAT", "AMD", "AMZN", "GAMB", "XAM"}));
    EXPECT_EQ(symbols_of(match_local_symbols(universe, " am", 12)), (Symbols{"AMAT", "AMD", "AMZN", "GAMB", "XAM"}))
        << "the query is normalised";
    EXPECT_EQ(symbols_of(match_local_symbols(universe, "AM", 4)), (Symbols{"AMAT", "AMD", "AMZN", "GAMB"}));
    EXPECT_EQ(symbols_of(match_local_symbols(universe, "AM", 2)), (Symbols{"AMAT", "AMD"}));
    EXPECT_EQ(symbols_of(match_local_symbols(universe, "QQQQ", 12)), Symbols{});
}

// Zero and negative limits are raised to 1, for a real query and for an empty one.
TEST(MatchLocalSymbols, LimitsBelowOneBehaveAsOne) {
    const Symbols universe{"AMAT", "AMD", "AMZN", "GAMB"};
    for (const int limit : {1, 0, -3}) {
        EXPECT_EQ(symbols_of(match_local_symbols(universe, "AM", limit)), Symbols{"AMAT"}) << limit;
        EXPECT_EQ(symbols_of(match_local_symbols(universe, "", limit)), Symbols{"AMAT"}) << limit;
    }
}

TEST(MatchLocalSymbols, AnEmptyQueryGivesTheFirstTickers) {
    const std::vector<std::string>& fallback = kestrune::fallback_ticker_universe();
    const Symbols first_twelve(fallback.begin(), fallback.begin() + 12);
    EXPECT_EQ(symbols_of(match_local_symbols(fallback, "", 12)), first_twelve);
    EXPECT_EQ(symbols_of(match_local_symbols(fallback, "$ ^", 12)), first_twelve) << "punctuation only is empty";
    EXPECT_EQ(symbols_of(match_local_symbols(Symbols{}, "", 12)), Symbols{});
}

// The second search finds AMD by substring and must reuse the list, so the counter stays at 1.
TEST(TickerUniverse, BuildsOnceOnFirstUse) {
    int builds = 0;
    TickerUniverse universe([&] {
        ++builds;
        return Symbols{"AMAT", "AMD"};
    });
    EXPECT_FALSE(universe.built());
    EXPECT_EQ(builds, 0) << "nothing is read before the first call";
    EXPECT_EQ(symbols_of(universe.find("am", 12)), (Symbols{"AMAT", "AMD"}));
    EXPECT_EQ(symbols_of(universe.find("D", 12)), (Symbols{"AMD"}));
    EXPECT_TRUE(universe.built());
    EXPECT_EQ(builds, 1);
}

// The log is shared by the whole process and may already hold such entries, so callers compare
// with a count taken beforehand.
std::size_t engine_errors_naming_the_universe() {
    std::size_t count = 0;
    for (const kestrune::LogEntry& entry : kestrune::Log::instance().snapshot()) {
        if (entry.channel == "ENGINE" && entry.level == kestrune::kLogError &&
            entry.text.find("Ticker universe could not be built") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// The symbol returned shows which list answered: XLRE is in the built-in names, XLRB only in the
// built list.
TEST(TickerUniverse, AThrowingBuildAnswersFromTheBuiltInListAndIsTriedAgain) {
    const std::size_t logged_before = engine_errors_naming_the_universe();
    int builds = 0;
    TickerUniverse universe([&]() -> Symbols {
        if (++builds == 1) throw std::runtime_error("disk gone");
        return Symbols{"XLRB", "ZZZZ"};
    });

    EXPECT_EQ(symbols_of(universe.find("XLR", 12)), Symbols{"XLRE"}) << "answered from the 105 built-in names";
    EXPECT_FALSE(universe.built());
    EXPECT_EQ(engine_errors_naming_the_universe(), logged_before + 1);

    EXPECT_EQ(symbols_of(universe.find("XLR", 12)), Symbols{"XLRB"}) << "the next call builds";
    EXPECT_TRUE(universe.built());
    EXPECT_EQ(builds, 2);
}

TEST(TickerUniverse, ABuildThatKeepsFailingLogsOnceAndRetriesEveryCall) {
    const std::size_t logged_before = engine_errors_naming_the_universe();
    int builds = 0;
    // The return type must be written out: a lambda that only throws would be deduced to return
    // void.
    TickerUniverse universe([&]() -> Symbols {
        ++builds;
        throw 42;  // not even a std::exception
    });
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(symbols_of(universe.find("", 3)), (Symbols{"AAPL", "ABBV", "ABNB"}));
    }
    EXPECT_EQ(builds, 5);
    EXPECT_FALSE(universe.built());
    // Five failed builds add one entry. The previous test also expects a new entry from its own
    // object, so the log is held back per TickerUniverse, not per process.
    EXPECT_EQ(engine_errors_naming_the_universe(), logged_before + 1);
}

}  // namespace
