/*
 * Scores volatility, structure and order flow from a tape. Helpers fill separate vote lists and
 * running labels for volatility and structure, and the first panel finishes both and decides which
 * label the volatility side shows. The flow panel builds one list, in which most volume readings
 * have no direction of their own and borrow it from the sweep signal. In all of them the order of
 * checks matters, since an early label can block a later one.
 */
#include <algorithm>
#include <cmath>

#include "signals/committee/cluster_panels.h"
#include "signals/committee/committee_adjustments.h"
#include "signals/committee/panel_support.h"

namespace kestrune {
namespace {

using panel::Items;
using panel::RunningLabel;

void volatility_items(const BookTape& tape, const SettingsRecord& s, Items& v, RunningLabel& label) {
    const IndicatorSnapshot& t = tape.trigger;
    if (t.squeeze == "FIRED_LONG") {
        v.add(0.85, 0.55, "EXPLOSION");
        label.set("EXPLOSION");
    } else if (t.squeeze == "FIRED_SHORT") {
        // A short squeeze that sellers do not lead adds neither a vote nor a label, so the label
        // can still be set by the checks below.
        if (panel::sellers_lead_squeeze(tape)) {
            v.add(-0.85, 0.55, "EXPLOSION");
            label.set("EXPLOSION");
        }
    } else if (t.squeeze == "ON") {
        // A zero vote with weight is not the same as no vote: it pulls the result towards zero.
        // With only EXPANSION beside it, the value is 0.1 x 0.6 / (0.7 + 0.6) = 0.05.
        v.add(0, 0.7, "COILING");
        label.set("COILING");
    }
    if (t.bb_percent_b >= 1 && t.bandwidth_percentile >= 60) {
        v.add(0.6, 0.7, "WALKING BANDS");
        label.set_while_start("WALKING BANDS");
    } else if (t.bb_percent_b <= 0 && t.bandwidth_percentile >= 60) {
        v.add(-0.6, 0.7, "WALKING BANDS");
    }
    const double entropy = tape.daily.valid ? tape.daily.entropy : t.entropy;
    if (entropy > s.SCORE_ENTROPY_CHAOS) {
        v.add(0, 0.2, "CHAOS");
        label.set_while_start("CHAOS");
    }
    if (t.atr_percentile >= 80) {
        // The value 0.1 lies just above kDeadBand (0.08), so finish_panel counts it as an upward
        // vote and not a flat one.
        v.add(0.1, 0.6, "EXPANSION");
    } else if (t.atr_percentile <= 20) {
        v.add(0, 0.5, "CRUSH");
    }
}

void structure_items(const BookTape& tape, const std::string& regime, Items& st, RunningLabel& label) {
    const IndicatorSnapshot& t = tape.trigger;
    const double p = tape.price;
    // Every zone that holds the price, edges included, adds its own vote, so overlapping zones add
    // up. The label is set outright, so the last matching zone in the list names the structure.
    for (const Zone& z : t.zones) {
        if (!(z.low <= p && p <= z.high)) continue;
        if (z.name == "DEMAND" || z.name == "FVG_BULL") {
            st.add(0.7, 0.85, "AT DEMAND");
            label.set("AT DEMAND");
        } else if (z.name == "SUPPLY" || z.name == "FVG_BEAR") {
            st.add(-0.7, 0.85, "AT SUPPLY");
            label.set("AT SUPPLY");
        }
    }
    // The daily bands are used only when they have positive width; otherwise the trigger snapshot
    // stands in, and it must pass the same test on the next line.
    const IndicatorSnapshot& b = tape.daily.valid && tape.daily.bb_upper > tape.daily.bb_lower ? tape.daily : t;
    if (b.bb_upper > b.bb_lower) {
        if (b.bb_lower >= p || b.bb_percent_b <= 0.05) {
            st.add(0.45, 0.6, "AT LOWER BAND");
            label.set_while_start("AT LOWER BAND");
        } else if (b.bb_upper <= p || b.bb_percent_b >= 1) {
            st.add(-0.45, 0.6, "AT UPPER BAND");
            label.set_while_start("AT UPPER BAND");
        }
    }
    if (tape.day_book && t.vwap > 0) {
        if (t.vwap <= p) {
            st.add(0.55, 0.8, "ABOVE VWAP");
            // VWAP may replace the band label on the opposite side only: a price above VWAP
            // overrides AT LOWER BAND but leaves AT UPPER BAND and the zone labels in place.
            if (label.holds("NONE") || label.holds("AT LOWER BAND")) label.set("ABOVE VWAP");
        } else {
            st.add(-0.55, 0.8, "BELOW VWAP");
            if (label.holds("NONE") || label.holds("AT UPPER BAND")) label.set("BELOW VWAP");
        }
    }
    if (t.range_high20 > t.range_low20) {
        // Maps the position in the 20-bar range from 0..1 to -1..1. A position of 0.8 votes 0.6
        // with the move, or -0.6 in a RANGE regime, where highs are faded.
        const double vote = clamp_unit((t.range_position20 - 0.5) * 2);
        st.add(regime == "RANGE" ? -vote : vote, 0.5, "DONCHIAN");
    }
    if (t.low_sweep && !tape.short_side) st.add(0.5, 0.7, "SWEEP RECLAIM");
}

}  // namespace

CommitteeVerdict volatility_structure_panel(const BookTape& tape, const SettingsRecord& s) {
    Items volatility;
    Items structure;
    RunningLabel vol_label("STABLE");
    RunningLabel struct_label("NONE");
    volatility_items(tape, s, volatility, vol_label);
    structure_items(tape, panel::regime_class(tape), structure, struct_label);

    const double u = volatility.finish().value;
    const double w = structure.finish().value;
    CommitteeVerdict out;
    out.volatility = vote_to_score(u);
    out.structure = vote_to_score(w);
    out.structure_label = struct_label.value();
    // A quiet or coiling tape reads as where price stands.
    const bool yields = vol_label.holds("STABLE") || vol_label.holds("COILING");
    // Both helpers must have run by now, since this reads their final labels. EXPLOSION, WALKING
    // BANDS and CHAOS keep their own word even when structure has one.
    out.volatility_label = !struct_label.holds("NONE") && yields ? struct_label.value() : vol_label.value();
    // The signed value is that of structure alone; volatility reaches the verdict through its
    // score and label.
    out.signed_s = w;
    return out;
}

CommitteeVerdict flow_panel(const BookTape& tape, const SettingsRecord& s) {
    const IndicatorSnapshot& t = tape.trigger;
    // This gives the volume votes their sign. When it is zero they still join the list with their
    // weight and pull the panel towards zero.
    const double d = t.sweep_signal;
    Items items;
    RunningLabel label("NORMAL");

    if (t.vpin_cdf > s.VPIN_CDF_THRESHOLD && t.vpin >= 0.3) {
        items.add(0, 0.2, "TOXIC");
        label.set("TOXIC");
    }
    const double r = t.rvol;
    if (r > s.SCORE_RVOL_HIGH) {
        items.add(0.65 * d, 0.85, "VOL SURGE");
        label.set_unless("VOL SURGE", {"TOXIC"});
    } else if (r < s.SCORE_RVOL_LOW) {
        items.add(0, 0.25, "QUIET");
        label.set_while_start("QUIET");
    } else {
        // Ordinary volume counts only for its excess over 1: an rvol of 1.5 votes 0.5 x 0.2 = 0.1
        // in the direction of the signal, and 0.9 votes zero.
        items.add(std::max(r - 1, 0.0) * 0.2 * d, 0.45, "NORMAL");
    }
    if (t.volume_ratio50 > 1.4) items.add(0.35 * d, 0.55, "VOL ROC");
    // A money flow index of zero or less casts no vote. A reading of 70 votes 20 / 40 = 0.5.
    if (t.mfi > 0) {
        const double vote = clamp_unit((t.mfi - 50) / 40);
        items.add(vote, 0.6, vote > 0 ? "MFI IN" : "MFI OUT");
    }
    if (d != 0) {
        items.add(0.55 * d, 0.7, "OHLCV REV");
        label.set_unless("OHLCV REV", {"TOXIC", "VOL SURGE"});
    }
    if (t.absorption == "ABSORPTION") {
        const bool at_edge = t.range_position20 <= 0.2 || t.range_position20 >= 0.8 || t.bb_percent_b <= 0.1 ||
                             t.bb_percent_b >= 0.9;
        if (at_edge) {
            items.add(0.6 * d, 0.75, "ABSORPTION");
        } else {
            items.add(0.25 * d, 0.4, "ABSORPTION");
        }
        // Absorption may overwrite VOL SURGE and OHLCV REV, but not TOXIC. This matters because
        // rework_votes merges momentum and flow only under the label VOL SURGE.
        label.set_unless("ABSORPTION", {"TOXIC"});
    } else if (t.absorption == "VACUUM") {
        // The one reading here that votes against the signal at full strength of its own: a vacuum
        // turns an upward signal into a -0.35 vote.
        items.add(-0.35 * d, 0.5, "VACUUM");
        label.set_while_start("VACUUM");
    }
    if (tape.day_book && s.day_rvol_min > t.rvol) {
        items.add(0, 0.15, "THIN RVOL");
        label.set_while_start("QUIET");
    }
    if (tape.iv_rank >= 70 || tape.iv_rank <= 30) {
        const char* text = tape.iv_rank >= 70 ? "IV RICH" : "IV CHEAP";
        // Rich volatility votes down and cheap votes up: rank 70 gives -0.5 and rank 30 gives 0.5.
        // Ranks between them are left out.
        items.add(clamp_unit((50 - tape.iv_rank) / 40), 0.45, text);
        label.set_while_start(text);
    }
    const double option_volume = tape.iv_volume_ratio;
    if (option_volume > 1.4 || option_volume < 0.55) {
        // Heavy option volume backs the signal with 0.4, while thin volume leans against it with
        // 0.4 x -0.4 = -0.16.
        items.add(0.4 * d * (option_volume > 1 ? 1 : -0.4), 0.4, "OPT VOL");
    }
    if (tape.call_put_ratio > 1.4) {
        items.add(0.4, 0.45, "CALL HEAVY");
        label.set_while_start("CALL HEAVY");
    } else if (tape.call_put_ratio > 0 && tape.call_put_ratio < 0.7) {
        items.add(-0.4, 0.45, "PUT HEAVY");
        label.set_while_start("PUT HEAVY");
    }

    const double v = items.finish().value;
    CommitteeVerdict out;
    out.flow = vote_to_score(v);
    out.flow_label = label.value();
    out.signed_s = v;
    return out;
}

}  // namespace kestrune
