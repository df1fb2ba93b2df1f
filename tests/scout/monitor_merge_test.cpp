/*
 * Runs merge_monitor_list over a table of named cases and compares the resulting list, the added
 * count and the removed count. Each row carries all six arguments plus the expected result, and
 * one parameterized body feeds them through, so a further rule is pinned by adding a row rather
 * than a test. Small builders make the passed and failed picks and the long name lists that the
 * rows need.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/monitor_merge.h"

namespace {

using kestrune::merge_monitor_list;
using kestrune::MonitorMerge;
using kestrune::ScoutPick;
using Names = std::vector<std::string>;

ScoutPick passed(const std::string& symbol) {
    ScoutPick pick;
    pick.symbol = symbol;
    pick.score = 70;
    pick.passed = true;
    return pick;
}

ScoutPick failed(const std::string& symbol) {
    ScoutPick pick = passed(symbol);
    pick.passed = false;
    pick.score = 30;
    return pick;
}

// "P000", "P001", ...: distinct names for long lists.
Names numbered(const std::string& prefix, int count) {
    Names names;
    for (int i = 0; i < count; ++i) {
        std::string name = prefix;
        // Adding 1000 and dropping the first digit pads to three places: 7 becomes 1007, then
        // "007". Names stay distinct only up to a count of 1000, since 2000 would give "000"
        // again.
        name += std::to_string(1000 + i).substr(1);
        names.push_back(name);
    }
    return names;
}

std::vector<ScoutPick> passed_picks(const Names& names) {
    std::vector<ScoutPick> picks;
    for (const std::string& name : names) picks.push_back(passed(name));
    return picks;
}

struct MergeCase {
    // Becomes the gtest case name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    Names current;
    std::vector<ScoutPick> picks;
    std::set<std::string> locked;
    int limit = 8;
    bool automatic = false;
    std::set<std::string> keep;
    // Filled by position in the rows: list, added, removed.
    MonitorMerge expected;
};

class MonitorMergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MonitorMergeTable, GivesTheListAndItsCounts) {
    const MergeCase& c = GetParam();
    const MonitorMerge merge = merge_monitor_list(c.current, c.picks, c.locked, c.limit, c.automatic, c.keep);
    EXPECT_EQ(merge.list, c.expected.list);
    EXPECT_EQ(merge.added, c.expected.added);
    EXPECT_EQ(merge.removed, c.expected.removed);
}

std::vector<MergeCase> merge_cases() {
    std::vector<MergeCase> cases;
    // CCC failed, AAA is listed already, one symbol is empty and the second BBB repeats, so of six
    // picks only BBB and DDD count as added.
    cases.push_back({"ManualKeepsEveryNameAndAddsPassedPicksInOrder",
                     {"SPY", "AAA"},
                     {passed("BBB"), failed("CCC"), passed("AAA"), passed(""), passed("DDD"), passed("BBB")},
                     {},
                     8,
                     false,
                     {},
                     {{"SPY", "AAA", "BBB", "DDD"}, 2, 0}});
    // Locked names go in ahead of the picks and are not counted: MMM and ZZZ appear, yet added is
    // 1 for NEW alone.
    cases.push_back({"ManualAppendsLockedNamesMissingFromTheListInSymbolOrder",
                     {"SPY"},
                     {passed("NEW")},
                     {"ZZZ", "MMM", "SPY"},
                     8,
                     false,
                     {},
                     {{"SPY", "MMM", "ZZZ", "NEW"}, 1, 0}});
    {
        // 20 passed picks, 3 of them listed already: the limit of 8 holds.
        Names current = {"P000", "P005", "P010"};
        Names expected = current;
        // The listed P005 is skipped without using up the limit, so the eight additions run on to
        // P009.
        for (const char* name : {"P001", "P002", "P003", "P004", "P006", "P007", "P008", "P009"}) {
            expected.push_back(name);
        }
        cases.push_back({"TheLimitCapsTheNamesAdded", current, passed_picks(numbered("P", 20)), {}, 8, false, {},
                         {expected, 8, 0}});
    }
    cases.push_back({"ALimitBelowOneStillAddsOne", {"SPY"}, passed_picks({"AAA", "BBB"}), {}, 0, false, {},
                     {{"SPY", "AAA"}, 1, 0}});
    {
        Names current = numbered("W", 45);
        Names expected = current;
        // The limit would allow eight, but 45 + 3 = 48 stops the merge first.
        for (const char* name : {"P000", "P001", "P002"}) expected.push_back(name);
        cases.push_back({"FortyFivePlusThreeReachesTheCapOfFortyEight", current, passed_picks(numbered("P", 20)), {},
                         8, false, {}, {expected, 3, 0}});
    }
    {
        Names current = numbered("W", 50);
        cases.push_back({"AListPastTheCapTakesNothingAndIsNotCut", current, passed_picks({"AAA"}), {}, 8, false, {},
                         {current, 0, 0}});
    }
    // CCC is pruned and then added back behind SSS, so added is 2 (CCC, DDD) and removed is 1
    // (BBB).
    cases.push_back({"AutomaticPrunesTheSidesUnlockedNamesAndKeepsTheOtherMonitor",
                     {"AAA", "BBB", "CCC", "SSS"},
                     {passed("CCC"), passed("DDD"), failed("EEE")},
                     {"AAA"},
                     8,
                     true,
                     {"SSS"},
                     {{"AAA", "SSS", "CCC", "DDD"}, 2, 1}});
    // The fallback SPY does not count as added, while both dropped names count as removed.
    cases.push_back({"AutomaticWithNothingLeftGivesSpy", {"AAA", "BBB"}, {}, {}, 8, true, {},
                     {{"SPY"}, 0, 2}});
    cases.push_back({"ManualOnAnEmptyListWithoutPicksGivesSpy", {}, {failed("AAA")}, {}, 8, false, {},
                     {{"SPY"}, 0, 0}});
    // KKK (keep) and LLL (locked) hold their places and XXX goes. AAA and BBB come from different
    // sets but are appended in one sorted run, before NEW.
    cases.push_back({"AutomaticKeepsNamesInListOrderThenAppendsTheRestInSymbolOrder",
                     {"KKK", "XXX", "LLL"},
                     {passed("NEW")},
                     {"LLL", "BBB"},
                     8,
                     true,
                     {"KKK", "AAA"},
                     {{"KKK", "LLL", "AAA", "BBB", "NEW"}, 1, 1}});
    // Added counts the return of CCC, but removed stays 0 because the name is in the final list.
    cases.push_back({"AutomaticPassedLeadIsPrunedAndAddedAgainNotRemoved", {"CCC"}, {passed("CCC")}, {}, 8, true, {},
                     {{"CCC"}, 1, 0}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorMergeTable, ::testing::ValuesIn(merge_cases()),
                         [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

}  // namespace
