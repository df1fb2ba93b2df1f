/*
 * Decides whether a verdict becomes an entry, and at what size, by one of two models.
 * permission_trigger_model passes the verdict through a trend gate, a trigger and a confirmation,
 * while quorum_entry_state weighs aligned against opposing counts and scales a size it is given.
 * Both write action, window and size into the verdict and rely on its scores, and the first on its
 * labels too, being filled beforehand. Gates answer with a reason code, and an empty string means
 * the entry is allowed. The lean helpers classify single clusters and votes.
 */
#include "signals/committee/entry_models.h"
#include "foundation/text/text_format.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kestrune {
namespace {

struct TrendInputs {
    double hurst = 0;
    double daily_adx = 0;
    double sma50 = 0;
    double sma200 = 0;
};

// A daily Hurst of exactly 0 counts as absent and the trigger's value is used; the other inputs
// come from the daily data alone.
TrendInputs trend_inputs(const BookTape& tape) {
    return {tape.daily.hurst == 0 ? tape.trigger.hurst : tape.daily.hurst, tape.daily.adx, tape.daily.sma50,
            tape.daily.sma200};
}

// The label alone does not make a move strong: ADX must be above its setting and Hurst at least
// 0.5 as well.
bool strong_move(const std::string& trend, std::initializer_list<std::string_view> labels, const TrendInputs& in,
                 const SettingsRecord& s) {
    return is_one_of(trend, labels) && in.daily_adx > s.SCORE_ADX_TREND && in.hurst >= 0.5;
}

// The first matching rule returns, so the order decides which code is reported when several apply.
// Fade Rally sells into strength, so it skips both 200-day tests and is stopped by an upward trend
// only when strong_move agrees. There is no systemic-risk rule on this side.
std::string short_side_gate(const CommitteeVerdict& v, const BookTape& tape, const SettingsRecord& s,
                            bool incoherent) {
    const TrendInputs in = trend_inputs(tape);
    const std::string& trend = v.trend_label;
    const std::string& location = v.volatility_label;
    const bool fade = tape.strategy == "Fade Rally";
    if (incoherent) return "incoherent_momentum";
    // Chaos blocks new entries, not a position that is already held.
    if (s.perm_block_chaos && location == "CHAOS" && !tape.holding) return "chaos";
    if (s.perm_block_location && (is_one_of(location, {"AT DEMAND", "AT LOWER BAND"}) ||
                                  (tape.day_book && v.structure_label == "AT DEMAND"))) {
        return "bad_location";
    }
    if (s.perm_require_above_200 && !fade && trend == "ABOVE 200") return "above_200";
    // An average that is not positive skips this test instead of blocking the trade.
    if (s.perm_require_50_over_200 && !fade && in.sma50 > 0 && in.sma200 > 0 && in.sma50 > in.sma200) {
        return "sma50_above_200";
    }
    if (s.perm_block_counter_trend) {
        if (!fade && is_one_of(trend, {"CHAOS", "UPTREND", "STRONG UP"})) return "counter_trend";
        if (fade && strong_move(trend, {"UPTREND", "STRONG UP"}, in, s)) return "rising_knife";
    }
    return "";
}

// Follows the same first-match order as the short gate, with systemic risk ahead of everything.
// Mean Reversion is excused from the comparison of averages and from the plain counter-trend rule,
// but unlike Fade Rally on the short side it must still pass the 200-day label test.
std::string long_side_gate(const CommitteeVerdict& v, const BookTape& tape, const SettingsRecord& s, bool systemic,
                           bool incoherent) {
    const TrendInputs in = trend_inputs(tape);
    const std::string& trend = v.trend_label;
    const std::string& location = v.volatility_label;
    const bool mean_reversion = tape.strategy == "Mean Reversion";
    if (systemic) return "systemic_risk";
    if (incoherent) return "incoherent_momentum";
    if (s.perm_block_chaos && location == "CHAOS" && !tape.holding) return "chaos";
    if (s.perm_block_location && (is_one_of(location, {"AT SUPPLY", "AT UPPER BAND"}) ||
                                  (tape.day_book && v.structure_label == "AT SUPPLY"))) {
        return "bad_location";
    }
    if (s.perm_require_above_200 && trend == "BELOW 200") return "below_200";
    if (s.perm_require_50_over_200 && !mean_reversion && in.sma50 > 0 && in.sma200 > 0 && in.sma50 < in.sma200) {
        return "sma50_below_200";
    }
    if (s.perm_block_counter_trend) {
        if (!mean_reversion && is_one_of(trend, {"CHAOS", "DOWNTREND", "STRONG DOWN"})) return "counter_trend";
        if (mean_reversion && strong_move(trend, {"DOWNTREND", "STRONG DOWN"}, in, s)) return "falling_knife";
    }
    return "";
}

// permission_trigger_model uses this as a trigger and entry_confirmed uses it as a confirmation,
// so a pattern scoring 60 or more satisfies both steps by itself.
bool pattern_confirms(const CommitteeVerdict& v) {
    return v.pattern_label != "NONE" && !v.pattern_label.empty() && v.pattern >= 60;
}

// A long dip buy while the bands widen without a coil or an upward opening
// is a falling knife; it stays armed.
bool knife_shield(const BookTape& tape) {
    if ((tape.gate_bypass & kGateBypassKnifeShield) != 0 || tape.holding || tape.short_side) return false;
    // Without a valid band context the shield stands aside and does not hold the entry back.
    if (!tape.band_ctx_valid) return false;
    if (tape.strategy != "Buy The Dip Uptrend" && tape.strategy != "Mean Reversion") return false;
    return !tape.band_ctx_coiled && tape.band_ctx_width_change > 0 && !tape.band_ctx_opening_above;
}

// Any one of the four signs is enough: flow, location, pattern or, for day books, the side of
// VWAP.
bool entry_confirmed(const CommitteeVerdict& v, const BookTape& tape) {
    const bool flow = is_one_of(v.flow_label, {"VOL SURGE", "ABSORPTION"}) || v.flow >= 60;
    const bool location =
        tape.short_side
            ? is_one_of(v.volatility_label, {"AT SUPPLY", "COILING", "EXPLOSION", "AT UPPER BAND", "BELOW VWAP"}) ||
                  is_one_of(v.structure_label, {"AT SUPPLY", "BELOW VWAP"})
            : is_one_of(v.volatility_label, {"AT DEMAND", "COILING", "EXPLOSION", "AT LOWER BAND", "ABOVE VWAP"}) ||
                  is_one_of(v.structure_label, {"AT DEMAND", "ABOVE VWAP"});
    const double vwap = tape.trigger.vwap;
    // A VWAP of 0 cannot confirm anything. A price exactly at VWAP confirms a long but not a
    // short.
    const bool day_vwap =
        tape.day_book && vwap > 0 && (tape.short_side ? vwap > tape.price : vwap <= tape.price);
    return flow || location || pattern_confirms(v) || day_vwap;
}

}  // namespace

// Sets the three fields together so that none is left over from an earlier state; gate and reasons
// are not touched.
void set_state(CommitteeVerdict& v, EntryAction action, const char* window, double size) {
    v.action = action;
    v.window = window;
    v.size_mult = size;
}

// With label_required set, a score behind an empty or NONE label has no lean, however extreme it
// is.
int cluster_lean(double score, const std::string& label, bool label_required, const SettingsRecord& settings) {
    if (label_required && (label == "NONE" || label.empty())) return kLeanNone;
    if (score >= settings.lean_long_score) return kLeanLong;
    if (score <= settings.lean_short_score) return kLeanShort;
    return kLeanNone;
}

// Removes short leans that the setup itself makes natural, such as a trend against a reversal
// trade; long leans pass through untouched. The keys must be exactly "trend" or "mom", and any
// other cluster keeps its lean.
int isolate_setup_lean(int lean, const std::string& cluster_key, const std::string& label, const BookTape& tape,
                       const SettingsRecord& settings) {
    if (!settings.enable_strategy_isolation || lean != kLeanShort) return lean;
    const std::string& strategy = tape.strategy;
    if ((strategy == "Mean Reversion" || strategy == "Fade Rally") && cluster_key == "trend") return kLeanNone;
    if (cluster_key == "mom" && settings.trend_mode_ignore_rsi_ob) {
        if (strategy == "Buy The Dip Uptrend" && contains_text(label, "OVERBOUGHT")) return kLeanNone;
        if (strategy == "Sell The Rip Downtrend" && contains_text(label, "OVERSOLD")) return kLeanNone;
    }
    return lean;
}

// Pairs without a positive weight are left out of the total too, so up, down and flat add up to
// it. A value exactly on the band is flat: with 0.08, votes of 0.3, -0.1 and 0.08 give one of
// each.
VoteLeanCounts count_vote_leans(const std::vector<VotePair>& votes, double dead_band) {
    VoteLeanCounts counts;
    for (const VotePair& v : votes) {
        if (!(v.weight > 0)) continue;
        ++counts.total;
        if (v.value > dead_band) {
            ++counts.up;
        } else if (v.value < -dead_band) {
            ++counts.down;
        } else {
            ++counts.flat;
        }
    }
    return counts;
}

void add_cluster_reason(int lean, const std::string& display_name, const std::string& label,
                        CommitteeVerdict& verdict) {
    if (lean == kLeanLong) verdict.reasons.push_back(display_name + " " + label);
    if (lean == kLeanShort) verdict.reasons.push_back(display_name + " against (" + label + ")");
}

// Tries full quorum, then one vote short, then armed. Take min_score 60, a quorum of 4 and size
// 0.8. Score 62 with four aligned buys at 0.8, or in toxic flow goes safe at 0.4, being under
// 0.55. Three aligned go safe at 0.4, or 0.2 when toxic. Score 50 with two aligned is armed, since
// 50 reaches 0.8 * 60 = 48. Too many opposing votes close all three.
void quorum_entry_state(CommitteeVerdict& v, const SettingsRecord& s, int aligned, int opposing, double size,
                        bool toxic) {
    const double m = s.min_score;
    const int g = s.min_committee_agree;
    const bool too_many = opposing > s.max_signal_conflicts;
    const bool size_known = size > 0;  // NaN counts as no size
    if (v.score >= m && aligned >= g && !too_many) {
        const double sized = !size_known ? 0 : toxic ? size * 0.5 : size;
        set_state(v, sized > 0 && sized < 0.55 ? EntryAction::safe : EntryAction::buy, "FIRE", sized);
        // A size of 0 fails the safe test above and would remain a buy, so it is turned into a
        // pass here.
        if (!(sized > 0)) v.action = EntryAction::pass;
    } else if (v.score >= m && aligned >= std::max(g - 1, 2) && !too_many) {
        set_state(v, EntryAction::safe, "FIRE", !size_known ? 0 : toxic ? size * 0.25 : size * 0.5);
    } else if (aligned > 1 && !too_many && v.score >= 0.8 * m) {
        set_state(v, EntryAction::wait, "ARMED", 0);
    } else {
        set_state(v, EntryAction::pass, "CLOSED", 0);
    }
}

// Label and score must agree. Scores between 45 and 55 fire neither side, and the negated
// comparisons make NaN fail as well.
bool momentum_trigger(const std::string& label, double score, bool short_side) {
    if (!short_side) {
        if (!(score >= 55)) return false;
        return is_one_of(label, {"OVERSOLD", "HYPER-OVERSOLD", "PULLBACK", "BULLISH", "MOMENTUM UP", "TURN UP"});
    }
    if (!(score <= 45)) return false;
    return is_one_of(label, {"OVERBOUGHT", "HYPER-OVERBOUGHT", "RALLY", "BEARISH", "MOMENTUM DOWN", "FADE", "TURN DOWN"});
}

std::string trend_permission_gate(const CommitteeVerdict& verdict, const BookTape& tape,
                                  const SettingsRecord& settings, bool systemic, bool incoherent) {
    return tape.short_side ? short_side_gate(verdict, tape, settings, incoherent)
                           : long_side_gate(verdict, tape, settings, systemic, incoherent);
}

// Derives the two flags from the verdict's own labels, for callers that have no flags at hand, so
// macro_label and momentum_label must be filled first.
std::string committee_permission(const CommitteeVerdict& verdict, const BookTape& tape,
                                 const SettingsRecord& settings) {
    return trend_permission_gate(verdict, tape, settings, verdict.macro_label == "SYSTEMIC RISK",
                                 verdict.momentum_label == "INCOHERENT");
}

// The checks run in the order permission, trigger, knife shield, confirmation, and the first one
// that fails settles the state. The trigger is worked out before permission is tested, so a closed
// verdict still shows whether it had fired.
void permission_trigger_model(CommitteeVerdict& v, const BookTape& tape, const SettingsRecord& s, bool toxic,
                              bool systemic, bool incoherent) {
    v.trigger = momentum_trigger(v.momentum_label, v.momentum, tape.short_side) || pattern_confirms(v);
    const std::string code = trend_permission_gate(v, tape, s, systemic, incoherent);
    // The label changes even when the bypass below grants permission, so later readers of
    // trend_label see BELOW 200. It has to follow the gate call, which reads the original label.
    if (code == "sma50_below_200") v.trend_label = "BELOW 200";
    v.permission = code.empty() || (tape.gate_bypass & kGateBypassPermission) != 0;

    if (!v.permission) return set_state(v, EntryAction::pass, "CLOSED", 0);
    if (!v.trigger) return set_state(v, EntryAction::wait, "ARMED", 0);
    if (knife_shield(tape)) {
        set_state(v, EntryAction::wait, "ARMED", 0);
        v.gate = "knife_shield";
        v.reasons.push_back("Knife shield — bands are expanding and not coiled, dip stays armed");
        return;
    }
    v.window = "FIRE";
    const bool confirmed = entry_confirmed(v, tape);
    if (confirmed && !toxic) {
        v.action = EntryAction::buy;
        v.size_mult = 1.0;
        return;
    }
    // Toxic flow keeps out a new entry even when it is confirmed. A position already held goes on
    // to the checks below.
    if (!tape.holding && toxic) {
        set_state(v, EntryAction::wait, "ARMED", 0);
        v.gate = "toxic_flow";
        v.reasons.push_back("Toxic flow — no new entry");
        return;
    }
    // Reached by an unconfirmed entry or by a held position in toxic flow; swing books take half
    // size here.
    if (!tape.day_book) {
        v.action = EntryAction::safe;
        v.size_mult = 0.5;
        return;
    }
    // Day books get no half-size entry, so the window set to FIRE above goes back to ARMED.
    set_state(v, EntryAction::wait, "ARMED", 0);
    v.reasons.push_back(tape.short_side ? "Day tape needs VWAP fail or location — no half-size SAFE"
                                        : "Day tape needs VWAP reclaim or location — no half-size SAFE");
}

}  // namespace kestrune
