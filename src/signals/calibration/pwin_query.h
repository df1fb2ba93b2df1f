#pragma once

#include <string>
#include <string_view>

#include "signals/signal_records.h"

namespace kestrune {

// The trading context of one win-probability lookup. The bucket keys use
// book, strategy, market regime, score bucket, regime class, flow and time
// bucket; the regime prior uses the side, market regime, breadth and the
// spread, relative-volume, VWAP-side and score buckets.
struct PwinQuery {
    std::string book = "book";
    std::string strategy;
    std::string market_regime = "UNKNOWN";
    std::string regime_class = "TRANSITION";
    std::string flow = "NORMAL";
    bool is_short = false;
    int score_bucket = 5;   // 0..9, tenths of the pre-probability score
    int time_bucket = 1;    // 0 first hour, 1 midday or unknown, 2 last hour
    int spread_bucket = 1;  // 0 tight, 1 normal, 2 wide
    int rvol_bucket = 1;    // 0 thin, 1 normal, 2 heavy
    int vwap_side = 1;      // 0 below, 1 at, 2 above the session VWAP
    double breadth = -1;    // -1 when not computed
};

// The answer of a lookup: a calibrated bucket shrunk toward its broader
// context, or the regime prior when no bucket has enough samples.
struct PwinResult {
    double p_win = 0.5;
    int samples = 0;  // 0 for the prior
    double avg_r = 0;
    bool has_avg_r = false;
    double avg_win_r = 0;
    double avg_loss_r = 0;  // positive magnitude
    bool has_win_loss = false;
    std::string key;  // the answering bucket, or the level-2 key for the prior
    std::string source = "prior";  // "calibrated" or "prior"
};

inline constexpr int kPwinBroadestLevel = 0;
inline constexpr int kPwinMostSpecificLevel = 4;

// The query for a tape, the committee's score before the probability bloc
// (0..100) and its order-flow label. A score that is not a number reads as
// the middle bucket.
PwinQuery pwin_make_query(const BookTape& tape, double pre_probability_score, std::string_view flow_label);

// The bucket key of a level, 0 (book and market regime) to 4 (every part of
// the context), with trailing '|' and ' ' removed.
std::string pwin_bucket_key(const PwinQuery& query, int level);

// The win probability the market regime and the entry's conditions suggest
// when the calibration has nothing to say, 0.12..0.88.
double pwin_regime_prior(const PwinQuery& query);

}  // namespace kestrune
