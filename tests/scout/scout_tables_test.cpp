/*
 * Pins the fixed symbol tables and the lookups built on them: the excluded symbols, the built-in
 * universe, the sector funds and the map from symbol to sector. The tests check sizes, a few
 * positions and how the tables agree with each other, so an edit to one table usually means
 * adjusting the numbers here. A parameterised suite at the end covers the sector lookup for odd
 * spellings.
 */
#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "scout/builtin_universe.h"
#include "scout/scout_excluded_symbols.h"
#include "scout/sector_tables.h"
#include "scout/ticker_universe_file.h"

namespace {

using kestrune::builtin_universe;
using kestrune::scout_excluded_symbols;
using kestrune::sector_etf_by_symbol;
using kestrune::sector_etfs;
using kestrune::sector_of;

// Counts different texts through a set of views; the views borrow the table's characters, so
// nothing is copied.
template <typename Range>
std::size_t distinct_count(const Range& range) {
    return std::set<std::string_view>(range.begin(), range.end()).size();
}

bool is_sector_etf(std::string_view symbol) {
    return std::find(sector_etfs.begin(), sector_etfs.end(), symbol) != sector_etfs.end();
}

TEST(ScoutTables, EveryTableHoldsItsEntriesOnce) {
    EXPECT_EQ(distinct_count(scout_excluded_symbols), 39u);
    EXPECT_EQ(distinct_count(builtin_universe), 100u);
    EXPECT_EQ(distinct_count(sector_etfs), 11u);
    std::set<std::string_view> mapped;
    for (const kestrune::SectorRow& row : sector_etf_by_symbol) {
        // insert reports false in second when the symbol is already there, which names the
        // duplicated row in the failure message.
        EXPECT_TRUE(mapped.insert(row.symbol).second) << row.symbol;
        EXPECT_TRUE(is_sector_etf(row.sector) || row.sector == "BROAD") << row.symbol << " -> " << row.sector;
    }
    // The 95 rows are the 94 built-in tickers that are not sector funds, plus GOOG.
    EXPECT_EQ(mapped.size(), 95u);
}

TEST(ScoutTables, OrdersAreTheDesksOwn) {
    EXPECT_EQ(builtin_universe.front(), "SPY");
    // Positions are part of the contract: sorting or regrouping a table would keep its count but
    // fail here.
    EXPECT_EQ(builtin_universe[12], "AAPL");
    EXPECT_EQ(builtin_universe.back(), "CMG");
    EXPECT_EQ(sector_etfs.front(), "XLK");
    EXPECT_EQ(sector_etfs[9], "XLRE");
    EXPECT_EQ(sector_etfs.back(), "XLC");
}

TEST(ScoutTables, NoBuiltinTickerIsExcluded) {
    for (const std::string_view symbol : builtin_universe) EXPECT_FALSE(kestrune::is_scout_excluded(symbol)) << symbol;
    for (const std::string_view symbol : scout_excluded_symbols) EXPECT_TRUE(kestrune::is_scout_excluded(symbol));
    // Callers have to upper-case a symbol before asking, or an excluded one slips through.
    EXPECT_FALSE(kestrune::is_scout_excluded("tqqq")) << "membership is case-sensitive";
    EXPECT_FALSE(kestrune::is_scout_excluded(""));
}

TEST(ScoutTables, EveryBuiltinTickerButTheSectorFundsIsMapped) {
    int sector_funds = 0;
    for (const std::string_view symbol : builtin_universe) {
        // Sector funds need no row in the map, since the lookup answers them with their own
        // symbol.
        if (is_sector_etf(symbol)) {
            ++sector_funds;
            continue;
        }
        const bool mapped = std::any_of(sector_etf_by_symbol.begin(), sector_etf_by_symbol.end(),
                                        [&](const kestrune::SectorRow& row) { return row.symbol == symbol; });
        EXPECT_TRUE(mapped) << symbol;
    }
    EXPECT_EQ(sector_funds, 6);
    EXPECT_EQ(std::find(builtin_universe.begin(), builtin_universe.end(), "GOOG"), builtin_universe.end());
    EXPECT_EQ(sector_of("GOOG"), "XLC") << "mapped though not in the built-in list";
}

TEST(ScoutTables, FallbackUniverseAddsTheMissingSectorFundsSorted) {
    const std::vector<std::string>& fallback = kestrune::fallback_ticker_universe();
    // 100 built-in names plus 11 sector funds, less the 6 funds already among the built-in names,
    // make 105.
    EXPECT_EQ(fallback.size(), 105u);
    EXPECT_TRUE(std::is_sorted(fallback.begin(), fallback.end()));
    // Comparing neighbours finds every duplicate only because the list is sorted, as checked just
    // above.
    EXPECT_EQ(std::adjacent_find(fallback.begin(), fallback.end()), fallback.end());
    for (const std::string_view etf : sector_etfs) {
        EXPECT_NE(std::find(fallback.begin(), fallback.end(), etf), fallback.end()) << etf;
    }
    for (const std::string_view symbol : builtin_universe) {
        EXPECT_NE(std::find(fallback.begin(), fallback.end(), symbol), fallback.end()) << symbol;
    }
}

struct SectorCase {
    const char* symbol;
    const char* sector;
};

class SectorOf : public ::testing::TestWithParam<SectorCase> {};

TEST_P(SectorOf, AnswersFromTheFundsThenTheMap) { EXPECT_EQ(sector_of(GetParam().symbol), GetParam().sector); }

// Lower case is accepted, but spaces are not trimmed, so " AAPL" has no sector. "BROAD" is a
// sector label and not a symbol, so it gives an empty answer, as do unknown and empty texts.
INSTANTIATE_TEST_SUITE_P(Cases, SectorOf,
                         ::testing::Values(SectorCase{"spy", "BROAD"}, SectorCase{"xlre", "XLRE"},
                                           SectorCase{"XLK", "XLK"}, SectorCase{" AAPL", ""},
                                           SectorCase{"AAPL ", ""}, SectorCase{"GOOGL", "XLC"},
                                           SectorCase{"aapl", "XLK"}, SectorCase{"brk.b", ""}, SectorCase{"", ""},
                                           SectorCase{"ZZZZ", ""}, SectorCase{"XBI", "XLV"},
                                           SectorCase{"BROAD", ""}));

}  // namespace
