/*
 * Judges whether a position keeps its backing by comparing committee verdicts with the settings.
 * The functions hold no state: the hybrid ones turn on a window reading exactly CLOSED, while
 * hold_signal_faded weighs score, window, action and permission before any entry score.
 */
#include "desk_core/verdict_rules.h"

namespace kestrune {
namespace {

bool closed(const CommitteeVerdict& verdict) { return verdict.window == "CLOSED"; }

}  // namespace

bool hybrid_hold_lost(const CommitteeVerdict& slow, const CommitteeVerdict& fast, const SettingsRecord& settings) {
    return closed(slow) || (settings.enable_hybrid_entry && closed(fast));
}

bool hybrid_fast_lost_first(const CommitteeVerdict& slow, const CommitteeVerdict& fast,
                            const SettingsRecord& settings) {
    return settings.enable_hybrid_entry && !closed(slow) && closed(fast);
}

bool hybrid_uses_fast_frame(const CommitteeVerdict& verdict, const SettingsRecord& settings) {
    return settings.enable_hybrid_entry && !closed(verdict);
}

bool hold_signal_faded(const CommitteeVerdict& verdict, const SettingsRecord& settings, double entry_score) {
    if (settings.min_score > verdict.score) return true;
    if (closed(verdict)) return true;
    if (verdict.action == EntryAction::pass) return true;
    if (!verdict.permission && verdict.window != "FIRE") return true;
    if (!(entry_score > 0)) return false;
    const double drop = entry_score - verdict.score;
    if (drop >= 10) return true;
    // Entered at 70 with min_score 60, the margin is 10, so a score of 65 (a drop of 5) counts as
    // faded. A margin of 1 or less skips this test.
    const double margin = entry_score - settings.min_score;
    return margin > 1 && drop >= margin * 0.5;
}

}  // namespace kestrune
