/*
 * Evaluates a set of entry rules on the bars and the tape and returns the strongest bid. Each rule
 * either builds a signal with strength, stop, target and exit kind, or returns an empty one, and
 * select_playbook decides which rules run and on which bars. The last bar is the decision bar:
 * ranges to be broken are measured on the bars before it. Conditions are mostly written as `!(a >
 * b)`, so a NaN reading rejects the setup instead of passing it. The rules keep no state between
 * calls.
 */
#include "signals/books/playbooks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/text/number_text.h"
#include "signals/indicators/eastern_session.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/opening_range.h"

namespace kestrune {
namespace {

// Shorter daily series are ignored in favour of the book's own bars; the Turtle rule asks for the
// same 60.
constexpr std::size_t kDailyBarsMin = 60;
// How many of the latest bars are searched for the volume peak that starts the anchored VWAP.
constexpr std::size_t kAnchorSearchBars = 120;

double close_of(const std::vector<Bar>& bars) { return bars.back().close; }
// Needs at least two bars; each caller checks its bar count first.
const Bar& previous_bar(const std::vector<Bar>& bars) { return bars[bars.size() - 2]; }

// Highest high and lowest low of bars[begin, end).
struct Channel {
    // Starting from the infinities, an empty range ends with high below low, which a `high > low`
    // test rejects.
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
};

// `end` is exclusive, so passing the last bar's index leaves that bar out.
Channel channel(const std::vector<Bar>& bars, std::size_t begin, std::size_t end) {
    Channel c;
    for (std::size_t i = begin; i < end; ++i) {
        c.high = std::max(c.high, bars[i].high);
        c.low = std::min(c.low, bars[i].low);
    }
    return c;
}

// A target of 0 means the trade has no price target and leaves by its exit kind or stop.
PlaybookSignal bid(const char* name, double strength, double stop, double target,
                   const char* exit_kind, const char* description) {
    PlaybookSignal s;
    s.name = name;
    s.strength = strength;
    s.stop = stop;
    s.target = target;
    s.exit_kind = exit_kind;
    s.description = description;
    return s;
}

// Anchored VWAP of the first `count` bars.
double anchored_vwap_of_first(const std::vector<Bar>& bars, std::size_t count) {
    // Also protects `count - 1` from wrapping; callers read 0 as no average.
    if (count < 5) return 0;
    const std::size_t last = count - 1;
    const std::size_t from = count > kAnchorSearchBars ? count - kAnchorSearchBars : 0;
    std::size_t anchor = from;
    // The last bar cannot be the anchor, and of equal volumes the earliest wins. With 200 bars the
    // search covers indexes 80 to 198, while the sum below runs through 199.
    for (std::size_t i = from + 1; i < last; ++i) {
        if (bars[i].volume > bars[anchor].volume) anchor = i;
    }
    double price_volume = 0;
    double volume = 0;
    for (std::size_t i = anchor; i <= last; ++i) {
        const Bar& b = bars[i];
        price_volume += (b.high + b.low + b.close) / 3 * b.volume;
        volume += b.volume;
    }
    if (!(volume > 0)) return 0;
    return price_volume / volume;
}

// Stop on the far side of the close by at least the ATR (0.01 minimum) when
// the level-based stop landed on the wrong side.
double stop_below_close(double stop, double close, double atr) {
    // With a close of 100 and an ATR of 2, a stop of 101 becomes 98, while 97 stays. A NaN stop
    // fails the comparison and is replaced too.
    return stop < close ? stop : close - std::max(atr, 0.01);
}
double stop_above_close(double stop, double close, double atr) {
    return stop > close ? stop : close + std::max(atr, 0.01);
}

bool allows(const std::string& playbook, std::initializer_list<const char*> names) {
    // An empty setting puts no restriction on the rules that ask here.
    if (playbook.empty()) return true;
    for (const char* name : names) {
        if (playbook == name) return true;
    }
    return false;
}

}  // namespace

// A field added to PlaybookSettings must be copied here as well, or the rules see its default.
PlaybookSettings playbook_settings(const SettingsRecord& book) {
    PlaybookSettings s;
    s.atr_profit_mult = book.atr_profit_mult;
    s.orb_last_entry_hh = book.orb_last_entry_hh;
    s.orb_last_entry_mm = book.orb_last_entry_mm;
    s.playbook = book.playbook;
    s.enable_anchored_vwap = book.enable_anchored_vwap;
    s.enable_squeeze = book.enable_squeeze;
    s.enable_holy_grail = book.enable_holy_grail;
    s.enable_turtle = book.enable_turtle;
    s.enable_turtle_soup = book.enable_turtle_soup;
    s.enable_connors_rsi2 = book.enable_connors_rsi2;
    s.enable_nr7 = book.enable_nr7;
    return s;
}

double atr14_or_fallback(const std::vector<Bar>& bars, const BookTape& tape) {
    // Fourteen true ranges that each have a previous close take 15 bars. With fewer, or an
    // unusable result, the tape's ATR serves, then a share of the price, so the stops built on it
    // keep some distance.
    if (bars.size() >= 15) {
        const std::vector<double> atr = wilder_rma(true_range(bars), 14);
        if (std::isfinite(atr.back()) && atr.back() > 0) return atr.back();
    }
    if (tape.trigger.atr > 0) return tape.trigger.atr;
    if (bars.empty()) return 0.02;
    const double two_percent = 0.02 * close_of(bars);
    // A close of 100 gives 2; a close of 0.30 gives 0.006 and is raised to 0.01. The comparison is
    // ordered so that a NaN close also ends at 0.01.
    return two_percent > 0.01 ? two_percent : 0.01;
}

double anchored_vwap(const std::vector<Bar>& bars) { return anchored_vwap_of_first(bars, bars.size()); }

PlaybookSignal playbook_ttm_squeeze(const std::vector<Bar>& bars, const BookTape& tape, bool short_side) {
    if (bars.size() < 25) return {};
    const double close = close_of(bars);
    if (!short_side) {
        if (tape.trigger.squeeze != "FIRED_LONG") return {};
    } else {
        if (tape.trigger.squeeze != "FIRED_SHORT") return {};
        // Shorts must also pass a trend test that longs do not. The daily snapshot is read whole
        // when its average is known, otherwise the trigger's, so DI and average come from the same
        // series.
        const IndicatorSnapshot& trend = tape.daily.sma50 > 0 ? tape.daily : tape.trigger;
        // With a plus DI of 20 the minus DI must exceed 23.
        if (!(trend.minus_di > 1.15 * trend.plus_di)) return {};
        if (trend.sma50 > 0 && !(close < trend.sma50)) return {};
    }
    const double atr = atr14_or_fallback(bars, tape);
    // The sign mirrors both distances: with a close of 100 and an ATR of 2 a long gets stop 97 and
    // target 108, a short 103 and 92.
    const double sign = short_side ? -1 : 1;
    return bid("TTM Squeeze", 0.75, close - sign * 1.5 * atr, close + sign * 4 * atr, "two_counter_bars",
               "Bollinger expanded back outside Keltner with momentum confirming");
}

PlaybookSignal playbook_anchored_vwap(const std::vector<Bar>& bars, const BookTape& tape, bool short_side) {
    if (bars.size() < 30) return {};
    // The previous close is judged against the average as it stood before the last bar, since the
    // last bar's volume moves the level and can also bring a new anchor into the search.
    const double before = anchored_vwap_of_first(bars, bars.size() - 1);
    const double anchor = anchored_vwap(bars);
    if (!(before > 0) || !(anchor > 0)) return {};
    const double close = close_of(bars);
    const double previous_close = previous_bar(bars).close;
    if (!short_side) {
        if (!(before > previous_close && close > anchor)) return {};
        const double atr = atr14_or_fallback(bars, tape);
        // The close is above the average here, so a stop one ATR under the average is already
        // below the close and needs no correction.
        return bid("Anchored VWAP", 0.6, anchor - atr, close + 3 * atr, "lose_anchor",
                   "Reclaimed the anchored VWAP from the highest-volume bar");
    }
    if (!(previous_close > before && anchor > close)) return {};
    const double atr = atr14_or_fallback(bars, tape);
    return bid("Anchored VWAP", 0.6, anchor + atr, close - 3 * atr, "lose_anchor",
               "Rejected at the anchored VWAP from the highest-volume bar");
}

PlaybookSignal playbook_opening_range(const std::vector<Bar>& bars, const BookTape& tape,
                                      const PlaybookSettings& settings, bool short_side) {
    if (!tape.day_book || bars.size() < 12) return {};
    const std::optional<OpeningRange> range = opening_range_of_last_day(bars);
    if (!range) return {};
    constexpr int kFirstEntryMinute = 10 * 60;
    // The first entry minute is 10:00, once the 09:30-09:59 range is complete. The cutoff is
    // exclusive: 11:00 admits bars stamped up to 10:59, and a setting of 10:00 or earlier leaves
    // no entry window.
    const int cutoff = std::max(kFirstEntryMinute, settings.orb_last_entry_hh * 60 + settings.orb_last_entry_mm);
    const int minute = session_stamp(bars.back().t_ms).minute_of_day;
    if (minute < kFirstEntryMinute || minute >= cutoff) return {};

    const double close = close_of(bars);
    if (!short_side) {
        if (!(close > range->high)) return {};
        const double atr = atr14_or_fallback(bars, tape);
        // Takes the farther of one ATR and the range low. With a close of 102, an ATR of 1 and a
        // low of 99 the stop is 99, and the target at twice the risk is 108.
        const double stop = stop_below_close(std::min(close - atr, range->low), close, atr);
        return bid("Opening Range", 0.66, stop, close + 2 * (close - stop), "lose_or_level",
                   "Close through the first 30 minutes' high");
    }
    if (!(close < range->low)) return {};
    const double atr = atr14_or_fallback(bars, tape);
    const double stop = stop_above_close(std::max(close + atr, range->high), close, atr);
    return bid("Opening Range", 0.66, stop, close - 2 * (stop - close), "lose_or_level",
               "Close through the first 30 minutes' low");
}

PlaybookSignal playbook_vwap_reclaim(const std::vector<Bar>& bars, const BookTape& tape, bool short_side) {
    const double vwap = tape.trigger.vwap;
    if (!tape.day_book || bars.size() < 20 || !(vwap > 0)) return {};
    const double close = close_of(bars);
    const Bar& previous = previous_bar(bars);
    if (!short_side) {
        // Both closes are compared with the current VWAP, unlike the anchored rule, which gives
        // the previous close its own earlier level.
        if (!(vwap > previous.close && close > vwap)) return {};
        const double atr = atr14_or_fallback(bars, tape);
        // With a VWAP of 100, a previous low of 99 and an ATR of 2 the stop is 98.7; a close of
        // 101 then risks 2.3 and aims for 105.6.
        const double stop = stop_below_close(std::min(vwap, previous.low) - 0.15 * atr, close, atr);
        return bid("VWAP Reclaim", 0.64, stop, close + 2 * (close - stop), "lose_session_vwap",
                   "Reclaimed the session VWAP after trading below it");
    }
    if (!(previous.close > vwap && vwap > close)) return {};
    const double atr = atr14_or_fallback(bars, tape);
    const double stop = stop_above_close(std::max(vwap, previous.high) + 0.15 * atr, close, atr);
    return bid("VWAP Reclaim", 0.64, stop, close - 2 * (stop - close), "lose_session_vwap",
               "Lost the session VWAP after trading above it");
}

PlaybookSignal playbook_holy_grail(const std::vector<Bar>& bars, const BookTape& tape,
                                   const PlaybookSettings& settings, bool short_side) {
    if (bars.size() < 30 || tape.regime_class != "STRONG_TREND") return {};
    // The daily ADX is preferred, with the trigger's as fallback; the EMA below is looked up the
    // other way round.
    const double adx = tape.daily.adx > 0 ? tape.daily.adx : tape.trigger.adx;
    if (!(adx >= 30)) return {};
    const double ema20 = tape.trigger.ema20 > 0 ? tape.trigger.ema20 : tape.daily.ema20;
    // The snapshot's EMA only has to exist; the touch test uses the average computed below.
    if (!(ema20 > 0)) return {};

    // The 20-period average seeded with the first close, as the pullback rule
    // reads it (not the bias-corrected kernel).
    const std::size_t n = bars.size();
    std::vector<double> average(n);
    average[0] = bars[0].close;
    for (std::size_t i = 1; i < n; ++i) average[i] = bars[i].close * 2.0 / 21 + average[i - 1] * 19.0 / 21;

    // Index 0 stands for no touch. That is unambiguous because at least 30 bars are present and
    // the search reaches back only to index n - 4.
    std::size_t touch = 0;
    for (std::size_t back = 2; back <= 4 && touch == 0; ++back) {
        const std::size_t i = n - back;
        // A touch allows half a percent: with the average at 100, a low of 100.5 counts for a long
        // and a high of 99.5 for a short.
        const bool touched = short_side ? bars[i].high >= 0.995 * average[i] : bars[i].low <= 1.005 * average[i];
        if (touched) touch = i;
    }
    if (touch == 0) return {};
    // Runs from the newest touch to the bar before the last, so the last close has to break the
    // whole pullback. A touch on the previous bar leaves a span of one bar.
    const Channel span = channel(bars, touch, n - 1);
    const std::size_t recent_from = n - 1 > 21 ? n - 1 - 21 : 0;
    const double close = close_of(bars);
    // ADX 30 gives 0.55, 40 gives 0.75, and from 52.5 upward the strength stays at 1.
    const double strength = std::min(1.0, (adx - 30) / 50 + 0.55);
    // Equal DI readings count as bulls not leading, which blocks the long and leaves the short
    // open.
    const bool bulls_lead = tape.daily.plus_di > tape.daily.minus_di;

    if (!short_side) {
        if (!bulls_lead || !(close > span.high)) return {};
        const double atr = atr14_or_fallback(bars, tape);
        const double stop = std::min(close - atr, span.low) - 0.1 * atr;
        // The high of the 21 bars before the last. The target is the farther of this and the ATR
        // multiple, so it does not sit below the recent swing.
        const double swing_high = std::max(close, channel(bars, recent_from, n - 1).high);
        return bid("Holy Grail", strength, stop, std::max(close + atr * settings.atr_profit_mult, swing_high),
                   "prior_swing", "ADX>30 pullback to the 20-EMA, entering on the break of the pullback bar");
    }
    if (bulls_lead || !(close < span.low)) return {};
    const double atr = atr14_or_fallback(bars, tape);
    const double stop = std::max(close + atr, span.high) + 0.1 * atr;
    const double swing_low = std::min(close, channel(bars, recent_from, n - 1).low);
    return bid("Holy Grail", strength, stop, std::min(close - atr * settings.atr_profit_mult, swing_low),
               "prior_swing", "ADX>30 rally to the 20-EMA, entering on the break of the rally bar");
}

PlaybookSignal playbook_turtle(const std::vector<Bar>& bars, const BookTape& tape, bool short_side) {
    if (bars.size() < 60) return {};
    if (tape.regime_class != "VOL_EXPANSION" && tape.regime_class != "VOL_CRUSH") return {};
    const std::size_t before = bars.size() - 1;
    const double close = close_of(bars);
    const auto breakout = [&](std::size_t n) {
        const Channel c = channel(bars, before - n, before);
        // A flat channel is no breakout, however far the close has moved from it.
        return c.high > c.low && (short_side ? close < c.low : close > c.high);
    };
    const auto turtle_bid = [&](const char* name, double strength, const char* exit_kind,
                                const char* long_text, const char* short_text) {
        const double atr = atr14_or_fallback(bars, tape);
        // No target is set: these trades run until the Donchian exit or the stop.
        return bid(name, strength, short_side ? close + 2 * atr : close - 2 * atr, 0, exit_kind,
                   short_side ? short_text : long_text);
    };
    // The longer channel goes first. A close beyond the 55-bar extreme is also beyond the 20-bar
    // one, so the reverse order would hide the stronger bid and its slower exit.
    if (before >= 55 && breakout(55)) {
        return turtle_bid("Turtle 55", 0.75, "donchian_20",
                          "Close above the 55-day Donchian high, 2N stop, exit on the 20-bar low",
                          "Close below the 55-day Donchian low, 2N stop, exit on the 20-bar high");
    }
    if (before >= 20 && breakout(20)) {
        return turtle_bid("Turtle 20", 0.7, "donchian_10",
                          "Close above the 20-day Donchian high, 2N stop, exit on the 10-bar low",
                          "Close below the 20-day Donchian low, 2N stop, exit on the 10-bar high");
    }
    return {};
}

PlaybookSignal playbook_turtle_soup(const std::vector<Bar>& bars, const BookTape& tape, bool short_side) {
    if (bars.size() < 30 || tape.regime_class != "RANGE") return {};
    const std::size_t before = bars.size() - 1;
    const Channel range = channel(bars, before - 20, before);
    if (!(range.high > range.low)) return {};
    const double mid = (range.high + range.low) / 2;
    const Bar& last = bars.back();
    const double close = last.close;
    if (!short_side) {
        // The last bar must trade through the old low and close back above it; a close exactly on
        // the low is not enough.
        if (!(last.low < range.low && close > range.low)) return {};
        const double stop = last.low - 0.25 * atr14_or_fallback(bars, tape);
        const double risk = std::max(close - stop, 0.01);
        // For a range of 90 to 100, a last low of 89 and an ATR of 2, the stop is 88.5. A close of
        // 92 aims for the middle at 95; a close of 96 is already past it and aims one risk higher,
        // at 103.5.
        const double target = mid > close ? mid : std::max(close + risk, mid);
        return bid("Turtle Soup", 0.68, stop, target, "range_mid",
                   "New 20-day low that failed and closed back inside the range");
    }
    if (!(last.high > range.high && close < range.high)) return {};
    const double stop = last.high + 0.25 * atr14_or_fallback(bars, tape);
    const double risk = std::max(stop - close, 0.01);
    const double target = close > mid ? mid : std::min(close - risk, mid);
    return bid("Turtle Soup", 0.68, stop, target, "range_mid",
               "New 20-day high that failed and closed back inside the range");
}

PlaybookSignal playbook_connors_rsi2(const std::vector<Bar>& bars, const BookTape& tape, bool short_side) {
    // Long only; a short book gets no bid from this rule.
    if (short_side || bars.size() < 210) return {};
    const double sma200 = tape.daily.sma200 > 0 ? tape.daily.sma200 : 0;
    const double close = close_of(bars);
    // An unknown 200-day average rejects the setup, since it is required here and not waived. An
    // RSI of exactly 5 still qualifies.
    if (!(sma200 > 0 && sma200 < close) || !(tape.trigger.rsi2 <= 5)) return {};
    return bid("Connors RSI2", 0.62, close - 2.5 * atr14_or_fallback(bars, tape), 0, "close_above_sma5",
               "RSI(2) below 5 while holding above the 200-SMA");
}

PlaybookSignal playbook_nr7(const std::vector<Bar>& bars, const BookTape& tape, bool short_side) {
    const std::size_t n = bars.size();
    if (n < 10) return {};
    const Bar& previous = previous_bar(bars);
    const double range = previous.high - previous.low;
    if (!(range > 0)) return {};
    // Six bars are compared with the previous one, making seven; with 10 bars these are indexes 2
    // to 7 against index 8, and index 9 is the breakout. An equal range rejects the setup.
    for (std::size_t i = n - 8; i < n - 2; ++i) {
        if (!(range < bars[i].high - bars[i].low)) return {};
    }
    const double close = close_of(bars);
    if (!short_side) {
        if (!(close > previous.high)) return {};
        // The target scales with the narrow bar and the stop buffer with the ATR. For a bar from
        // 100 to 101, a close of 101.2 and an ATR of 2, the stop is 99.8 and the target 104.2.
        return bid("NR7 expansion", 0.58, previous.low - 0.1 * atr14_or_fallback(bars, tape), close + 3 * range,
                   "atr_trail", "Narrowest range in 7 sessions resolved upward");
    }
    if (!(close < previous.low)) return {};
    return bid("NR7 expansion", 0.58, previous.high + 0.1 * atr14_or_fallback(bars, tape), close - 3 * range,
               "atr_trail", "Narrowest range in 7 sessions resolved downward");
}

PlaybookSignal select_playbook(const std::vector<Bar>& bars, const BookTape& tape,
                               const PlaybookSettings& settings, bool short_side,
                               std::vector<std::string>* also_bid,
                               const std::vector<Bar>* daily_bars) {
    const std::string& only = settings.playbook;
    const bool swing = !tape.day_book;
    // Binds a reference without copying. The Turtle, Turtle Soup, Connors and NR7 rules read these
    // bars; the others stay on the book's bars.
    const std::vector<Bar>& daily =
        daily_bars != nullptr && daily_bars->size() >= kDailyBarsMin ? *daily_bars : bars;

    const PlaybookSignal none;
    // A disabled rule is not run and leaves an empty entry. The order matters, because ties go to
    // the earlier entry. The `playbook` setting filters only the anchored VWAP, opening range and
    // VWAP reclaim rules; the swing-only ones have just their switches.
    const PlaybookSignal candidates[] = {
        swing && settings.enable_squeeze ? playbook_ttm_squeeze(bars, tape, short_side) : none,
        settings.enable_anchored_vwap && allows(only, {"anchored_vwap"})
            ? playbook_anchored_vwap(bars, tape, short_side) : none,
        !swing && allows(only, {"or_vwap", "opening_range"})
            ? playbook_opening_range(bars, tape, settings, short_side) : none,
        !swing && allows(only, {"or_vwap", "vwap"}) ? playbook_vwap_reclaim(bars, tape, short_side) : none,
        swing && settings.enable_holy_grail ? playbook_holy_grail(bars, tape, settings, short_side) : none,
        swing && settings.enable_turtle ? playbook_turtle(daily, tape, short_side) : none,
        swing && settings.enable_turtle_soup ? playbook_turtle_soup(daily, tape, short_side) : none,
        swing && settings.enable_connors_rsi2 ? playbook_connors_rsi2(daily, tape, short_side) : none,
        swing && settings.enable_nr7 ? playbook_nr7(daily, tape, short_side) : none,
    };

    // Starting from the empty signal means that with no bid at all the caller gets that signal
    // back.
    const PlaybookSignal* lead = &none;
    for (const PlaybookSignal& candidate : candidates) {
        // Strictly greater, so the squeeze at 0.75 keeps the lead over a Turtle 55 at the same
        // strength.
        if (is_bid(candidate) && candidate.strength > lead->strength) lead = &candidate;
    }
    if (also_bid != nullptr) {
        for (const PlaybookSignal& candidate : candidates) {
            // The lead is recognised by name, so the names of the candidate rules must stay
            // distinct or a rival bid would go unlisted.
            if (!is_bid(candidate) || candidate.name == lead->name) continue;
            also_bid->push_back("Also bid: " + candidate.name + " " + format_fixed(candidate.strength, 2));
        }
    }
    // Returned by value, since the lead points into arrays that end with this call.
    return *lead;
}

}  // namespace kestrune
