/*
 * Grades what the price did after a fill, from the highest and lowest price seen since. A small
 * builder makes the follow-up, and the grading turns it into a verdict with percentages, dollar
 * amounts and the time tracked. Entries are described by favorable and adverse moves, exits by
 * missed and dodged ones. Unusable figures must still come out as zeros or plain non-negative
 * numbers.
 */
#include "journal/ghost_grade.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using kestrune::GhostGrade;
using kestrune::JournalGhost;

constexpr std::int64_t kStart = 1'765'897'200'000;

// best is the highest price seen and worst the lowest, whichever side is given; they do not swap
// for a short. A short entry at 100 that fell to 98 therefore has best 100 and worst 98.
JournalGhost ghost_of(const char* event, const char* side, double ref, double best, double worst, int qty = 10) {
    JournalGhost ghost;
    ghost.symbol = "AAPL";
    ghost.event = event;
    ghost.side = side;
    ghost.quantity = qty;
    ghost.ref_price = ref;
    ghost.best = best;
    ghost.worst = worst;
    ghost.start_ms = kStart;
    return ghost;
}

struct GradeCase {
    const char* event;
    const char* side;
    double best;
    double worst;
    const char* verdict;
};

class GhostGradeVerdicts : public ::testing::TestWithParam<GradeCase> {};

TEST_P(GhostGradeVerdicts, FollowTheSideAndTheEvent) {
    const GradeCase& c = GetParam();
    // The end time equals the start, so the verdict has to follow from the prices alone, without
    // any time having passed.
    EXPECT_EQ(kestrune::grade_journal_ghost(ghost_of(c.event, c.side, 100, c.best, c.worst), kStart).verdict,
              c.verdict);
}

// From a fill at 100: up to 102 is +2 %, down to 98 is -2 %.
INSTANTIATE_TEST_SUITE_P(Table, GhostGradeVerdicts,
                         ::testing::Values(GradeCase{"entry", "long", 102, 100, "good entry"},
                                           GradeCase{"entry", "long", 100, 98, "bad entry"},
                                           GradeCase{"entry", "short", 100, 98, "good entry"},
                                           GradeCase{"entry", "short", 102, 100, "bad entry"},
                                           GradeCase{"exit", "long", 102, 100, "left money"},
                                           GradeCase{"exit", "long", 100, 98, "good exit"},
                                           GradeCase{"exit", "short", 100, 98, "left money"},
                                           GradeCase{"exit", "short", 102, 100, "good exit"},
                                           GradeCase{"entry", "long", 101, 99, "flat after entry"},
                                           GradeCase{"exit", "short", 101, 99, "flat after exit"},
                                           // A margin of exactly 0.05 points is no win...
                                           GradeCase{"entry", "long", 100, 99.95, "flat after entry"},
                                           GradeCase{"exit", "long", 100, 99.95, "flat after exit"},
                                           // ...one just past it is.
                                           GradeCase{"entry", "long", 100, 99.949, "bad entry"},
                                           GradeCase{"exit", "long", 100, 99.949, "good exit"}));

TEST(GhostGrade, ALongEntryThatSawBothSides) {
    // The high of 101 is 1 above the fill, which makes 1 % and 10 dollars on 10 shares; the low of
    // 99.5 makes 0.5 % and 5 dollars. The lead of 0.5 points is above the 0.05 margin, so the
    // entry counts as good.
    const GhostGrade grade = kestrune::grade_journal_ghost(ghost_of("entry", "long", 100, 101, 99.5), kStart + 7'200'000);
    EXPECT_EQ(grade.verdict, "good entry");
    EXPECT_DOUBLE_EQ(grade.favorable_pct, 1.0);
    EXPECT_DOUBLE_EQ(grade.adverse_pct, 0.5);
    EXPECT_DOUBLE_EQ(grade.favorable_dollars, 10.0);
    EXPECT_DOUBLE_EQ(grade.adverse_dollars, 5.0);
    EXPECT_EQ(grade.missed_pct, 0);
    EXPECT_EQ(grade.dodged_pct, 0);
    EXPECT_EQ(grade.missed_dollars, 0);
    EXPECT_EQ(grade.dodged_dollars, 0);
    EXPECT_EQ(grade.tracked_sec, 7'200);
}

TEST(GhostGrade, AShortCoverBeforeAFallLeftMoney) {
    // The price fell from 50 to 49 after the short was covered: 1 / 50 = 2 % missed, or 20 dollars
    // on 20 shares. The extra 500 ms are cut off, since the time is given in whole seconds.
    const GhostGrade grade = kestrune::grade_journal_ghost(ghost_of("exit", "short", 50, 50, 49, 20), kStart + 7'200'500);
    EXPECT_EQ(grade.verdict, "left money");
    EXPECT_DOUBLE_EQ(grade.missed_pct, 2.0);
    EXPECT_DOUBLE_EQ(grade.dodged_pct, 0.0);
    EXPECT_DOUBLE_EQ(grade.missed_dollars, 20.0);
    EXPECT_EQ(grade.favorable_pct, 0);
    EXPECT_EQ(grade.tracked_sec, 7'200);
}

TEST(GhostGrade, AGhostNeverPricedIsFlat) {
    EXPECT_EQ(kestrune::grade_journal_ghost(ghost_of("entry", "long", 100, 100, 100), kStart).verdict,
              "flat after entry");
    const GhostGrade exit = kestrune::grade_journal_ghost(ghost_of("exit", "long", 100, 100, 100), kStart);
    EXPECT_EQ(exit.verdict, "flat after exit");
    EXPECT_EQ(exit.missed_pct, 0);
    EXPECT_EQ(exit.dodged_pct, 0);
}

TEST(GhostGrade, OddFiguresFromAFileGradeWithoutHarm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const JournalGhost& ghost :
         {ghost_of("entry", "long", 0, 101, 99), ghost_of("entry", "long", 100, 0, 0), ghost_of("exit", "x", 100, nan, nan),
          ghost_of("exit", "long", -5, 101, 99, -3), ghost_of("entry", "long", 100, 120, 90, 0)}) {
        // The end lies 5 ms before the start, which must give a tracked time of 0 and not a
        // negative one.
        const GhostGrade grade = kestrune::grade_journal_ghost(ghost, kStart - 5);
        EXPECT_EQ(grade.tracked_sec, 0);
        // A comparison with NaN is false, so these two checks fail on NaN as well as on a negative
        // figure.
        EXPECT_GE(grade.favorable_pct, 0);
        EXPECT_GE(grade.adverse_pct, 0);
        if (ghost.quantity < 1 || !(ghost.ref_price > 0)) {
            EXPECT_EQ(grade.favorable_dollars + grade.adverse_dollars, 0);
        }
    }
    JournalGhost ancient = ghost_of("entry", "long", 100, 100, 100);
    // The span between these two times does not fit into 64 bits; the expected answer is 0, not a
    // wrapped number.
    ancient.start_ms = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(kestrune::grade_journal_ghost(ancient, std::numeric_limits<std::int64_t>::max()).tracked_sec, 0);
}

}  // namespace
