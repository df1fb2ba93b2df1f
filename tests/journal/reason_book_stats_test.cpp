/*
 * Checks how closed ghosts are added up: counts by verdict, sums of their results, and the trip to
 * JSON and back. The ghosts come from one helper that sets just the fields these tests need.
 */
#include "journal/reason_book_stats.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/blocked_ghost.h"

namespace kestrune {
namespace {

BlockedGhost closed_ghost(const char* verdict, double r_net, double pct, bool censored = false) {
    BlockedGhost ghost;
    ghost.closed = true;
    ghost.censored = censored;
    ghost.verdict = verdict;
    ghost.r_net = r_net;
    ghost.pct = pct;
    return ghost;
}

TEST(ReasonBookStats, CountsEachGradeAndSumsOnlyFiniteResults) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    ReasonBookStats stats;
    stats.add(closed_ghost("good_block", -1.25, -2.5));
    stats.add(closed_ghost("good_block", nan, inf));
    stats.add(closed_ghost("bad_block", 0.75, 1.5));
    stats.add(closed_ghost("bad_block", -inf, nan));
    stats.add(closed_ghost("scratch", 0.1, 0.2));
    // Censored, so it adds to unresolved alone; its two fives stay out of the sums.
    stats.add(closed_ghost("unresolved", 5, 5, true));
    EXPECT_EQ(stats.resolved, 5);
    EXPECT_EQ(stats.good, 2);
    EXPECT_EQ(stats.bad, 2);
    EXPECT_EQ(stats.scratch, 1);
    EXPECT_EQ(stats.unresolved, 1);
    // -1.25 + 0.75 + 0.1 = -0.4. The NaN and infinite results are left out of the sums, yet their
    // ghosts are counted.
    EXPECT_DOUBLE_EQ(stats.sum_r, -0.4);
    EXPECT_DOUBLE_EQ(stats.sum_good_r, -1.25);
    EXPECT_DOUBLE_EQ(stats.sum_bad_r, 0.75);
    EXPECT_DOUBLE_EQ(stats.sum_pct, -0.8);
    EXPECT_EQ(ReasonBookStats::from_json(stats.to_json()).to_json(), stats.to_json());
}

TEST(ReasonBookStats, CountersSaturate) {
    ReasonBookStats stats;
    // One more would overflow a signed 32-bit counter, so the count stays at its largest value.
    stats.unresolved = std::numeric_limits<std::int32_t>::max();
    stats.add(closed_ghost("unresolved", 0, 0, true));
    EXPECT_EQ(stats.unresolved, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace kestrune
