/*
 * Grades a followed fill from its fill price and the highest and lowest price seen since. Both
 * moves become percentages not below 0, are assigned to the fill's side, and are compared with a
 * margin to pick the verdict. The same percentages then go through ghost_dollars, so dollars and
 * verdict rest on the same figures.
 */
#include "journal/ghost_grade.h"

#include <algorithm>

#include "journal/ghost_dollars.h"

namespace kestrune {
namespace {

// The move from the fill price to `to`, in percent; 0 when either is unknown
// or the move went the other way.
double journal_ghost_move_pct(double from, double to, bool upward) {
    // Written as negated comparisons so that a NaN price also counts as unknown.
    if (!(from > 0) || !(to > 0)) return 0;
    // From 50 up to 51 is 2 percent; with upward false the same prices give -2, which the next
    // line raises to 0.
    const double pct = (upward ? to - from : from - to) / from * 100;
    return std::max(pct, 0.0);
}

// Which of two moves wins by more than the margin: 1 the first, -1 the
// second, 0 neither.
int journal_ghost_winner(double first, double second) {
    // The margin is in percentage points and must be exceeded: 0.30 against 0.27 has no winner,
    // 0.30 against 0.20 has one.
    if (first > second + kGhostGradeMarginPct) return 1;
    if (second > first + kGhostGradeMarginPct) return -1;
    return 0;
}

}  // namespace

GhostGrade grade_journal_ghost(const JournalGhost& ghost, std::int64_t now_ms) {
    const double up = journal_ghost_move_pct(ghost.ref_price, ghost.best, true);
    const double down = journal_ghost_move_pct(ghost.ref_price, ghost.worst, false);
    const bool is_short = ghost.side == "short";
    GhostGrade grade;
    if (ghost.event == "exit") {
        // A short gains when the price falls, so the drop to the worst price is what a short exit
        // missed and the rise is what it dodged.
        grade.missed_pct = is_short ? down : up;
        grade.dodged_pct = is_short ? up : down;
        const int winner = journal_ghost_winner(grade.missed_pct, grade.dodged_pct);
        grade.verdict = winner > 0 ? "left money" : winner < 0 ? "good exit" : "flat after exit";
    } else {
        grade.favorable_pct = is_short ? down : up;
        grade.adverse_pct = is_short ? up : down;
        // The adverse move goes first here, so a positive result means the bad verdict in both
        // branches.
        const int winner = journal_ghost_winner(grade.adverse_pct, grade.favorable_pct);
        grade.verdict = winner > 0 ? "bad entry" : winner < 0 ? "good entry" : "flat after entry";
    }
    // The pair the branch above did not set is still 0 percent and gives 0 dollars, so all four
    // can be computed without asking the event again.
    grade.missed_dollars = ghost_dollars(grade.missed_pct, ghost.ref_price, ghost.quantity);
    grade.dodged_dollars = ghost_dollars(grade.dodged_pct, ghost.ref_price, ghost.quantity);
    grade.favorable_dollars = ghost_dollars(grade.favorable_pct, ghost.ref_price, ghost.quantity);
    grade.adverse_dollars = ghost_dollars(grade.adverse_pct, ghost.ref_price, ghost.quantity);
    // Whole seconds, rounded down: 1,999 ms counts as 1. A time not after the start leaves 0.
    if (ghost.start_ms >= 0 && now_ms > ghost.start_ms) grade.tracked_sec = (now_ms - ghost.start_ms) / 1000;
    return grade;
}

}  // namespace kestrune
