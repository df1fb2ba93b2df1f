/*
 * Builds the display text of a verdict that has already been decided. committee_status_text is the
 * way in: it hands the verdict, tape and settings to one helper per line and stores what comes
 * back, so action, window, S and the labels must be final before it runs. The price plan behind
 * the entry line is worked out here from price, ATR and the configured multiples. Nothing here
 * changes the action or the size.
 */
#include "signals/committee/committee_status.h"

#include <string>

#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

// Each line is built in one string reserved up front, with the numbers
// written straight into it: the committee writes these lines on every
// evaluation.
void add_fixed2(std::string& line, double x) { append_fixed(line, x, 2); }

// An action outside the four tested ones gets an empty note, so the rest of the status line still
// reads on.
const char* action_note(const CommitteeVerdict& v, bool short_side) {
    if (v.action == EntryAction::wait) return "  (daily permission, waiting for trigger)";
    if (v.action == EntryAction::safe) return "  (split committee, reduced size)";
    if (v.action == EntryAction::buy) return short_side ? "  (committee short)" : "  (committee long)";
    if (v.action == EntryAction::pass) return "  (no permission)";
    return "";
}

std::string status_line(const CommitteeVerdict& v, bool short_side) {
    std::string line;
    line.reserve(96);
    line += entry_action_text(v.action);
    line += "  ";
    line += v.window;
    line += action_note(v, short_side);
    line += "  S=";
    add_fixed2(line, v.signed_s);
    // The momentum label joins the line only once the trigger has fired, so its absence tells a
    // reader that nothing has triggered.
    if (v.trigger) {
        line += "  · ";
        line += v.momentum_label;
    }
    return line;
}

struct Plan {
    double stop_mult = 0;
    double profit_mult = 0;
    double stop = 0;
    double tp1 = 0;
};

// Stop and target lie on opposite sides of the price, each a multiple of ATR away. The trigger ATR
// is preferred, and the daily one steps in when it is not positive. With price 100, ATR 2 and
// multiples 1.5 and 3, a long gets stop 97 and target 106, a short 103 and 94. Without a positive
// price or ATR both levels stay 0, which entry_line takes as "leave it out".
Plan plan_of(const BookTape& tape, const SettingsRecord& s) {
    Plan p;
    p.stop_mult = tape.day_book ? s.day_atr_stop_mult : s.atr_stop_mult;
    p.profit_mult = tape.day_book ? s.day_atr_profit_mult : s.atr_profit_mult;
    const double atr = tape.trigger.atr > 0 ? tape.trigger.atr : tape.daily.atr;
    const double price = tape.price;
    if (price > 0 && atr > 0) {
        const double side = tape.short_side ? -1 : 1;
        p.stop = price - side * atr * p.stop_mult;
        p.tp1 = price + side * atr * p.profit_mult;
    }
    return p;
}

std::string entry_line(const BookTape& tape, const SettingsRecord& s) {
    const Plan p = plan_of(tape, s);
    std::string line;
    line.reserve(192);
    line += tape.short_side ? "SHORT  entry ~" : "LONG  entry ~";
    add_fixed2(line, tape.price);
    // This also drops a long stop that falls to zero or below because the ATR distance exceeds the
    // price.
    if (p.stop > 0) {
        line += "  |  SL ";
        add_fixed2(line, p.stop);
        line += " (";
        add_fixed2(line, p.stop_mult);
        line += " ATR)";
    }
    if (p.tp1 > 0) {
        // ATR cancels out of reward over risk, so the two multiples are enough: 3 over 1.5 prints
        // 2.00R. The test avoids dividing by a zero stop multiple.
        const double r = p.stop_mult != 0 ? p.profit_mult / p.stop_mult : 0;
        line += "  |  TP1 ";
        add_fixed2(line, p.tp1);
        line += " (";
        add_fixed2(line, r);
        line += "R scale 1/3)";
    }
    line += tape.short_side ? "  |  TP2 trail trough+" : "  |  TP2 trail peak-";
    add_fixed2(line, s.trail_atr_mult);
    line += '/';
    add_fixed2(line, s.scaled_trail_atr_mult);
    line += " ATR  |  risk ";
    add_fixed2(line, s.max_dollar_risk_pct);
    line += "%–";
    add_fixed2(line, s.max_trade_risk_pct);
    line += "% equity";
    return line;
}

std::string context_line(const CommitteeVerdict& v, const BookTape& tape) {
    std::string line;
    line.reserve(224);
    line += "Daily ";
    line += v.trend_label;
    line += " / ";
    line += tape.strategy;
    line += ". Trigger ";
    line += v.momentum_label;
    line += " on RSI/MACD. Location ";
    line += v.structure_label;
    line += '/';
    line += v.volatility_label;
    line += ", flow ";
    line += v.flow_label;
    line += ", MR ";
    line += v.pattern_label;
    line += ". S ";
    add_fixed2(line, v.signed_s);
    line += '.';
    return line;
}

std::string invalidation_line(const BookTape& tape, const SettingsRecord& s, const StatusFlags& flags) {
    std::string line;
    line.reserve(288);
    line += tape.short_side
                ? "Invalidation: trail/ATR cover, reclaim of 200-DMA, chaos/entropy, or BULL_QUIET. Fade Rally "
                  "flattens into the close. "
                : "Invalidation: trail/ATR stop, death cross vs 200-DMA, chaos/entropy, or BEAR_VOLATILE. Day tape "
                  "flattens ~15:50 ET unless daily permission is still armed. ";
    if (flags.volume_imbalance) line += "Candle volume imbalance elevated. ";
    if (flags.market_stress) line += "Market stress. ";
    if (flags.rsi_without_volume) line += "RSI extended without volume. ";
    line += "Do not scale before ";
    // A min_rr of zero or less is shown as 2R.
    line += format_general(s.min_rr > 0 ? s.min_rr : 2, 6);
    line += "R.";
    return line;
}

}  // namespace

void committee_status_text(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings,
                           const StatusFlags& flags) {
    verdict.status_line = status_line(verdict, tape.short_side);
    verdict.entry_line = entry_line(tape, settings);
    verdict.context_line = context_line(verdict, tape);
    verdict.invalidation_line = invalidation_line(tape, settings, flags);
    // The status line is copied ahead of the reasons gathered so far. Call this once per verdict,
    // because a second call would put another copy in front.
    verdict.reasons.insert(verdict.reasons.begin(), verdict.status_line);
}

}  // namespace kestrune
