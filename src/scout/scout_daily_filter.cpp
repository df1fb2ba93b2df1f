/*
 * Scores one symbol for one book. The pick is first filled with the figures that both outcomes
 * show, then the rejections are tried in order, and only a symbol that clears them collects
 * points. The long or short terms and the shared ATR and volume terms add to one running total.
 * The helpers read relative strength and ATR percent from the pick, so those fields must be set
 * before they run.
 */
#include "scout/scout_daily_filter.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "scout/scout_excluded_symbols.h"

namespace kestrune {

namespace {

// The first rejection that holds, or an empty view when the symbol may be
// scored. Comparisons are plain: a test against a value that is not a number
// is false, so a missing SMA200 neither rejects nor scores.
std::string_view scout_rejection(const ScoutDailyMetrics& m, const ScoutPick& pick, const SettingsRecord& s,
                                 bool short_side) {
    // The order decides which text is shown when several tests hold: an excluded symbol outside
    // the price band reports the exclusion.
    if (m.excluded || is_scout_excluded(m.symbol)) {
        return "toxic / leveraged / crypto / bond";
    }
    if (m.price < s.scout_min_price || m.price > s.scout_max_price) {
        return "price outside swing band";
    }
    if (m.dollar_volume < s.scout_min_dollar_vol) {
        return "not enough dollar volume";
    }
    if (short_side) {
        if (m.sma200 > 0 && m.price > m.sma200) {
            return "above 200-day \u2014 no short permission";
        }
        if (m.daily_rsi <= 30) {
            return "daily RSI already washed out";
        }
    } else {
        if (m.sma200 > 0 && m.price < m.sma200) {
            return "below 200-day \u2014 no swing permission";
        }
        if (m.daily_rsi >= 80) {
            return "daily RSI blown off";
        }
    }
    // An ATR percent of 0 means a missing input, so it is not taken for a quiet symbol.
    if (pick.atr_pct > 0 && pick.atr_pct < s.scout_min_atr_pct) {
        return "too quiet to swing";
    }
    if (pick.atr_pct > s.scout_max_atr_pct) {
        return "too violent";
    }
    return {};
}

// Running total and reasons of one scoring; a term that is not a finite
// number adds nothing, so no input can make the score NaN or infinite.
struct ScoutScore {
    // Scoring starts at 40, so a long above both averages stands at 40 + 20 + 12 = 72 before the
    // other terms.
    double total = 40;
    std::string reasons;

    void add(double points, std::string_view reason = {}) {
        if (std::isfinite(points)) {
            total += points;
        }
        if (!reason.empty()) {
            if (!reasons.empty()) {
                reasons += ", ";
            }
            reasons += reason;
        }
    }
};

void score_long_terms(const ScoutDailyMetrics& m, const ScoutPick& pick, const SettingsRecord& s, ScoutScore& score) {
    if (m.sma200 > 0 && m.price > m.sma200) {
        score.add(20, "above 200DMA");
    }
    if (m.sma50 > 0 && m.price > m.sma50) {
        score.add(12, "above 50DMA");
    }
    if (m.adx >= s.SCORE_ADX_TREND && m.plus_di > m.minus_di) {
        score.add(15, "ADX uptrend");
    }
    if (pick.rs_vs_spy > 0) {
        score.add(12, "beating SPY");
    }
    // Stacks on the 12 above: a lead of 0.04 earns 17 points, one of 0.02 earns 12.
    if (pick.rs_vs_spy > 0.03) {
        score.add(5);
    }
    // An RSI below 40, or above 62 and up to 70, leaves the score alone; 80 and over was already
    // rejected.
    if (m.daily_rsi >= 40 && m.daily_rsi <= 62) {
        score.add(10, "RSI has room");
    } else if (m.daily_rsi > 70) {
        score.add(-12, "extended");
    }
}

void score_short_terms(const ScoutDailyMetrics& m, const ScoutPick& pick, const SettingsRecord& s,
                       ScoutScore& score) {
    if (m.sma200 > 0 && m.price < m.sma200) {
        score.add(20, "below 200DMA");
    }
    if (m.sma50 > 0 && m.sma50 > m.price) {
        score.add(12, "below 50DMA");
    }
    if (m.adx >= s.SCORE_ADX_TREND && m.minus_di > m.plus_di) {
        score.add(15, "ADX downtrend");
    }
    if (pick.rs_vs_spy < 0) {
        score.add(12, "lagging SPY");
    }
    if (pick.rs_vs_spy < -0.03) {
        score.add(5);
    }
    // An RSI from 40 to just under 50, or above 72, leaves the score alone; 30 and below was
    // already rejected.
    if (m.daily_rsi >= 50 && m.daily_rsi <= 72) {
        score.add(10, "RSI has room to fade");
    } else if (m.daily_rsi < 40) {
        score.add(-12, "already oversold");
    }
}

}  // namespace

ScoutPick daily_swing_filter(const ScoutDailyMetrics& metrics, const SettingsRecord& settings, bool short_side) {
    ScoutPick pick;
    pick.symbol = metrics.symbol;
    pick.price = metrics.price;
    pick.dollar_volume = metrics.dollar_volume;
    pick.rs_vs_spy = metrics.change_20 - metrics.spy_change_20;
    // Price 50 with an ATR of 1.5 gives 3 percent.
    pick.atr_pct = (metrics.price > 0 && metrics.atr > 0) ? metrics.atr / metrics.price * 100.0 : 0.0;
    pick.side = short_side ? "short" : "long";

    if (const std::string_view rejection = scout_rejection(metrics, pick, settings, short_side); !rejection.empty()) {
        pick.reason = rejection;
        return pick;
    }

    ScoutScore score;
    if (short_side) {
        score_short_terms(metrics, pick, settings, score);
    } else {
        score_long_terms(metrics, pick, settings, score);
    }
    if (pick.atr_pct >= 2 && pick.atr_pct <= 5) {
        score.add(8, "ATR in swing range");
    }
    if (metrics.dollar_volume > 0) {
        // Ten times the minimum earns 5 points, and a hundred times or more earns the cap of 10.
        // The floor of 1 keeps a minimum of 0 from dividing by zero.
        const double floor = std::max(settings.scout_min_dollar_vol, 1.0);
        score.add(std::min(5.0 * std::log10(metrics.dollar_volume / floor), 10.0));
    }

    // The long terms can reach 40 + 20 + 12 + 15 + 12 + 5 + 10 + 8 + 10 = 132, so strong symbols
    // can tie at 100.
    pick.score = std::clamp(score.total, 0.0, 100.0);
    pick.passed = pick.score >= settings.scout_min_score;
    if (!score.reasons.empty()) {
        pick.reason = std::move(score.reasons);
    } else {
        pick.reason = short_side ? "liquid downtrend candidate" : "liquid uptrend candidate";
    }
    return pick;
}

}  // namespace kestrune
