/*
 * Pure functions that turn a daily trend, the clock and the live range-bar bands into a strategy
 * name, a yes or no, or a size factor. The name chosen by daily_trend_strategy is what
 * trend_book_strategy_ok and is_fade_strategy later compare, so both ends must keep to the shared
 * kStrategy constants. The one function that writes anything copies a higher-level context into
 * the tape.
 */
#include "signals/books/book_strategy.h"

namespace kestrune {

std::string daily_trend_strategy(const IndicatorSnapshot& daily, double price, double adx_trend, bool short_side) {
    // An ADX equal to the threshold counts as trending; a NaN ADX does not.
    const bool trending = daily.adx >= adx_trend;
    // A NaN average fails both `<= 0` and the price comparison, so a short
    // daily history always falls to the counter-trend strategy.
    if (short_side) {
        // Equal DI lines show no leader and fall to the fade.
        const bool down = trending && daily.minus_di > daily.plus_di && (daily.sma50 <= 0 || price < daily.sma50);
        return std::string(down ? kStrategySellTheRip : kStrategyFadeRally);
    }
    const bool up = trending && daily.plus_di > daily.minus_di && (daily.sma50 <= 0 || price > daily.sma50);
    return std::string(up ? kStrategyBuyTheDip : kStrategyMeanReversion);
}

double day_size_by_time(int hour, int minute, bool day_book) {
    if (!day_book) return 1.0;
    // Packs the time as digits, so 11:29 is 1129 and 11:30 is 1130; the ranges below meet without
    // a gap.
    const int hhmm = hour * 100 + minute;
    if (hhmm >= 930 && hhmm <= 1129) return 1.0;
    if (hhmm >= 1130 && hhmm <= 1329) return 0.3;
    if (hhmm >= 1330 && hhmm <= 1459) return 0.8;
    if (hhmm >= 1500 && hhmm <= 1539) return 0.6;
    return 0;
}

bool trend_book_strategy_ok(const SettingsRecord& settings, bool short_side, std::string_view strategy) {
    if (!settings.regime_book_gate) return true;
    if (short_side) return strategy == kStrategySellTheRip || strategy == kStrategyFadeRally;
    return strategy == kStrategyBuyTheDip;
}

bool plan_has_strategy(const PlaybookSignal& signal) {
    return signal.strength > 0 && !signal.name.empty() && signal.name != "None";
}

bool is_fade_strategy(const MicroBandState& bands, std::string_view strategy) {
    return bands.valid && bands.squeezed && (strategy == kStrategyMeanReversion || strategy == kStrategyFadeRally);
}

bool is_breakout_strategy(std::string_view lead_name) {
    return lead_name == "Turtle 20" || lead_name == "TTM Squeeze";
}

double strategy_size_factor(const MicroBandState& bands, std::string_view strategy, std::string_view lead_name,
                            bool short_side) {
    if (!bands.valid) return 1;
    // The reductions do not multiply: bands opening against a squeezed fade still give 0.5, not
    // 0.25.
    const bool against = short_side ? bands.opening_above : bands.opening_below;
    if (against || is_fade_strategy(bands, strategy)) return 0.5;
    if (is_breakout_strategy(lead_name) && bands.width_change <= 0) return 0.5;
    return 1;
}

void copy_htf_context_into_tape(BookTape& tape, const HtfContext& context) {
    tape.htf_boost = context.boost;
    tape.htf_reduce = context.reduce;
    tape.htf_opening_with = context.opening_with;
    tape.htf_extended = context.extended;
    tape.htf_value = context.value;
    tape.htf_width_change = context.width_change;
    tape.htf_note = context.note;
    tape.band_ctx_valid = context.valid;
    tape.band_ctx_coiled = context.coiled;
    // The same width change fills two tape fields, which must stay in step.
    tape.band_ctx_width_change = context.width_change;
    tape.band_ctx_opening_above = context.opening_up;
}

}  // namespace kestrune
