/*
 * Checks how scout picks are filtered by side and turned into a JSON snapshot record. The picks
 * are built by a helper that varies only symbol, side, score and the passed flag, so the expected
 * order and ranks follow from those four. The record takes its picks through a pointer, keeps them
 * in their given order, and adds a rank by score to the passed ones.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scout/scout_snapshot.h"

namespace {

using kestrune::ScoutPick;
using nlohmann::json;

ScoutPick pick(const std::string& symbol, const std::string& side, double score, bool passed) {
    ScoutPick p;
    p.symbol = symbol;
    p.side = side;
    p.score = score;
    p.passed = passed;
    p.reason = "r";
    p.price = 10;
    p.dollar_volume = 2e7;
    p.rs_vs_spy = 0.03;
    p.atr_pct = 2.5;
    return p;
}

std::vector<std::string> symbols(const std::vector<ScoutPick>& picks) {
    std::vector<std::string> out;
    for (const ScoutPick& p : picks) out.push_back(p.symbol);
    return out;
}

TEST(ScoutSnapshot, PicksForSideKeepTheirOrder) {
    // The side "weird" comes back under "long": whatever is not "short" counts as long, so no pick
    // is lost between the two sides.
    const std::vector<ScoutPick> picks = {pick("A", "long", 1, true), pick("B", "short", 1, true),
                                          pick("C", "long", 1, false), pick("D", "weird", 1, true)};
    EXPECT_EQ(symbols(kestrune::picks_for_side(picks, "short")), (std::vector<std::string>{"B"}));
    EXPECT_EQ(symbols(kestrune::picks_for_side(picks, "long")), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(symbols(kestrune::picks_for_side(picks, "both")), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST(ScoutSnapshot, RecordCarriesCountsEveryPickAndTheRankOfPassedOnes) {
    // The passed scores are 65, 80 and 65, so A ranks 1, and B and C, which tie, rank 2 and 3 in
    // pick order. LOW did not pass and gets no rank.
    const std::vector<ScoutPick> picks = {pick("LOW", "long", 40, false), pick("B", "long", 65, true),
                                          pick("A", "long", 80, true), pick("C", "long", 65, true)};
    const json record = kestrune::scout_snapshot_record({1'750'000'000'000, "long", 3, 1, &picks});
    EXPECT_EQ(record["kind"], "scout_snapshot");
    EXPECT_EQ(record["timestamp"], "2025-06-15T15:06:40Z");
    EXPECT_EQ(record["scout_mode"], "long");
    EXPECT_EQ(record["watch_added"], 3);
    EXPECT_EQ(record["watch_removed"], 1);
    EXPECT_EQ(record["passed_count"], 3);
    // Stops the test here on a wrong size, because the indexed reads below need four elements.
    ASSERT_EQ(record["picks"].size(), 4u);
    const json& low = record["picks"][0];
    EXPECT_EQ(low["symbol"], "LOW");
    // The key is left out, not set to null. Looking it up with [] on a const json would be
    // undefined when it is missing, hence contains.
    EXPECT_FALSE(low.contains("rank_among_passed"));
    for (const char* key : {"symbol", "score", "passed", "side", "reason", "price", "dollar_volume", "rs_vs_spy",
                            "atr_pct"}) {
        EXPECT_TRUE(low.contains(key)) << key;
    }
    EXPECT_EQ(record["picks"][1]["rank_among_passed"], 2);  // ties keep pick order
    EXPECT_EQ(record["picks"][2]["rank_among_passed"], 1);
    EXPECT_EQ(record["picks"][3]["rank_among_passed"], 3);
    EXPECT_TRUE(record["picks"][2]["rank_among_passed"].is_number_integer());
}

TEST(ScoutSnapshot, ANanScoreRanksLastAndWritesNull) {
    // NaN compares false with every number, so a plain score comparison could not order it. The
    // expected ranks are infinity 1, 50 second and NaN 3.
    const std::vector<ScoutPick> picks = {pick("N", "long", std::nan(""), true), pick("A", "long", 50, true),
                                          pick("I", "long", INFINITY, true)};
    const json record = kestrune::scout_snapshot_record({1, "both", 0, 0, &picks});
    EXPECT_EQ(record["picks"][0]["rank_among_passed"], 3);
    // JSON has no NaN, so the check is made on the dumped text, where the library writes null.
    EXPECT_NE(record["picks"][0].dump().find("\"score\":null"), std::string::npos);
    EXPECT_EQ(record["picks"][1]["rank_among_passed"], 2);
    EXPECT_EQ(record["picks"][2]["rank_among_passed"], 1);
}

TEST(ScoutSnapshot, NoPicksGiveAnEmptyArray) {
    // A null pick pointer is valid input and must still give an array, so that readers can loop
    // over it without a special case.
    const json record = kestrune::scout_snapshot_record({1, "short", 0, 2, nullptr});
    EXPECT_TRUE(record["picks"].is_array());
    EXPECT_TRUE(record["picks"].empty());
    EXPECT_EQ(record["passed_count"], 0);
}

}  // namespace
