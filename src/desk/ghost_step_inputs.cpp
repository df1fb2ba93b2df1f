/*
 * Gathers what a pass has already computed for one book into the single input that steps its
 * blocked ghosts. ghost_step_input does the mapping and leans on the two functions above it for
 * the ATR and for whether the order flow runs against the side. The settings, swing settings and
 * verdict go in as pointers, so the objects behind the sources must outlive the use of the result.
 */
#include "desk/ghost_step_inputs.h"

#include <algorithm>

namespace kestrune {
namespace {

// A live book leaning this far against the side reads as a fading tape.
constexpr double kGhostFlowFadeImbalance = -0.35;

}  // namespace

// Zero or negative counts as a missing ATR. With both missing, a price of 30 gives 0.60, while a
// price of 0.20 gives 0.004, which the floor lifts to 0.01, so the result stays positive.
double blocked_ghost_atr(double trigger_atr, double daily_atr, double price) {
    if (trigger_atr > 0) return trigger_atr;
    if (daily_atr > 0) return daily_atr;
    return std::max(price * 0.02, 0.01);
}

bool flow_fades_side(const MicroSnapshot& flow, bool short_side) {
    const double sign = short_side ? -1 : 1;
    // The sign turns both readings so that negative means against the side: for a short, an obi of
    // 0.40 becomes -0.40 and passes the -0.35 limit. Only the obi test needs a live book; a cvd of
    // exactly 0 is against neither side.
    return (flow.live && flow.obi * sign <= kGhostFlowFadeImbalance) || flow.cvd * sign < 0;
}

GhostStepInput ghost_step_input(const GhostStepSources& sources) {
    GhostStepInput input;
    const BookEvaluation* evaluation = sources.evaluation;
    // These four are dereferenced below. swing_settings is not checked because it is only handed
    // on, null or not.
    if (evaluation == nullptr || sources.verdict == nullptr || sources.series == nullptr ||
        sources.daily_snapshot == nullptr) {
        return input;
    }
    const SettingsRecord& settings = evaluation->settings;
    const BookTape& tape = evaluation->tape;
    input.price = sources.price;
    input.atr = blocked_ghost_atr(evaluation->tape.trigger.atr, sources.daily_snapshot->atr, sources.price);
    input.daily_snapshot = *sources.daily_snapshot;
    input.trigger_snapshot = evaluation->tape.trigger;
    input.settings = &settings;
    input.swing_settings = sources.swing_settings;
    input.verdict = sources.verdict;
    // A book that does not enforce market hours may exit at any time; one that does needs the
    // market open.
    input.exits_allowed = !settings.enforce_market_hours || sources.market_open;
    input.permission = sources.verdict->permission;
    input.committee_closed = sources.verdict->window == "CLOSED";
    input.in_flatten_window = sources.flatten_window;
    input.earnings_flatten = sources.earnings_flatten;
    input.opening_half_hour = sources.opening_half_hour;
    input.today = sources.today;
    input.now_ms = sources.now_ms;
    input.trigger_bars = sources.series->bars;
    input.source_bars = sources.series->source_bars;
    if (sources.bands) input.micro_bands = *sources.bands;
    input.band_trail_on = settings.enable_fib_scalp;
    // The 4-hour fields of the book's own tape: "opening with" is read for
    // the book's side, which a ghost of the other side must not borrow.
    input.swing_bands_opening = tape.htf_opening_with;
    input.swing_band_flag = tape.htf_extended;
    input.four_hour_mid = tape.htf_value;
    input.four_hour_slope = tape.htf_width_change;
    // Without a flow reading the tape counts as not against. The side tested is the evaluated
    // book's own.
    input.tape_against = sources.flow && flow_fades_side(*sources.flow, evaluation->short_side);
    return input;
}

}  // namespace kestrune
