/*
 * Reduces a tape to the facts the panels share, keeping no state of its own. The snapshot
 * reference handed back points into the tape, so it lasts only as long as the tape does.
 */
#include "signals/committee/panel_support.h"

namespace kestrune::panel {

const IndicatorSnapshot& daily_or_trigger(const BookTape& tape) {
    return tape.daily.valid ? tape.daily : tape.trigger;
}

std::string regime_class(const BookTape& tape) { return regime_class_name(regime_class_weights(tape)); }

Structure structure_of(const BookTape& tape) {
    const IndicatorSnapshot& d = daily_or_trigger(tape);
    const double p = tape.price;
    const bool dmi = d.plus_di > 0 && d.minus_di > 0;
    Structure s;
    // One passing test is enough, so price above the 50-day average while -DI leads sets both
    // flags. An average at zero or below skips its test.
    s.bull = (dmi && d.plus_di > d.minus_di) || (d.sma50 > 0 && p > d.sma50) || (d.kalman > 0 && p > d.kalman);
    s.bear = (dmi && d.plus_di < d.minus_di) || (d.sma50 > 0 && p < d.sma50) || (d.kalman > 0 && p < d.kalman);
    return s;
}

bool sellers_lead_squeeze(const BookTape& tape) {
    const IndicatorSnapshot& q = tape.daily.sma50 > 0 ? tape.daily : tape.trigger;
    return q.minus_di > 1.15 * q.plus_di && (q.sma50 <= 0 || q.sma50 > tape.price);
}

}  // namespace kestrune::panel
