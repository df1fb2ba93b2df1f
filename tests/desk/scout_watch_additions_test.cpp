/*
 * Checks which scout picks would join a watchlist and what the user is told about it. Three tests
 * pass hand-made picks, the listed names, a side and a limit to scout_watch_additions and compare
 * what comes back. The last fills ScoutWatchAdditions by hand, so the wording is tested apart from
 * the selection.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/scout_watch_additions.h"

namespace kestrune {
namespace {

ScoutPick pick(const char* symbol, bool passed, const char* side = "long") {
    ScoutPick value;
    value.symbol = symbol;
    value.passed = passed;
    value.side = side;
    value.score = passed ? 70 : 10;
    return value;
}

std::vector<std::string> symbols_of(const ScoutWatchAdditions& additions) {
    std::vector<std::string> names;
    for (const ScoutPick& added : additions.added) names.push_back(added.symbol);
    return names;
}

TEST(ScoutWatchAdditions, SideLimitListedAndInvalidNames) {
    // Seven picks are long, two short. Only BBB among the long ones did not pass, hence side_picks
    // 7 and long_yes 6: both counts still include spy, the blank symbol and BAD TICKER, which drop
    // out of the added names alone.
    const std::vector<ScoutPick> picks = {pick("AAA", true),          pick("SSS", true, "short"), pick("BBB", false),
                                          pick("spy", true),          pick("CCC", true),          pick("", true),
                                          pick("BAD TICKER", true),   pick("DDD", true),          pick("TTT", true, "short")};
    struct Case {
        const char* side;
        int limit;
        std::vector<std::string> added;
        std::size_t side_picks;
        std::size_t long_yes;
        std::size_t short_yes;
    };
    // Added names keep the order of the picks, and one limit covers both sides together: "both"
    // with 3 stops at AAA, SSS, CCC.
    const std::vector<Case> cases = {
        // "spy" is listed already (as SPY); blank and invalid symbols never reach the list.
        {"long", 8, {"AAA", "CCC", "DDD"}, 7, 6, 0},
        {"long", 2, {"AAA", "CCC"}, 7, 6, 0},
        // A limit below 2 still adds one name.
        {"long", 0, {"AAA"}, 7, 6, 0},
        {"short", 8, {"SSS", "TTT"}, 2, 0, 2},
        {"both", 3, {"AAA", "SSS", "CCC"}, 9, 6, 2},
        // An unknown side reads as long.
        {"sideways", 8, {"AAA", "CCC", "DDD"}, 7, 6, 0},
    };
    for (const Case& item : cases) {
        const ScoutWatchAdditions additions = scout_watch_additions(picks, {"SPY"}, item.side, item.limit);
        EXPECT_EQ(symbols_of(additions), item.added) << item.side << " " << item.limit;
        EXPECT_EQ(additions.side_picks, item.side_picks) << item.side;
        EXPECT_EQ(additions.long_yes, item.long_yes) << item.side;
        EXPECT_EQ(additions.short_yes, item.short_yes) << item.side;
    }
}

TEST(ScoutWatchAdditions, NeverGrowsTheListPastTheCeilingNorShortensIt) {
    std::vector<std::string> listed;
    for (int i = 0; i < 45; ++i) listed.push_back("L" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i));
    std::vector<ScoutPick> picks;
    for (int i = 0; i < 20; ++i) picks.push_back(pick(("P" + std::to_string(i)).c_str(), true));
    // 45 listed names plus 3 make 48, so the ceiling decides here, not the limit of 24. The next
    // call starts from 55 names, already past it, and adds none.
    EXPECT_EQ(scout_watch_additions(picks, listed, "long", 24).added.size(), 3U);
    for (int i = 0; i < 10; ++i) listed.push_back("M" + std::to_string(i));
    EXPECT_TRUE(scout_watch_additions(picks, listed, "long", 24).added.empty());
}

TEST(ScoutWatchAdditions, AnAddedPickKeepsItsFieldsUnderTheCheckedTicker) {
    ScoutPick lower = pick(" msft ", true);
    // The price shows that the pick's other data survives the trimming and upper-casing of its
    // symbol.
    lower.price = 412.5;
    const ScoutWatchAdditions additions = scout_watch_additions({lower}, {}, "long", 8);
    ASSERT_EQ(additions.added.size(), 1U);
    EXPECT_EQ(additions.added[0].symbol, "MSFT");
    EXPECT_EQ(additions.added[0].price, 412.5);
}

TEST(ScoutWatchAdditions, Messages) {
    ScoutWatchAdditions none;
    EXPECT_EQ(scout_additions_message(none, "short"), "Shorts selected \u2014 Run Scout first so Apply can fill Short Monitor.");
    EXPECT_EQ(scout_additions_message(none, "long"), "Run Scout first \u2014 nothing to apply.");
    // With nothing added, side_picks picks the message: 0 asks for a scout run, 3 says there is
    // nothing new.
    none.side_picks = 3;
    EXPECT_EQ(scout_additions_message(none, "long"),
              "No new YES picks to add (already on the matching Monitor, or none passed).");
    ScoutWatchAdditions two;
    two.side_picks = 4;
    two.long_yes = 2;
    two.short_yes = 1;
    // The one-side messages count all of added, whatever each pick's side: short_yes is 1, yet the
    // short message says 2.
    two.added = {pick("AAA", true), pick("SSS", true, "short")};
    EXPECT_EQ(scout_additions_message(two, "long"), "Long Monitor: added 2. Short Monitor unchanged.");
    EXPECT_EQ(scout_additions_message(two, "short"), "Short Monitor: added 2. Long Monitor unchanged.");
    EXPECT_EQ(scout_additions_message(two, "both"),
              "Applied to both Monitors \u2014 2 long YES, 1 short YES. Added 2 new names.");
}

}  // namespace
}  // namespace kestrune
