#pragma once

#include <array>
#include <optional>
#include <utility>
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
    // Decides into `evaluation`, which the caller hands back.
    Run(const BookDecisionContext& c, BookEvaluation& evaluation);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const BookDecisionContext& ctx;
    const Clock& clock;
    std::optional<BookMemory> scratch_memory;  // stands in when the desk keeps no memory
    BookMemory& memory;
    BookEvaluation& eval;
    bool day = false;
    AnalysedTail trigger_tail;
    AnalysedTail fast_tail;
    bool fast_valid = false;  // the fast series gave the tape a valid snapshot
    // The tape and verdict are built where the decision hands them back.
    BookTape& tape = eval.tape;
    CommitteeVerdict& verdict = eval.verdict;
    bool hybrid = false;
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

// While it lives, a tape reads with its trigger and fast snapshots swapped
// (when `on`): the hybrid entry's read of it, made in place, since a copy of
// a whole tape costs more than two swaps.
class SwappedRead {
public:
    explicit SwappedRead(BookTape& tape, bool on = true) : tape_(on ? &tape : nullptr) { swap(); }
    ~SwappedRead() { swap(); }
    SwappedRead(const SwappedRead&) = delete;
    SwappedRead& operator=(const SwappedRead&) = delete;

private:
    void swap() {
        if (tape_) std::swap(tape_->trigger, tape_->fast);
    }
    BookTape* tape_;
};

// The hybrid entry on a tape and its verdict: true when the verdict was
// replaced by the one on the tape's SwappedRead, which the lead then reads.
// The committee reads that as `swapped_read`; the tape is left as it came.
bool try_hybrid_entry(const Run& run, BookTape& tape, CommitteeVerdict& verdict, CommitteeRead swapped_read);

// The blocked-entry shadow, once the lead is chosen; it takes what it keeps
// of `lead`.
void blocked_entry_shadow(Run& run, LeadShadow& lead);

}  // namespace kestrune::book_decision
