/*
 * Turns panel scores into signed, weighted votes and condenses them into the strength S, the
 * agreement figures and the final score. The steps share one Run and each reads what earlier ones
 * left there. hear_panels comes first because the others dereference its panels; weigh_votes then
 * fills the clusters and the raw list, probability_bloc may add a vote, and signed_strength
 * derives S for the spread and report steps. A positive S leans up whichever side the book trades,
 * and the sign is flipped for short books where a figure must mean "good for this trade".
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "foundation/text/number_text.h"
#include "signals/calibration/pwin_calibration.h"
#include "signals/committee/cluster_panels.h"
#include "signals/committee/committee_adjustments.h"
#include "signals/committee/committee_run.h"
#include "signals/committee/entry_models.h"

namespace kestrune::committee {
namespace {

// Recentres a panel score on 50: 75 becomes 0.5, 50 becomes 0 and 25 becomes -0.5. The clamp holds
// scores outside 0 to 100 at the ends.
double score_to_vote(double score) { return clamp_unit(score / 50 - 1); }

// The configured weight acts as a ratio to its default, so a setting left at the default keeps the
// regime's own weight. A base of 0.8 with 1.0 configured against a default of 0.5 gives 1.6. A
// default of 0 means there is no setting to apply and avoids the division. Negative results become
// 0, which push_vote then leaves out.
double scale_cluster_weight(double base, double configured, double default_weight) {
    if (default_weight > 0) return std::max(base * configured / default_weight, 0.0);
    return std::max(base, 0.0);
}

// A weight of zero, below zero or NaN fails the test, so the lists hold only pairs that can safely
// enter a weighted mean.
void push_vote(std::vector<VotePair>& list, const VotePair& pair) {
    if (pair.weight > 0) list.push_back(pair);
}

// The calibration file is downloaded data: a value that is not a number is
// treated as never given, so it can neither vote nor size.
void drop_unusable_estimate(PwinResult& estimate) {
    // Zero samples falls below any positive probability_min_samples, so probability_bloc drops the
    // estimate; 0.5 is also the value that maps to a vote of 0.
    if (!std::isfinite(estimate.p_win)) {
        estimate.p_win = 0.5;
        estimate.samples = 0;
    }
    if (!std::isfinite(estimate.avg_r)) {
        estimate.avg_r = 0;
        estimate.has_avg_r = false;
    }
    // The two averages are only useful as a pair, so one bad value discards both and report_blocs
    // falls back to the average R if there is one.
    if (!std::isfinite(estimate.avg_win_r) || !std::isfinite(estimate.avg_loss_r)) {
        estimate.avg_win_r = 0;
        estimate.avg_loss_r = 0;
        estimate.has_win_loss = false;
    }
}

// The outer limits are tested before the inner ones because 0.60 would also pass the 0.53 test and
// 0.40 the 0.47 one. Values strictly between 0.47 and 0.53 are mixed.
std::string edge_label(double p_win) {
    if (p_win >= 0.58) return "EDGE HIGH";
    if (p_win <= 0.42) return "EDGE LOW";
    if (p_win >= 0.53) return "EDGE OK";
    if (p_win <= 0.47) return "EDGE WEAK";
    return "EDGE MIXED";
}

// The limits sit just under 0.25 and 0.15, so a size that rounding left a hair short still lands
// in its band.
const char* fib_band(double size, const char* high, const char* mid, const char* low) {
    if (size >= 0.249) return high;
    if (size >= 0.149) return mid;
    return low;
}

void append_note(Run& run, const std::string& note, bool with_reasons) {
    if (with_reasons && !note.empty()) run.reason(note);
}

}  // namespace

// Panels are built only if the caller's optional is empty, and they stay with the caller
// afterwards. Panels passed in must therefore come from the same tape and settings. On false the
// verdict is complete and the later steps must be skipped.
bool hear_panels(Run& run) {
    if (!run.heard) run.heard.emplace(run.tape, run.settings);
    if (run.panels().momentum.momentum_label != "NO DATA") return true;
    CommitteeVerdict& v = run.verdict;
    v.score = 0;
    v.action = EntryAction::pass;
    v.size_mult = 0;
    v.window = "CLOSED";
    v.status_line = "PASS  CLOSED  (no tape)";
    v.entry_line = "No entry. Waiting for a populated daily + trigger tape.";
    v.context_line = "Committees need at least 20 bars before permission or trigger can fire.";
    v.invalidation_line = "Do not size a blank chart.";
    v.reasons = {"PASS  CLOSED  (no tape)", "BLOCKED: No Data"};
    v.momentum_label = "NO DATA";
    v.gate = "no_data";
    return false;
}

void read_context_flags(Run& run) {
    // The bypass bit clears the toxic flag alone; the other two flags have no bypass here.
    run.toxic = run.panels().flow.flow_label == "TOXIC" && (run.tape.gate_bypass & kGateBypassToxicFlow) == 0;
    run.systemic = run.panels().macro.macro_label == "SYSTEMIC RISK";
    run.incoherent = run.panels().momentum.momentum_label == "INCOHERENT";
}

void weigh_votes(Run& run) {
    run.regime_row = regime_class_weights(run.tape);
    run.regime_class = regime_class_name(run.regime_row);
    const MarketRegime& row = run.regime_row;
    const SettingsRecord& s = run.settings;
    const Panels& p = run.panels();
    ClusterVotes& c = run.clusters;
    // The last argument in each of these lines is the configured value at which the regime weight
    // passes through unchanged.
    c.trend = {score_to_vote(p.trend.trend), scale_cluster_weight(row.weight_trend, s.TREND, 1.0)};
    c.momentum = {score_to_vote(p.momentum.momentum), scale_cluster_weight(row.weight_momentum, s.MOMENTUM, 0.5)};
    c.pattern = {score_to_vote(p.pattern.pattern), scale_cluster_weight(row.weight_pattern, s.PATTERN, 0.3)};
    c.volatility = {score_to_vote(p.volatility_structure.volatility),
                    scale_cluster_weight(row.weight_volatility, s.VOLATILITY, 1.2)};
    c.flow = {score_to_vote(p.flow.flow), scale_cluster_weight(row.weight_flow, s.VOLUME_FLOW, 1.0)};
    // Structure has no setting of its own, so the zeros make its regime weight count as it is.
    c.structure = {score_to_vote(p.volatility_structure.structure),
                   scale_cluster_weight(row.weight_structure, 0, 0)};
    c.macro = {score_to_vote(p.macro.macro), scale_cluster_weight(row.weight_macro, s.MACRO, 0.5)};
    run.raw.reserve(8);  // the seven clusters and the probability vote
    for (const VotePair& pair : {c.trend, c.momentum, c.pattern, c.volatility, c.flow, c.structure, c.macro}) {
        push_vote(run.raw, pair);
    }
}

// The lookup is keyed by the score of the clusters alone, taken before the probability vote joins
// the list, so the estimate never feeds on itself. With too few samples bloc_active stays false,
// and later steps then ignore the estimate.
void probability_bloc(Run& run) {
    const SettingsRecord& s = run.settings;
    if (!s.enable_probability_bloc || !(s.PROBABILITY > 0)) return;
    const double m = weighted_vote_mean(run.raw);
    const double before = vote_to_score(run.short_side() ? -m : m);
    run.verdict.pre_probability_score = before;
    run.estimate = pwin_lookup(pwin_make_query(run.tape, before, run.panels().flow.flow_label), s);
    drop_unusable_estimate(run.estimate);
    if (run.estimate.samples < s.probability_min_samples) return;
    run.bloc_active = true;
    const double p = run.estimate.p_win;
    // p_win is the chance that this trade wins, not that the price rises, so a short must turn it
    // round: 0.6 votes 0.2 for a long and -0.2 for a short.
    run.probability_pair = {clamp_unit(run.short_side() ? 2 * (0.5 - p) : 2 * (p - 0.5)), s.PROBABILITY};
    push_vote(run.raw, run.probability_pair);
}

// Blends x toward a direction instead of adding to it, so a strong S moves less than a weak one.
// signed_strength calls this twice, for the raw and the reworked mean, and asks for reasons once
// so that the notes are not doubled.
double fibonacci_adjust_s(Run& run, double x, bool with_reasons) {
    const BookTape& tape = run.tape;
    if (tape.day_book) {
        // A micro veto skips the tilt altogether: x comes back unchanged, and just the text is
        // noted.
        if (tape.micro_veto) {
            append_note(run, tape.micro_text, with_reasons);
            return x;
        }
        const FibTilt tilt = fibonacci_tilt(tape);
        if (!(tilt.size > 0 || tape.micro_score > 0)) return x;
        const double d = tilt.strength;
        // With strength 0.2 upward, an x of 0.3 becomes 0.8 * 0.3 + 0.2 = 0.44.
        if (d > 0) x = clamp_unit((1 - d) * x + tilt.direction * d);
        if (with_reasons && tilt.size > 0) {
            const bool up = tilt.direction > 0;
            run.reason(std::string(up ? "Fibonacci pullback is " : "Inverted Fibonacci is ") +
                       fib_band(tilt.size, "25%", "15%", "5%") + " of this day " + (up ? "long (" : "short (") +
                       fib_band(tilt.size, "sustained", "building", "unconfirmed") + ")");
        }
        append_note(run, tape.micro_text, with_reasons);
        return x;
    }
    if (tape.flow_size_factor > 0) {
        // Flow pulls toward the book's own side with at most 0.3 of the weight. A short with x 0.1
        // and factor 0.5 gets 0.7 * 0.1 - 0.3 = -0.23.
        const double c = std::min(tape.flow_size_factor, 0.3);
        x = clamp_unit((1 - c) * x + c * (run.short_side() ? -1 : 1));
        append_note(run, tape.flow_text, with_reasons);
        return x;
    }
    // Opposing flow is reported but does not move S.
    if (tape.flow_opposes) append_note(run, tape.flow_text, with_reasons);
    return x;
}

void signed_strength(Run& run) {
    run.reworked = rework_votes(run.clusters, run.panels().pattern.pattern_label, run.panels().flow.flow_label,
                                run.panels().volatility_structure, run.tape, kDeadBand);
    // rework_votes starts from the clusters, which do not hold the probability vote, so it has to
    // be added again here.
    if (run.bloc_active) push_vote(run.reworked, run.probability_pair);
    run.raw_s = fibonacci_adjust_s(run, weighted_vote_mean(run.raw), false);
    run.verdict.signed_s = fibonacci_adjust_s(run, weighted_vote_mean(run.reworked), true);
}

void spread_and_agreement(Run& run) {
    CommitteeVerdict& v = run.verdict;
    v.dispersion = vote_dispersion(run.reworked);
    const VoteLeanCounts leans = count_vote_leans(run.reworked, kDeadBand);
    run.weighted_count = leans.total;
    v.lean_up = leans.up;
    v.lean_down = leans.down;
    v.lean_flat = leans.flat;

    const double s = v.signed_s;
    // Both S and the vote must be outside the dead band, with opposite signs. At S 0.30 a flow
    // vote of -0.20 opposes and one of -0.05 does not. The clusters are read as first weighed,
    // before the rework.
    const auto opposes = [&](const VotePair& pair) {
        return pair.weight > 0 &&
               ((s > kDeadBand && pair.value < -kDeadBand) || (s < -kDeadBand && pair.value > kDeadBand));
    };
    run.opposition = opposes(run.clusters.structure) || opposes(run.clusters.flow);

    // Votes inside the dead band count in neither sum. Every other vote adds its weight, but only
    // those on the book's side add to agree_sum, scaled by their strength. On a short book, -0.5
    // at weight 2 and 0.4 at weight 1 give a weight of 3 and a sum of 1.0. The sums build on what
    // Run holds, so this step runs once per Run.
    for (const VotePair& pair : run.reworked) {
        if (!(pair.weight > 0) || !(std::abs(pair.value) > kDeadBand)) continue;
        run.agree_weight += pair.weight;
        const double aligned = run.short_side() ? -pair.value : pair.value;
        if (aligned > kDeadBand) run.agree_sum += std::min(aligned, 1.0) * pair.weight;
    }
    v.bloc_agree = run.short_side() ? leans.down : leans.up;
}

void report_blocs(Run& run) {
    CommitteeVerdict& v = run.verdict;
    const Panels& p = run.panels();
    v.momentum = p.momentum.momentum;
    v.trend = p.trend.trend;
    v.volatility = p.volatility_structure.volatility;
    v.flow = p.flow.flow;
    v.pattern = p.pattern.pattern;
    v.structure = p.volatility_structure.structure;
    v.macro = p.macro.macro;

    if (run.bloc_active) {
        const PwinResult& e = run.estimate;
        v.probability = 100 * e.p_win;
        v.p_win = e.p_win;
        v.p_win_n = e.samples;
        v.has_r_stats = e.has_win_loss;
        v.win_r = e.avg_win_r;
        v.loss_r = e.avg_loss_r;
        // Separate win and loss averages take precedence over the single average R, so at most one
        // of these two reasons appears.
        if (e.has_win_loss) {
            run.reason("EV " + format_fixed(expected_edge(e.p_win, e.avg_win_r, e.avg_loss_r, 0), 2) + "R  win " +
                       format_fixed(e.avg_win_r, 2) + " / loss " + format_fixed(e.avg_loss_r, 2));
        } else if (e.has_avg_r) {
            run.reason("Expected R " + format_fixed(e.avg_r, 2));
        }
        v.edge_label = edge_label(e.p_win);
        run.reason("Probability bloc P(win)=" + format_fixed(100 * e.p_win, 1) + "% (n=" + std::to_string(e.samples) +
                   ", " + e.source + ")");
    }

    v.momentum_label = p.momentum.momentum_label;
    v.trend_label = p.trend.trend_label;
    v.volatility_label = p.volatility_structure.volatility_label;
    v.flow_label = p.flow.flow_label;
    v.pattern_label = p.pattern.pattern_label;
    v.structure_label = p.volatility_structure.structure_label;
    v.macro_label = p.macro.macro_label;
    std::string line = "raw S ";
    append_fixed(line, run.raw_s, 2);
    line += ", adjusted S ";
    append_fixed(line, v.signed_s, 2);
    run.reason(std::move(line));

    // S is flipped for a short, so a falling S raises the score there just as a rising S does for
    // a long.
    v.score = vote_to_score(run.short_side() ? -v.signed_s : v.signed_s);
}

}  // namespace kestrune::committee

namespace kestrune {

// One volatility_structure panel feeds two clusters, which is how six panels yield seven votes.
HeardPanels::HeardPanels(const BookTape& tape, const SettingsRecord& settings)
    : momentum(momentum_panel(tape, settings)),
      trend(trend_panel(tape, settings)),
      volatility_structure(volatility_structure_panel(tape, settings)),
      flow(flow_panel(tape, settings)),
      pattern(pattern_panel(tape, settings)),
      macro(macro_panel(tape, settings)) {}

}  // namespace kestrune
