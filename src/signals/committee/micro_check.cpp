/*
 * Checks a day entry against the live order flow. micro_veto takes one snapshot of the tape,
 * rejects on spread or cancels, and otherwise lets score_entry add up the evidence and summary
 * describe it. The pull strengths from the input reach only the text, not the returned score.
 */
#include "signals/committee/micro_check.h"

#include <algorithm>
#include <cmath>

#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

constexpr double kMaxSpreadPct = 0.03;
constexpr double kMaxCancelRatio = 0.7;

struct Score {
    double points = 0;
    bool obi_opposing = false;
    bool cvd_inside_channel = false;
};

Score score_entry(const MicroSnapshot& snap, const MicroVetoInput& in) {
    // Multiplying by side lets one test serve both directions: an obi of -0.4 on a short becomes
    // 0.4 and earns the 0.15.
    const double side = in.short_side ? -1 : 1;
    Score score;
    if (snap.live) {
        if (snap.obi * side >= 0.35) score.points += 0.15;
        if (snap.obi * side <= -0.35) score.obi_opposing = true;
    }
    if (snap.cvd * side > 0) {
        // With usable channel lines, favourable CVD earns points only once price is at or beyond
        // the edge on the trade's side; inside, it is just flagged. Without them it counts alone.
        const bool channel = in.band_upper > in.band_lower && in.band_lower > 0 && in.price > 0;
        if (!channel) {
            score.points += 0.2;
        } else if (in.short_side ? in.price <= in.band_lower : in.price >= in.band_upper) {
            score.points += 0.2;
        } else {
            score.cvd_inside_channel = true;
        }
    }
    if ((snap.micro_price - snap.mid) * side > 0) score.points += 0.1;
    if (in.vwap > 0 && in.price > 0) {
        // Price must be on the trade's side of VWAP or within 0.3% of the band it would turn from.
        // For a short with bb_upper at 100 that is 99.7 to 100.3.
        const bool located = in.short_side
                                 ? in.price <= in.vwap || std::abs(in.price - in.bb_upper) <= 0.003 * in.bb_upper
                                 : in.price >= in.vwap || std::abs(in.price - in.bb_lower) <= 0.003 * in.bb_lower;
        if (located) score.points += 0.2;
    }
    if (snap.speed > 0 && snap.recent_rate >= 2.5 * snap.speed) score.points += 0.1;
    return score;
}

double capped_pull(double strength, bool opposing) {
    if (opposing || !(strength > 0)) return 0;
    return std::min(strength, 0.25);
}

std::string summary(const MicroSnapshot& snap, const MicroVetoInput& in, const Score& score) {
    // Each pull is capped at 0.25 and dropped when the book opposes. Points of 0.45 with pulls of
    // 0.4 and 0.1 show as 80/100.
    const double shown = score.points + capped_pull(in.fib_pull_strength, score.obi_opposing) +
                         capped_pull(in.band_pull_strength, score.obi_opposing);
    std::string text = "Micro " + format_fixed(shown * 100, 0) + "/100";
    text += "  OBI " + format_fixed(snap.obi, 2);
    text += "  CVD " + format_fixed(snap.cvd, 0);
    if (snap.mid > 0) {
        if (snap.micro_price > snap.mid) text += "  micro>mid";
        if (snap.micro_price < snap.mid) text += "  micro<mid";
    }
    if (snap.speed > 0) text += "  speed " + format_fixed(snap.recent_rate / snap.speed, 1) + "x";
    if (snap.live) text += "  cancel " + format_fixed(snap.cancel_ratio * 100, 0) + "%";
    if (score.obi_opposing) text += "  OBI opposing";
    if (score.cvd_inside_channel) text += "  CVD inside channel";
    return text;
}

}  // namespace

MicroCheck micro_veto(const OrderFlowTape& tape, const MicroVetoInput& input) {
    const MicroSnapshot snap = tape.snapshot(input.now_ms);
    MicroCheck check;
    // Without a mid price, or with neither a live book nor a spread, the result stays empty: no
    // veto, score 0 and no text.
    if (!(snap.mid > 0) || (!snap.live && !(snap.spread_pct > 0))) return check;
    if (snap.spread_pct > kMaxSpreadPct) {
        check.veto = true;
        check.text = "Micro veto: spread " + format_fixed(snap.spread_pct, 3) + "%";
        return check;
    }
    // The cancel ratio is trusted only from a live book, while the spread limit above applies
    // either way.
    if (snap.live && snap.cancel_ratio >= kMaxCancelRatio) {
        check.veto = true;
        check.text = "Micro veto: queue cancel " + format_fixed(snap.cancel_ratio * 100, 0) + "%";
        return check;
    }
    const Score score = score_entry(snap, input);
    check.score = score.points;
    check.obi_opposing = score.obi_opposing;
    check.text = summary(snap, input, score);
    return check;
}

}  // namespace kestrune
