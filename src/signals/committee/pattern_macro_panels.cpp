/*
 * Scores two views of a tape: its price pattern, and the market around it. Each panel collects
 * weighted votes in an Items list while a RunningLabel tracks the headline word, then turns the
 * finished value into a score and keeps the raw value as signed_s. The label depends on the order
 * of the checks, because some set it outright and others only while it still holds its start. The
 * macro panel can return before it votes at all, when market stress is too high.
 */
#include <algorithm>
#include <cmath>

#include "signals/committee/cluster_panels.h"
#include "signals/committee/committee_adjustments.h"
#include "signals/committee/panel_support.h"

namespace kestrune {

using panel::Items;
using panel::RunningLabel;

CommitteeVerdict pattern_panel(const BookTape& tape, const SettingsRecord& s) {
    const IndicatorSnapshot& t = tape.trigger;
    const std::string regime = panel::regime_class(tape);
    const double p = tape.price;
    const bool range = regime == "RANGE";
    Items items;
    RunningLabel label("NONE");

    // Fades the position within the bands: a reading of 0.2 gives 2 x 0.3 = 0.6, an oversold vote,
    // and 0.5 gives nothing. The weight is highest in a range, where such fades count most.
    const double band_vote = clamp_unit(2 * (0.5 - t.bb_percent_b));
    const double band_weight = range ? 0.85 : regime == "VOL_EXPANSION" ? 0.05 : 0.4;
    const char* band_label = band_vote > 0.2 ? "OVERSOLD" : band_vote < -0.2 ? "OVERBOUGHT" : "NONE";
    items.add(band_vote, band_weight, band_label);
    // The z-score vote is filed under the band's label, even when its own sign differs.
    items.add(clamp_unit(-0.5 * t.close_z20), band_weight, band_label);
    items.add(clamp_unit((0.5 - t.close_location) / 0.4), range ? 0.7 : 0.35);

    if (s.enable_connors_rsi2 && !tape.short_side && t.rsi2 <= 5 &&
        (tape.daily.sma200 <= 0 || tape.daily.sma200 < p)) {
        // This sets the item and the headline; the later checks that use set_while_start then
        // leave the headline alone, while DRAGON still replaces it.
        items.add(0.7, regime == "STRONG_TREND" ? 0.75 : 0.55, "CONNORS");
        label.set("CONNORS");
    }
    // Without a channel of positive width the two tests below could both hold; with one, price is
    // outside on one side at most.
    if (t.keltner_upper > t.keltner_lower && p > 0) {
        // A range fades a close outside the channel; a trend follows it.
        if (t.keltner_upper < p) items.add(range ? -0.5 : 0.35, 0.5, "KELTNER");
        if (t.keltner_lower > p) items.add(range ? 0.5 : -0.35, 0.5, "KELTNER");
    }
    if (tape.short_side) {
        if (t.squeeze == "FIRED_SHORT" && panel::sellers_lead_squeeze(tape)) {
            items.add(-0.5, 0.5, "SQUEEZE SHORT");
            label.set("SQUEEZE SHORT");
        }
    } else {
        if (t.dragon == "DRAGON_BULL_CONFIRMED") {
            items.add(0.55, 0.5, "DRAGON");
            label.set("DRAGON");
        }
        if (t.three_bar_play == "3_BAR_PLAY_BULL") {
            items.add(0.45, 0.45, "3-BAR PLAY");
            label.set_while_start("3-BAR PLAY");
        }
        if (t.volume_thrust) {
            items.add(0.4, 0.45, "POCKET PIVOT");
            label.set_while_start("POCKET PIVOT");
        }
    }

    const double v = items.finish().value;
    // The band items never touch the running label, so the pattern is called oversold or
    // overbought only here, from the finished value and only if no named pattern came first.
    // rework_votes compares its pattern label with these two words, so a change of wording must be
    // made there too.
    if (v > 0.2) label.set_while_start("OVERSOLD");
    if (v < -0.2) label.set_while_start("OVERBOUGHT");
    CommitteeVerdict out;
    out.pattern = vote_to_score(v);
    out.pattern_label = label.value();
    out.signed_s = v;
    return out;
}

namespace {

bool listed(const std::vector<std::string>& symbols, const std::string& symbol) {
    return std::find(symbols.begin(), symbols.end(), symbol) != symbols.end();
}

}  // namespace

CommitteeVerdict macro_panel(const BookTape& tape, const SettingsRecord& s) {
    const MarketRegime& m = tape.regime;
    CommitteeVerdict out;
    // Stress is tested first and ends the panel with a fixed -0.8, so no breadth, sector or rate
    // vote can soften it.
    if (m.stress >= s.MACRO_SYSTEMIC_RISK) {
        out.macro = vote_to_score(-0.8);
        out.macro_label = "SYSTEMIC RISK";
        out.reasons = {"BLOCKED: market stress — downtrend with ATR at least 2.5% of price"};
        out.signed_s = -0.8;
        return out;
    }
    Items items;
    RunningLabel label("NEUTRAL");
    if (m.stress < s.MACRO_RISK_ON) {
        items.add(0.35, 0.6, "RISK ON");
        label.set("RISK ON");
    }
    if (m.breadth >= 0 && m.breadth <= 1) {
        // Breadth of 0.7 gives 0.2 / 0.35 = 0.57, enough for both the item text and the headline.
        // At 0.6 the vote is 0.29: the item reads BREADTH ON but the headline stays as it was.
        const double vote = clamp_unit((m.breadth - 0.5) / 0.35);
        const char* text = vote > 0.25 ? "BREADTH ON" : vote < -0.25 ? "BREADTH OFF" : "BREADTH MIXED";
        items.add(vote, 0.6, text);
        if (std::abs(vote) > 0.5) label.set_while_start(text);
    }
    // Leaders are looked up first, so a sector in both lists counts as a leader. Either result
    // replaces RISK ON or a breadth headline.
    if (!tape.sector.empty() && listed(m.sector_leaders, tape.sector)) {
        items.add(0.5, 0.7, "SECTOR LEAD");
        label.set("SECTOR LEAD");
    } else if (!tape.sector.empty() && listed(m.sector_laggards, tape.sector)) {
        items.add(-0.5, 0.7, "SECTOR LAG");
        label.set("SECTOR LAG");
    }
    if (tape.weekly.valid) items.add(clamp_unit((tape.weekly.rsi - 50) / 30), 0.45, "WEEKLY");
    // An inverted curve outranks the level of the index and overwrites even a sector headline.
    // Levels between 14 and 25, or at zero and below, cast no vote.
    if (m.vix_inverted) {
        items.add(-0.55, 0.8, "VIX INVERT");
        label.set("VIX INVERT");
    } else if (m.vix >= 25) {
        items.add(-0.35, 0.55, "VIX HIGH");
        label.set_while_start("VIX HIGH");
    } else if (m.vix > 0 && m.vix <= 14) {
        items.add(0.25, 0.45, "VIX LOW");
        label.set_while_start("VIX LOW");
    }
    // Brokers quote the ten-year yield either in percent or ten times it.
    const double yield = m.tnx >= 20 ? m.tnx / 10 : m.tnx;
    if (yield >= 4.5) {
        items.add(-0.3, 0.4, "RATES HIGH");
        label.set_while_start("RATES HIGH");
    } else if (yield > 0 && yield <= 3) {
        items.add(0.2, 0.35, "RATES LOW");
        label.set_while_start("RATES LOW");
    }
    // Gives finish one item that carries weight when no check above applied.
    if (items.list.empty()) items.add(0, 0.3, "NEUTRAL");

    const double v = items.finish().value;
    out.macro = vote_to_score(v);
    out.macro_label = label.value();
    out.signed_s = v;
    return out;
}

}  // namespace kestrune
