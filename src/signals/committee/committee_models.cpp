/*
 * Turns the Run's votes, size and permissions into an action with its window, size and gate.
 * close_vetoed ends a vetoed new entry first; otherwise run_entry_model picks one of four models
 * and common_tail applies the rules they share. The gate names the step that decided, so later
 * steps overwrite it only when they change the outcome or refine "fired". The status text is
 * written last on both paths, because it describes the finished verdict.
 */
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/text/number_text.h"
#include "foundation/text/text_format.h"
#include "signals/committee/committee_adjustments.h"
#include "signals/committee/committee_run.h"
#include "signals/committee/committee_status.h"
#include "signals/committee/entry_models.h"

namespace kestrune::committee {
namespace {

void write_status(Run& run) {
    committee_status_text(run.verdict, run.tape, run.settings, {run.toxic, run.systemic, run.incoherent});
}

enum class Model { committee, quorum, score_only, permission_trigger };

// An unknown model name falls back to the committee; the quorum requirement
// never overrides an explicit "committee".
Model entry_model_of(const SettingsRecord& s) {
    const std::string& name = s.entry_model;
    if (name == "committee" || name.empty()) return Model::committee;
    // The quorum requirement is tested before the remaining names, so it also replaces
    // "score_only" and "permission_trigger".
    if (name == "quorum" || s.require_committee_quorum) return Model::quorum;
    if (name == "score_only") return Model::score_only;
    if (name == "permission_trigger") return Model::permission_trigger;
    return Model::committee;
}

// Closes a new entry the book's side may not take. Every entry model runs it
// first, so choosing a model never switches off the systemic-risk,
// incoherent-momentum and trend blocks.
bool side_refused(Run& run) {
    const bool waived = (run.tape.gate_bypass & kGateBypassPermission) != 0;
    // Held positions pass because only new entries are refused here; the tape can also waive the
    // check with its bypass bit.
    if (run.tape.holding || run.side_permission() || waived) return false;
    CommitteeVerdict& v = run.verdict;
    set_state(v, EntryAction::pass, "CLOSED", 0);
    v.permission = false;
    // When several causes hold, systemic risk is named before incoherent momentum. The trend gate
    // covers the rest, including the strategy's check against the 200 average.
    v.gate = run.systemic     ? "no_permission_systemic"
             : run.incoherent ? "no_permission_incoherent"
                              : "no_permission_trend";
    return true;
}

void committee_model(Run& run) {
    CommitteeVerdict& v = run.verdict;
    const bool short_side = run.short_side();
    const double s = v.signed_s;
    if (run.tape.holding) {
        // For a held position, permission says whether the signal is still on the right side of
        // the exit line. The size stays 0 because nothing new is opened.
        v.permission = short_side ? run.short_permission && s < run.short_out : run.long_permission && s > run.long_out;
        set_state(v, EntryAction::pass, v.permission ? "ARMED" : "CLOSED", 0);
        v.gate = "holding";
    } else if (side_refused(run)) {
        // Closed for the side; the regime line below still explains the tape.
    } else if (short_side ? s < run.short_in : s > run.long_in) {
        // The size also picks the action: an m1 of 0.54 fires as safe, 0.55 as buy.
        set_state(v, run.m1 < 0.55 ? EntryAction::safe : EntryAction::buy, "FIRE", run.m1);
        v.permission = true;
        v.gate = "fired";
    } else if (short_side ? s < run.short_out && run.short_permission : s > run.long_out && run.long_permission) {
        // Between the exit and entry lines the book waits. With long lines at 0.35 and 0.1, a
        // signal of 0.2 is armed and 0.05 is closed. A waived permission is not enough here, since
        // the branch tests the side's own permission.
        set_state(v, EntryAction::wait, "ARMED", 0);
        v.permission = true;
        v.gate = "armed";
    } else {
        set_state(v, EntryAction::pass, "CLOSED", 0);
        v.permission = run.side_permission();
        v.gate = "below_entry";
    }
    std::string line = "Regime ";
    line.reserve(64);
    line += run.regime_class;
    line += "  σ=";
    // The spread is shown by its first four characters ("0.12").
    const std::size_t spread_at = line.size();
    append_fixed(line, v.dispersion, 6);
    // The text is cut, not rounded, so 0.129 shows as 0.12. The min keeps resize from padding a
    // shorter text.
    line.resize(std::min(line.size(), spread_at + 4));
    line += "  agree ";
    line += std::to_string(v.bloc_agree);
    line += '/';
    line += std::to_string(run.weighted_count);
    line += " clusters";
    run.reason(std::move(line));
}

struct QuorumLeans {
    int mom = kLeanNone;
    int trend = kLeanNone;
    int vol = kLeanNone;
    int flow = kLeanNone;
    int pat = kLeanNone;
    int mac = kLeanNone;
};

QuorumLeans quorum_leans(const Run& run) {
    const CommitteeVerdict& v = run.verdict;
    const SettingsRecord& s = run.settings;
    const auto lean = [&](double score, const std::string& label, const char* key, bool label_required) {
        // The lean is first read from score and label, then passed through the setup filter with
        // the cluster's key. Only the pattern cluster is asked to require a label.
        return isolate_setup_lean(cluster_lean(score, label, label_required, s), key, label, run.tape, s);
    };
    return {lean(v.momentum, v.momentum_label, "mom", false), lean(v.trend, v.trend_label, "trend", false),
            lean(v.volatility, v.volatility_label, "vol", false), lean(v.flow, v.flow_label, "flow", false),
            lean(v.pattern, v.pattern_label, "pat", true),       lean(v.macro, v.macro_label, "mac", false)};
}

VotePair keep_if_leaning(VotePair pair, int lean) {
    // Zeroing the weight keeps the cluster in its slot while the count in quorum_model passes over
    // it.
    if (lean == kLeanNone) pair.weight = 0;
    return pair;
}

void quorum_model(Run& run) {
    if (side_refused(run)) return;
    CommitteeVerdict& v = run.verdict;
    const SettingsRecord& s = run.settings;
    const QuorumLeans leans = quorum_leans(run);
    const ClusterVotes& c = run.clusters;
    // Structure has no lean of its own, so its vote goes in unfiltered.
    const ClusterVotes leaning{keep_if_leaning(c.trend, leans.trend), keep_if_leaning(c.momentum, leans.mom),
                               keep_if_leaning(c.pattern, leans.pat), keep_if_leaning(c.volatility, leans.vol),
                               keep_if_leaning(c.flow, leans.flow),   c.structure,
                               keep_if_leaning(c.macro, leans.mac)};
    // The filter has to run before the rework, so that the rework starts from votes whose neutral
    // clusters carry no weight.
    const std::vector<VotePair> votes =
        rework_votes(leaning, v.pattern_label, v.flow_label, run.panels().volatility_structure, run.tape, kDeadBand);

    // Converts the 0..100 score lines to the -1..1 vote scale, the inverse of vote_to_score: 60
    // becomes 0.2 and 40 becomes -0.2.
    const double bull = s.lean_long_score / 50 - 1;
    const double bear = s.lean_short_score / 50 - 1;
    int counted = 0;
    int aligned = 0;
    int opposing = 0;
    for (const VotePair& pair : votes) {
        // Votes without weight are left out of the total as well, so the reason line shows how
        // many clusters really took part.
        if (!(pair.weight > 0)) continue;
        ++counted;
        const bool up = pair.value >= bull;
        const bool down = pair.value <= bear;
        // A vote between the two lines is counted but neither aligned nor opposing: with lines at
        // 0.2 and -0.2, 0.1 only raises the total.
        if (run.short_side() ? down : up) ++aligned;
        if (run.short_side() ? up : down) ++opposing;
    }

    add_cluster_reason(leans.mom, "Mom", v.momentum_label, v);
    add_cluster_reason(leans.trend, "Trend", v.trend_label, v);
    add_cluster_reason(leans.vol, "Vol", v.volatility_label, v);
    add_cluster_reason(leans.flow, "Flow", v.flow_label, v);
    add_cluster_reason(leans.pat, "Pat", v.pattern_label, v);
    add_cluster_reason(leans.mac, "Macro", v.macro_label, v);

    quorum_entry_state(v, s, aligned, opposing, run.m1, run.toxic);
    run.reason("Quorum " + std::to_string(aligned) + " aligned / " + std::to_string(opposing) + " oppose of " +
               std::to_string(counted) + " clusters (lean " + std::to_string(v.lean_up) + "↑ " +
               std::to_string(v.lean_down) + "↓ / " + std::to_string(run.weighted_count) + ")");
    // The gate is derived from the action that quorum_entry_state has just chosen, so this must
    // follow that call.
    v.gate = v.action == EntryAction::pass ? "quorum_not_met" : v.action == EntryAction::wait ? "armed" : "fired";
}

void score_only_model(Run& run) {
    if (side_refused(run)) return;
    CommitteeVerdict& v = run.verdict;
    // The threshold already includes the bear-market addition, the same one min_score_gate applies
    // later.
    const double threshold = effective_min_score(run.settings, run.tape.regime.regime_name, run.short_side());
    if (v.score >= threshold) {
        // Toxic flow halves the size before the action is chosen, so an m1 of 0.8 becomes 0.4 and
        // fires as safe instead of buy.
        const double size = run.toxic ? run.m1 * 0.5 : run.m1;
        set_state(v, size < 0.55 ? EntryAction::safe : EntryAction::buy, "FIRE", size);
        v.trigger = true;
        v.permission = true;
        v.gate = "fired";
    } else {
        set_state(v, EntryAction::pass, "CLOSED", 0);
        v.trigger = false;
        v.permission = false;
        v.gate = "below_entry";
    }
}

void permission_trigger(Run& run) {
    CommitteeVerdict& v = run.verdict;
    const BookTape& tape = run.tape;
    permission_trigger_model(v, tape, run.settings, run.toxic, run.systemic, run.incoherent);

    // The boost is 0 outside the day book and under a micro veto, so the block below is then
    // skipped.
    const double boost = fibonacci_tilt(tape).size;
    if (boost > 0 && is_entry(v.action) && v.size_mult > 0) {
        // A boost of 0.25 turns 0.9 into 1.125, while 1.1 is capped at 1.25.
        v.size_mult = std::min(v.size_mult * (1 + boost), 1 + boost);
        run.reason(std::string(tape.fib_tilt > 0 ? "Fibonacci boosts this day buy by "
                                                 : "Inverted Fibonacci boosts this day short by ") +
                   fib_boost_text(boost));
    }
    if (!tape.day_book && !tape.holding && is_entry(v.action) && v.size_mult > 0 &&
        (tape.htf_reduce || tape.htf_boost)) {
        // Reduction wins when both flags are set. Size 0.4 becomes 0.25 because of the floor, and
        // 1.1 is capped at 1.15.
        v.size_mult = tape.htf_reduce ? std::max(v.size_mult * 0.5, 0.25) : std::min(v.size_mult * 1.15, 1.15);
        if (!tape.htf_note.empty()) run.reason(tape.htf_note);
    }
    // The committee size is applied after the floor and caps above, so the result can end below
    // 0.25: 0.25 with m1 0.6 gives 0.15.
    if (!tape.holding && is_entry(v.action) && v.size_mult > 0) v.size_mult *= run.m1;

    // These two gates name a specific block, which the general mapping below would overwrite.
    if (v.gate == "knife_shield" || v.gate == "toxic_flow") return;
    // The tests run from permission to trigger to action, so the gate names the earliest condition
    // that failed.
    v.gate = !v.permission         ? "no_permission_trend"
             : !v.trigger          ? "armed"
             : v.action == EntryAction::pass  ? "below_entry"
             : v.action == EntryAction::wait  ? "armed"
                                   : "fired";
}

bool dip_exemption(const Run& run) {
    const CommitteeVerdict& v = run.verdict;
    if (run.settings.entry_model != "permission_trigger" || !v.trigger || !v.permission || !is_entry(v.action)) {
        return false;
    }
    // A long bought on a pullback, or a short sold into a rally, can have a signal that has not
    // reached the entry line. These labels let such an entry past the line check in common_tail.
    return run.short_side() ? is_one_of(v.momentum_label, {"RALLY", "OVERBOUGHT", "HYPER-OVERBOUGHT"})
                            : is_one_of(v.momentum_label, {"PULLBACK", "OVERSOLD", "HYPER-OVERSOLD"});
}

}  // namespace

bool close_vetoed(Run& run) {
    // Vetoes close new entries only; a held position continues to the entry model, as does a tape
    // with the veto bypass bit.
    if (!run.vetoed || run.tape.holding || (run.tape.gate_bypass & kGateBypassVeto) != 0) return false;
    CommitteeVerdict& v = run.verdict;
    set_state(v, EntryAction::pass, "CLOSED", 0);
    v.trigger = false;
    v.permission = false;
    v.gate = run.veto_code;
    // common_tail does not run after a veto, so the status text has to be written here.
    write_status(run);
    return true;
}

void run_entry_model(Run& run) {
    switch (entry_model_of(run.settings)) {
        case Model::committee: return committee_model(run);
        case Model::quorum: return quorum_model(run);
        case Model::score_only: return score_only_model(run);
        case Model::permission_trigger: return permission_trigger(run);
    }
}

void common_tail(Run& run) {
    CommitteeVerdict& v = run.verdict;
    const BookTape& tape = run.tape;
    // Fills the gate from the action only when the model left it unset.
    if (v.gate == "unevaluated") {
        v.gate = v.action == EntryAction::pass ? "below_entry" : v.action == EntryAction::wait ? "armed" : "fired";
    }
    // The penalty comes first so that a score below the threshold can still replace its gate, and
    // the stand-down then sees only what remains an entry.
    macro_bear_penalty(v, tape, run.settings);
    min_score_gate(v, tape, run.settings);
    desk_posture_stand_down(v, tape, run.settings);

    // Rechecks the signal for models that fire on something else, such as score or quorum. A
    // signal exactly on the line passes.
    const bool below_line = run.short_side() ? v.signed_s > run.short_in : v.signed_s < run.long_in;
    if (!tape.holding && is_entry(v.action) && below_line && !dip_exemption(run)) {
        set_state(v, EntryAction::wait, "ARMED", 0);
        run.reason(run.short_side() ? "S is above the short line — no entry" : "S is below the long line — no entry");
        v.gate = "below_entry";
    }
    // Only the size changes here, so a buy of 0.8 becomes 0.4 and remains a buy.
    if (!tape.day_book && tape.flow_opposes && v.size_mult > 0) v.size_mult *= 0.5;
    // Every step above keeps the size finite; this holds the promise even if
    // one of them is later changed.
    v.size_mult = std::isfinite(v.size_mult) ? std::clamp(v.size_mult, 0.0, 1.25) : 0;
    write_status(run);
}

}  // namespace kestrune::committee
