/*
 * Runs the committee steps in a fixed order over one Run, which carries the verdict and the
 * intermediate values. Later steps read what earlier ones stored: sizing, for example, uses the
 * permissions step's RSI.
 */
#include "signals/committee/committee.h"

#include <utility>

#include "signals/committee/committee_run.h"

namespace kestrune {

CommitteeVerdict evaluate_committee(const BookTape& tape, const SettingsRecord& settings) {
    // Starts empty and is dropped on return, so this overload keeps no answers for reuse.
    std::optional<HeardPanels> heard;
    return evaluate_committee(tape, settings, heard);
}

CommitteeVerdict evaluate_committee(const BookTape& tape, const SettingsRecord& settings,
                                    std::optional<HeardPanels>& heard) {
    committee::Run run(tape, settings, heard);
    if (!committee::hear_panels(run)) return std::move(run.verdict);

    committee::read_context_flags(run);
    committee::weigh_votes(run);
    committee::probability_bloc(run);
    committee::signed_strength(run);
    committee::spread_and_agreement(run);
    committee::report_blocs(run);

    committee::side_permissions(run);
    committee::record_vetoes(run);
    committee::size_committee(run);
    committee::entry_lines_and_trigger(run);

    // A closed verdict already has its status text, so the entry model and tail are skipped.
    if (committee::close_vetoed(run)) return std::move(run.verdict);
    committee::run_entry_model(run);
    committee::common_tail(run);
    return std::move(run.verdict);
}

}  // namespace kestrune
