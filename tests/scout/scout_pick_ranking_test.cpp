/*
 * Checks the order that ranking gives to scout picks and which pick of a symbol is left once
 * repeats are removed. Picks are ranked in place and compared as short "symbol:side" texts. The
 * second test ranks before it removes repeats, so the best pick of a symbol already stands first.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/scout_pick_ranking.h"

namespace {

using kestrune::ScoutPick;

ScoutPick pick(const std::string& symbol, double score, bool passed, const std::string& side = "long") {
    ScoutPick p;
    p.symbol = symbol;
    p.score = score;
    p.passed = passed;
    p.side = side;
    return p;
}

std::vector<std::string> order_of(const std::vector<ScoutPick>& picks) {
    std::vector<std::string> out;
    for (const ScoutPick& p : picks) out.push_back(p.symbol + ":" + p.side);
    return out;
}

TEST(ScoutPickRanking, PassedFirstThenHigherScoreAndTiesKeepTheirOrder) {
    std::vector<ScoutPick> picks = {pick("LOW", 40, false),  pick("A", 70, true),        pick("B", 80, true),
                                    pick("HIGH", 54, false), pick("C", 70, true, "short"), pick("D", 70, true)};
    kestrune::rank_scout_picks(picks);
    EXPECT_EQ(order_of(picks), (std::vector<std::string>{"B:long", "A:long", "C:short", "D:long", "HIGH:long",
                                                         "LOW:long"}));
}

// Ranked, the list reads: no symbol 99, XYZ long 70, XYZ short 62, ABC short 30, ABC long 30. The
// pick without a symbol is dropped despite its top score, and the ABC tie goes to the short side
// because it was listed first.
TEST(ScoutPickRanking, BothSidesKeepTheBestPickOfASymbol) {
    std::vector<ScoutPick> picks = {pick("XYZ", 62, true, "short"), pick("XYZ", 70, true, "long"),
                                    pick("", 99, true), pick("ABC", 30, false, "short"), pick("ABC", 30, false)};
    kestrune::rank_scout_picks(picks);
    EXPECT_EQ(order_of(kestrune::dedupe_scout_picks(picks)),
              (std::vector<std::string>{"XYZ:long", "ABC:short"}));
}

TEST(ScoutPickRanking, EmptyListsStayEmpty) {
    std::vector<ScoutPick> none;
    kestrune::rank_scout_picks(none);
    EXPECT_TRUE(kestrune::dedupe_scout_picks(none).empty());
}

}  // namespace
