#pragma once

#include <cstdint>
#include <string>

#include "journal/journal_ghost.h"

namespace kestrune {

// How the price moved in the two hours after a fill, in percent of the fill
// price, and what that says of the fill. An exit is graded on what it
// missed (the move its side would have kept) against what it dodged; an
// entry on the move in its favour against the move against it. A side wins
// only by more than kGhostGradeMarginPct; the other pair stays 0.
inline constexpr double kGhostGradeMarginPct = 0.05;

struct GhostGrade {
    std::string verdict;  // "left money", "good exit", "flat after exit", "bad entry", "good entry", "flat after entry"
    double missed_pct = 0;
    double dodged_pct = 0;
    double favorable_pct = 0;
    double adverse_pct = 0;
    double missed_dollars = 0;
    double dodged_dollars = 0;
    double favorable_dollars = 0;
    double adverse_dollars = 0;
    std::int64_t tracked_sec = 0;
};

GhostGrade grade_journal_ghost(const JournalGhost& ghost, std::int64_t now_ms);

}  // namespace kestrune
