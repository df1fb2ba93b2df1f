/*
 * Builds the momentum and trend verdicts of the committee from a book's indicator snapshots. Each
 * indicator becomes an item with a signed vote, a weight and a label; finish() merges the items,
 * and the merged value becomes both the score and signed_s. Labels are then overridden by special
 * cases, so a label can differ from what the merged vote alone would give. Momentum reads mainly
 * the trigger snapshot, while trend prefers the daily one.
 */
#include <cmath>

#include "signals/committee/cluster_panels.h"
#include "signals/committee/committee_adjustments.h"
#include "signals/committee/panel_support.h"
#include "signals/committee/votes.h"

namespace kestrune {
namespace {

using panel::Items;

// A vote exactly on the threshold is flat, and so is NaN.
const char* direction_label(double vote, double threshold, const char* up, const char* down, const char* flat) {
    return vote > threshold ? up : vote < -threshold ? down : flat;
}

struct RsiItem {
    double vote = 0;
    double weight = 0;
    const char* label = "";
};

RsiItem rsi_item(const BookTape& tape, const SettingsRecord& s, const std::string& regime,
                 const panel::Structure& structure) {
    const double r = tape.trigger.rsi;
    RsiItem item;
    item.vote = oscillator_vote(r, regime, structure.bull, structure.bear, s.SCORE_RSI_BULL);
    if (std::isfinite(r)) {
        // A non-finite RSI keeps weight 0. TRANSITION is tested before ADX, so it gives 0.3 even
        // when ADX is under 15.
        item.weight = regime == "TRANSITION" ? 0.3 : panel::daily_or_trigger(tape).adx < 15 ? 0.35 : 0.85;
    }
    if (regime != "RANGE") {
        // An RSI between 40 and 50 in a bullish structure is named as a dip within the trend,
        // whatever the vote says; 50 itself falls through to the vote.
        if (structure.bull && r >= 40 && r < 50) {
            item.label = "PULLBACK";
        } else if (structure.bear && r > 50 && r <= 60) {
            item.label = "RALLY";
        } else {
            item.label = direction_label(item.vote, 0.2, "BULLISH", "BEARISH", "NEUTRAL");
        }
        return item;
    }
    item.label = direction_label(item.vote, 0.15, "OVERSOLD", "OVERBOUGHT", "NEUTRAL");
    // In a range the extremes replace the label taken from the vote, but the vote stays as it was.
    if (r < 20) item.label = "HYPER-OVERSOLD";
    if (r > 80) item.label = "HYPER-OVERBOUGHT";
    return item;
}

const char* macd_item(const BookTape& tape, Items& items) {
    const IndicatorSnapshot& t = tape.trigger;
    const double daily_atr = panel::daily_or_trigger(tape).atr;
    // The ATR scales the histogram, falling back from trigger to daily to 1, so the division has a
    // positive base.
    const double atr = t.atr > 0 ? t.atr : daily_atr > 0 ? daily_atr : 1;
    const double h = t.macd_hist;
    const double hp = t.macd_hist_prev;
    // A quarter of the ATR gives a full vote. With h = 0.2 and ATR 2 the vote is 0.2 / 0.5 = 0.4,
    // and a growing histogram lifts it to 0.55.
    double vote = clamp_unit(h / std::max(0.01, 0.25 * atr));
    const char* label = "";
    if (h > 0 && h > hp) {
        vote = clamp_unit(vote + 0.15);
        label = "MOMENTUM UP";
    } else if (h < 0 && h < hp) {
        vote = clamp_unit(vote - 0.15);
        label = "MOMENTUM DOWN";
    } else {
        label = direction_label(t.macd - t.macd_signal, 0, "MOMENTUM UP", "MOMENTUM DOWN", "NEUTRAL");
    }
    items.add(vote, 0.7, label);
    return label;
}

void fisher_item(const IndicatorSnapshot& t, Items& items) {
    const double f = t.fisher;
    const double g = t.fisher_prev;
    // Two zeros are taken as no reading, so no item is added.
    if (f == 0 && g == 0) return;
    double vote = clamp_unit(0.5 * f);
    const char* label = "";
    // A turn from at or below zero gets a fixed vote, since the level still points the old way:
    // going from -1.2 to -0.8 votes 0.55 rather than -0.4.
    if (f > g && g <= 0) {
        vote = 0.55;
        label = "TURN UP";
    } else if (f < g && g >= 0) {
        vote = -0.55;
        label = "TURN DOWN";
    } else {
        label = direction_label(vote, 0.15, "MOMENTUM UP", "MOMENTUM DOWN", "NEUTRAL");
    }
    items.add(vote, 0.65, label);
}

// A cycle RSI that agrees with the RSI item adds nothing.
void cycle_rsi_item(const BookTape& tape, const SettingsRecord& s, const std::string& regime,
                    const panel::Structure& structure, double rsi_vote, Items& items) {
    const double c = tape.trigger.cycle_rsi;
    if (!(c > 0) || c == 50) return;
    const double vote = oscillator_vote(c, regime, structure.bull, structure.bear, s.SCORE_RSI_BULL);
    // Agreement is measured by the product, so weak agreement still adds an item: 0.3 and 0.1 give
    // 0.03 and are skipped, 0.1 and 0.1 give 0.01 and are kept.
    if (vote * rsi_vote > 0.02) return;
    items.add(vote, 0.25, direction_label(vote, 0.2, "BULLISH", "BEARISH", "NEUTRAL"));
}

}  // namespace

CommitteeVerdict momentum_panel(const BookTape& tape, const SettingsRecord& s) {
    CommitteeVerdict out;
    const IndicatorSnapshot& t = tape.trigger;
    // Missing data scores 0 with a blocking reason, whereas low signal quality below scores a
    // neutral 50.
    if (!t.valid) {
        out.momentum = 0;
        out.momentum_label = "NO DATA";
        out.reasons.push_back("BLOCKED: No Data");
        return out;
    }
    if (s.min_coherence > t.signal_quality) {
        out.momentum = 50;
        out.momentum_label = "INCOHERENT";
        out.reasons = {"RSI extended without confirming volume — momentum abstains"};
        return out;
    }
    const std::string regime = panel::regime_class(tape);
    const panel::Structure structure = panel::structure_of(tape);
    Items items;
    const RsiItem rsi = rsi_item(tape, s, regime, structure);
    items.add(rsi.vote, rsi.weight, rsi.label);
    const char* macd_label = macd_item(tape, items);
    fisher_item(t, items);
    cycle_rsi_item(tape, s, regime, structure, rsi.vote, items);

    const Vote v = items.finish();
    out.momentum = vote_to_score(v.value);
    out.momentum_label = v.label.empty() ? rsi.label : v.label;
    // A Fisher turn takes over the label even when the other items outweigh its vote; the score is
    // unchanged.
    for (const Vote& item : items.list) {
        if (item.label == "TURN UP" || item.label == "TURN DOWN") {
            out.momentum_label = item.label;
            break;
        }
    }
    out.signed_s = v.value;
    out.reasons = {rsi.label, macd_label};
    return out;
}

namespace {

struct CloudRow {
    const char* cloud;
    double vote;
    const char* label;
    double weight;
};

// The cloud texts must match the snapshot's strings exactly, because an unmatched one adds no
// item.
constexpr CloudRow kCloudRows[] = {
    {"ABOVE_CLOUD", 0.62, "UPTREND", 0.75},  {"BELOW_CLOUD", -0.62, "DOWNTREND", 0.75},
    {"IN_CLOUD", 0, "WEAK/CHOP", 0.35},      {"TK_BULL", 0.4, "UPTREND", 0.75},
    {"TK_BEAR", -0.4, "DOWNTREND", 0.75},
};

void ichimoku_item(const BookTape& tape, Items& items) {
    const IndicatorSnapshot& d = panel::daily_or_trigger(tape);
    const IndicatorSnapshot& t = tape.trigger;
    const std::string& cloud = d.ichimoku.empty() ? t.ichimoku : d.ichimoku;
    const CloudRow* row = nullptr;
    for (const CloudRow& r : kCloudRows) {
        if (cloud == r.cloud) row = &r;
    }
    if (row == nullptr) return;  // "NONE", empty or unknown
    double vote = row->vote;
    // Each line falls back to the trigger snapshot on its own when its daily value is not
    // positive.
    const double tenkan = d.ichimoku_tenkan > 0 ? d.ichimoku_tenkan : t.ichimoku_tenkan;
    const double kijun = d.ichimoku_kijun > 0 ? d.ichimoku_kijun : t.ichimoku_kijun;
    if (tenkan > 0 && kijun > 0) {
        // The line order shifts the vote but not the label: ABOVE_CLOUD with tenkan on top goes
        // from 0.62 to 0.74, while IN_CLOUD goes to 0.12 and stays WEAK/CHOP.
        if (tenkan > kijun) vote = clamp_unit(vote + 0.12);
        if (tenkan < kijun) vote = clamp_unit(vote - 0.12);
    }
    items.add(vote, row->weight, row->label);
}

}  // namespace

CommitteeVerdict trend_panel(const BookTape& tape, const SettingsRecord& s) {
    const IndicatorSnapshot& d = panel::daily_or_trigger(tape);
    const IndicatorSnapshot& t = tape.trigger;
    const double p = tape.price;
    // A zero filter value is replaced by the price, which yields a neutral vote instead of a false
    // distance.
    const double kalman = d.kalman == 0 ? p : d.kalman;
    const double hurst = d.hurst != 0 ? d.hurst : t.hurst;
    const double adx = tape.daily.adx != 0 ? tape.daily.adx : d.adx;
    Items items;

    if (p > 0 && kalman > 0) {
        // A distance of 1% of price is a full vote. At price 200 and kalman 199 it is 1 / 2 = 0.5.
        const double vote = clamp_unit((p - kalman) / std::max(1e-6, 0.01 * p));
        items.add(vote, 0.8, direction_label(vote, 0.05, "UPTREND", "DOWNTREND", "WEAK/CHOP"));
    } else {
        items.add(0, 0.8, "WEAK/CHOP");
    }
    if (d.plus_di > 0 && d.minus_di > 0) {
        const double vote = clamp_unit((d.plus_di - d.minus_di) / 40);
        // ADX above the setting raises the weight, not the vote. DI values of 30 and 10 vote 0.5
        // either way.
        items.add(vote, adx > s.SCORE_ADX_TREND ? 0.9 : 0.5, vote > 0 ? "UPTREND" : "DOWNTREND");
    }
    if (d.sma50 > 0 && p > 0) {
        if (d.sma50 < p) {
            items.add(0.45, 0.7, "UPTREND");
        } else {
            items.add(-0.45, 0.7, "DOWNTREND");
        }
    }
    if (d.sma200 > 0 && p > 0) {
        if (d.sma200 < p) {
            items.add(0.35, 0.85, "ABOVE 200");
        } else {
            // Being under the 200 average costs more than being over it earns, and a price equal
            // to the average counts as under.
            items.add(-0.55, 0.85, "BELOW 200");
        }
    }
    double position = t.range_position20;
    // A position of 0 is a real reading at the range low if the range high is known, so the
    // fallback applies only when both are absent.
    if (!(position > 0) && !(t.range_high20 > 0)) position = d.range_position20;
    if (position > 0 || d.range_high20 > 0) {
        // The middle of the range votes 0; a position of 0.75 votes 0.5, and the very low votes
        // -1.
        const double vote = clamp_unit((position - 0.5) * 2);
        items.add(vote, 0.55, vote > 0 ? "UPTREND" : "DOWNTREND");
    }
    ichimoku_item(tape, items);

    const Vote v = items.finish();
    CommitteeVerdict out;
    out.trend = vote_to_score(v.value);
    out.trend_label = v.label;
    // The label overrides run in rising priority: strong trend, then CHAOS, then the 200-average
    // conflict for the two named strategies. They leave the score and signed_s alone, so a reader
    // of the number does not see them.
    if (adx > s.SCORE_ADX_TREND) {
        if (v.value > 0.2) out.trend_label = "STRONG UP";
        if (v.value < -0.2) out.trend_label = "STRONG DOWN";
    }
    if (hurst < s.SCORE_HURST_FILTER && s.enable_hurst_filter) out.trend_label = "CHAOS";
    if (d.sma200 > 0 && d.sma200 > p && tape.strategy == "Buy The Dip Uptrend") out.trend_label = "BELOW 200";
    if (d.sma200 > 0 && d.sma200 < p && tape.strategy == "Sell The Rip Downtrend") out.trend_label = "ABOVE 200";
    out.signed_s = v.value;
    return out;
}

}  // namespace kestrune
