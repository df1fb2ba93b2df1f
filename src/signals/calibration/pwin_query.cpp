/*
 * Reduces a tape to a small set of buckets, builds from them the text keys that name calibration
 * buckets, and computes a fallback probability from the same query. `pwin_make_query` fills the
 * query; the key and the prior only read it and keep no state.
 */
#include "signals/calibration/pwin_query.h"
#include "foundation/text/text_format.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

int score_bucket_of(double score) {
    // Clamping leaves NaN as NaN, and converting that to an int is undefined, so it is caught
    // first. Otherwise 73 gives 7, and 100 gives 9 rather than 10.
    if (std::isnan(score)) return PwinQuery{}.score_bucket;
    return static_cast<int>(std::clamp(std::floor(score / 10), 0.0, 9.0));
}

int time_bucket_of(int minutes_from_open) {
    if (minutes_from_open < 0) return 1;
    if (minutes_from_open < 60) return 0;
    return minutes_from_open <= 330 ? 1 : 2;
}

int spread_bucket_of(double spread_pct) {
    if (std::isnan(spread_pct)) return PwinQuery{}.spread_bucket;
    if (spread_pct <= 0.05) return 0;
    return spread_pct <= 0.12 ? 1 : 2;
}

int rvol_bucket_of(double rvol) {
    // NaN fails both comparisons and so lands in the middle bucket, 1.
    if (rvol < 0.9) return 0;
    return rvol > 1.8 ? 2 : 1;
}

int vwap_side_of(double price, double vwap) {
    // Written so that NaN, zero and negative values give the middle side before the division. With
    // a VWAP of 100, prices from about 99.85 to 100.15 count as at it.
    if (!(vwap > 0 && price > 0)) return 1;
    const double d = (price - vwap) / vwap;
    if (d < -0.0015) return 0;
    return d > 0.0015 ? 2 : 1;
}

std::string or_default(const std::string& text, std::string_view fallback) {
    return text.empty() ? std::string(fallback) : text;
}

}  // namespace

PwinQuery pwin_make_query(const BookTape& tape, double pre_probability_score, std::string_view flow_label) {
    PwinQuery query;
    if (tape.book) query.book = book_kind_name(*tape.book);
    query.strategy = tape.strategy;
    query.market_regime = or_default(tape.regime.regime_name, query.market_regime);
    query.regime_class = or_default(tape.regime_class, query.regime_class);
    query.flow = flow_label.empty() ? query.flow : std::string(flow_label);
    query.is_short = tape.short_side;
    query.score_bucket = score_bucket_of(pre_probability_score);
    query.time_bucket = time_bucket_of(tape.minutes_from_open);
    query.spread_bucket = spread_bucket_of(tape.spread_pct);
    query.rvol_bucket = rvol_bucket_of(tape.trigger.rvol);
    query.vwap_side = vwap_side_of(tape.price, tape.trigger.vwap);
    query.breadth = tape.regime.breadth;
    return query;
}

// Level 2 reads book|strategy|regime|score. Level 1 puts the strategy before the regime, so the
// level-0 key, book|regime, is not simply a prefix of the others. An empty part in the middle
// keeps its separator.
std::string pwin_bucket_key(const PwinQuery& query, int level) {
    std::string key = query.book;
    // Appended piece by piece: GCC 12 at -O2 warns falsely (-Wrestrict) about
    // "|" + std::to_string(...).
    const auto add = [&key](const std::string& part) {
        key += '|';
        key += part;
    };
    if (level >= 1) add(query.strategy);
    add(query.market_regime);
    if (level >= 2) add(std::to_string(query.score_bucket));
    if (level >= 3) {
        add(query.regime_class);
        add(query.flow);
    }
    if (level >= 4) add(std::to_string(query.time_bucket));
    const auto last_kept = key.find_last_not_of("| ");
    key.erase(last_kept == std::string::npos ? 0 : last_kept + 1);
    return key;
}

// The order of the tests matters: a regime naming both BEAR and BULL takes the lower start for
// either side, 0.40 long and 0.42 short. A long in a BULL regime with breadth 0.70 and buckets
// spread 2, volume 2, VWAP side 2 and score 8 gets 0.54 + 0.03 - 0.06 + 0.02 + 0.02 + 0.05 = 0.60.
double pwin_regime_prior(const PwinQuery& query) {
    const std::string& regime = query.market_regime;
    double prior = 0.50;
    if (!query.is_short) {
        if (contains_text(regime, "BEAR")) {
            prior = 0.40;
        } else if (contains_text(regime, "BULL")) {
            prior = 0.54;
        }
    } else if (contains_text(regime, "BULL")) {
        prior = 0.42;
    } else if (contains_text(regime, "BEAR")) {
        prior = 0.56;
    }
    // The lower bound keeps a breadth of -1, not computed, from counting as a weak market.
    if (query.breadth >= 0 && query.breadth < 0.38) prior -= 0.05;
    if (query.breadth > 0.62) prior += 0.03;
    if (query.spread_bucket == 2) prior -= 0.06;
    if (query.rvol_bucket == 2) prior += 0.02;
    if (!query.is_short) {
        if (query.vwap_side == 2) prior += 0.02;
        if (query.vwap_side == 0) prior -= 0.02;
    }
    if (query.score_bucket >= 8) prior += 0.05;
    if (query.score_bucket <= 2) prior -= 0.05;
    return std::clamp(prior, 0.12, 0.88);
}

}  // namespace kestrune
