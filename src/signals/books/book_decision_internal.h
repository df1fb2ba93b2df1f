#pragma once

#include <vector>

#include "foundation/time/clock.h"
#include "signals/books/book_decision.h"

// The working state of one book decision, shared by its files only.
namespace kestrune::book_decision {

struct Run {
    explicit Run(const BookDecisionContext& c);

    const BookDecisionContext& ctx;
    const Clock& clock;
    BookMemory scratch_memory;  // stands in when the desk keeps no memory
    BookMemory& memory;
    BookEvaluation eval;
    bool day = false;
    std::vector<Bar> trigger_bars;  // the last 420
    std::vector<Bar> fast_bars;     // the last 420
    IndicatorSnapshot trigger_snapshot;
    IndicatorSnapshot fast_snapshot;
    BookTape tape;
    CommitteeVerdict verdict;
    bool hybrid = false;
    BookTape fast_tape;  // the hybrid's tape, when it upgraded
    LeadSelection lead;

    const SettingsRecord& settings() const { return eval.settings; }
    CommitteeVerdict run_committee(const BookTape& t) const;
    const std::vector<Bar>& lead_bars(bool hybrid_used) const { return hybrid_used ? fast_bars : trigger_bars; }
};

// The hybrid entry on a tape and its verdict: true when the verdict was
// replaced by the fast tape's, which is then left in `fast_tape`.
bool try_hybrid_entry(const Run& run, const BookTape& tape, CommitteeVerdict& verdict, BookTape& fast_tape);

// The blocked-entry shadow, once the lead is chosen.
void blocked_entry_shadow(Run& run);

}  // namespace kestrune::book_decision
