/*
 * Decides which sides may be entered, which vetoes apply, how large an entry may be and where the
 * entry and exit lines lie. Results are stored in the Run for the entry models: the permissions,
 * the first veto code, the size m1 and the four lines. side_permissions must run before
 * size_committee, which reads its RSI, and before entry_lines_and_trigger, which copies the side's
 * permission into the verdict.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "signals/committee/committee_adjustments.h"
#include "signals/committee/committee_run.h"
#include "signals/committee/entry_models.h"
#include "signals/committee/panel_support.h"

namespace kestrune::committee {
namespace {

void record_veto(Run& run, const char* code, const char* text) {
    // The first veto supplies the code that becomes the gate, while each veto adds its own reason.
    // The order of checks in record_vetoes is therefore their priority.
    if (!run.vetoed) run.veto_code = code;
    run.vetoed = true;
    run.reason(std::string("VETO: ") + text);
}

// Agreement factor: 0.55 with no leaning cluster, up to 1 when all lean the
// book's way.
double agreement_factor(const Run& run) {
    if (!(run.agree_weight > 0)) return 0.55;
    // A leaning weight of 4 with an agreeing sum of 3 gives 0.55 + 0.45 x 0.75 = 0.8875.
    return std::min(0.55 + 0.45 * run.agree_sum / run.agree_weight, 1.0);
}

}  // namespace

void side_permissions(Run& run) {
    const BookTape& tape = run.tape;
    const IndicatorSnapshot& d = panel::daily_or_trigger(tape);
    const double price = tape.price;
    const panel::Structure structure = panel::structure_of(tape);
    // A daily Hurst of 0 is treated as absent and replaced by the trigger's value.
    const double hurst = d.hurst != 0 ? d.hurst : tape.trigger.hurst;
    const bool trending = d.adx > 25 && hurst >= 0.55;
    const bool strong_down = structure.bear && trending;
    const bool strong_up = structure.bull && trending;

    // Systemic risk closes longs but not shorts. The strategy check needs a positive 200 average,
    // so a missing one does not close the side.
    run.long_permission = !(run.incoherent || strong_down || run.systemic) &&
                          !(tape.strategy == "Buy The Dip Uptrend" && d.sma200 > 0 && price < d.sma200);
    run.short_permission = !(run.incoherent || strong_up) &&
                           !(tape.strategy == "Sell The Rip Downtrend" && d.sma200 > 0 && price > d.sma200);
    run.htf_rsi = tape.weekly.valid ? tape.weekly.rsi : d.rsi;
}

void record_vetoes(Run& run) {
    const BookTape& tape = run.tape;
    const SettingsRecord& s = run.settings;
    // A limit of 0 turns the spread veto off.
    if (s.max_spread_pct > 0 && tape.spread_pct > s.max_spread_pct) record_veto(run, "veto_spread", "spread");
    if (tape.drawdown_pct >= 15) record_veto(run, "veto_drawdown", "drawdown halt");
    if (tape.day_book && tape.session_size_factor <= 0) {
        record_veto(run, "veto_session", "session closed to new entries");
    }
    if (tape.short_side && !tape.easy_to_borrow) record_veto(run, "veto_borrow", "not easy-to-borrow");
    if (tape.event_blackout) record_veto(run, "veto_event", "inside a known event window");
    const std::string& regime = tape.regime.regime_name;
    if (!tape.holding && (regime.empty() || regime == "UNKNOWN")) {
        record_veto(run, "veto_regime_unknown", "market regime not ready");
    }
}

void size_committee(Run& run) {
    const BookTape& tape = run.tape;
    const SettingsRecord& s = run.settings;
    double f = 1;
    if (!tape.short_side && run.htf_rsi > s.htf_rsi_long_veto) {
        f = 0.5;
        run.reason("HTF RSI extreme vs long — half size");
    }
    // Without a valid weekly bar an RSI of 0 counts as no reading; it would otherwise pass for an
    // extreme low and halve each short.
    if (tape.short_side && (tape.weekly.valid || run.htf_rsi > 0) && run.htf_rsi < s.htf_rsi_short_veto) {
        f *= 0.5;
        run.reason("HTF RSI extreme vs short — half size");
    }
    if (tape.day_book && s.day_rvol_min > tape.trigger.rvol) {
        f *= 0.7;
        run.reason("Day RVOL below the floor — reduced size");
    }
    if (run.opposition) {
        f *= 0.7;
        run.reason("Structure or flow opposes the tape — reduced size");
    }
    if (tape.event_near) {
        f *= 0.5;
        run.reason("Near a known event — half size");
    }
    run.context_factor = f;

    // Dispersion removes up to 70%: 0.3 halves the size, and 0.42 or more leaves 0.3 of it. The
    // factors multiply, so session 1, dispersion 0.3, context 0.7 and agreement 0.8875 give about
    // 0.31.
    double m = std::max(tape.session_size_factor, 0.0) * (1 - std::min(0.7, run.verdict.dispersion / 0.6)) * f *
               agreement_factor(run);
    // The deeper drawdown is tested first, so only one of the two cuts applies.
    if (tape.drawdown_pct >= 10) {
        m *= 0.25;
    } else if (tape.drawdown_pct >= 5) {
        m *= 0.5;
    }
    const PwinResult& e = run.estimate;
    // This tilt is used only when the estimate has an average R but no win/loss split. The clamp
    // to 1 below means a tilt above 1 can only win back earlier cuts.
    if (s.enable_probability_bloc && s.probability_size_tilt > 0 && run.verdict.p_win_n >= s.probability_min_samples &&
        e.has_avg_r && !e.has_win_loss) {
        m *= probability_size_tilt(e.avg_r, s.probability_size_tilt);
    }
    // A size that is not a number must read as no size, never as full size.
    run.m1 = std::isfinite(m) ? std::clamp(m, 0.0, 1.0) : 0;
}

void entry_lines_and_trigger(Run& run) {
    const SettingsRecord& s = run.settings;
    run.long_in = s.entry_s_long;
    run.short_in = s.entry_s_short;
    run.long_out = s.exit_s_long;
    run.short_out = s.exit_s_short;
    if (run.tape.drawdown_pct >= 10) {
        // A deep drawdown moves the entry lines outward to at least 0.5 on either side; a stricter
        // setting is kept, and the exit lines do not move.
        run.long_in = std::max(0.5, run.long_in);
        run.short_in = std::min(-0.5, run.short_in);
    }
    CommitteeVerdict& v = run.verdict;
    const bool strong_s = run.short_side() ? v.signed_s < -0.15 : v.signed_s > 0.15;
    v.trigger = strong_s || momentum_trigger(v.momentum_label, v.momentum, run.short_side());
    v.permission = run.side_permission();
}

}  // namespace kestrune::committee
