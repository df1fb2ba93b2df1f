#pragma once

#include <array>
#include <optional>
#include <vector>

#include "foundation/time/clock.h"
#include "signals/books/book_decision.h"
#include "signals/committee/committee.h"

// The working state of one book decision, shared by its files only.
namespace kestrune::book_decision {

// The last 420 bars of a series, the part a decision analyses: the series
// itself when it is no longer, else a copy of its tail.
class AnalysedTail {
public:
    AnalysedTail() = default;
    AnalysedTail(const AnalysedTail&) = delete;
    AnalysedTail& operator=(const AnalysedTail&) = delete;

    void take(const std::vector<Bar>* series);
    const std::vector<Bar>& bars() const { return *bars_; }

private:
    std::vector<Bar> copy_;
    const std::vector<Bar>* bars_ = &copy_;
};

struct Run {
    explicit Run(const BookDecisionContext& c);

    const BookDecisionContext& ctx;
    const Clock& clock;
    std::optional<BookMemory> scratch_memory;  // stands in when the desk keeps no memory
    BookMemory& memory;
    BookEvaluation eval;
    bool day = false;
    AnalysedTail trigger_tail;
    AnalysedTail fast_tail;
    IndicatorSnapshot trigger_snapshot;
    IndicatorSnapshot fast_snapshot;
    BookTape tape;
    CommitteeVerdict verdict;
    bool hybrid = false;
    BookTape fast_tape;  // the hybrid's tape, when it upgraded
    LeadSelection lead;
    // The panels heard on the tape as built and on its swapped read: the
    // shadow's waived reads differ from them only in the gates waived.
    mutable std::array<std::optional<HeardPanels>, 2> heard;

    const SettingsRecord& settings() const { return eval.settings; }
    // The committee's verdict on `t`, which is `read` of the decision's
    // tape; read back from the memory when the tape has not changed.
    CommitteeVerdict run_committee(const BookTape& t, CommitteeRead read) const;
    const std::vector<Bar>& trigger_bars() const { return trigger_tail.bars(); }
    const std::vector<Bar>& fast_bars() const { return fast_tail.bars(); }
    const std::vector<Bar>& lead_bars(bool hybrid_used) const { return hybrid_used ? fast_bars() : trigger_bars(); }
};

// The hybrid entry on a tape and its verdict: true when the verdict was
// replaced by the fast tape's, which is then left in `fast_tape`. The tape
// is read with its trigger and fast snapshots swapped (as `swapped_read`)
// and left as it came.
bool try_hybrid_entry(const Run& run, BookTape& tape, CommitteeVerdict& verdict, BookTape& fast_tape,
                      CommitteeRead swapped_read);

// The blocked-entry shadow, once the lead is chosen.
void blocked_entry_shadow(Run& run);

}  // namespace kestrune::book_decision
