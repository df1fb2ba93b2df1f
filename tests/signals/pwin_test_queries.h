#pragma once

#include "signals/calibration/pwin_query.h"

namespace kestrune::testing {

// A long swing book buying the dip in a quiet bull market, score bucket 6,
// strong-trend class, normal flow, midday: the key example of the lookup.
inline PwinQuery swing_query() {
    PwinQuery q;
    q.book = "swing_long";
    q.strategy = "Buy The Dip Uptrend";
    q.market_regime = "BULL_QUIET";
    q.score_bucket = 6;
    q.regime_class = "STRONG_TREND";
    q.flow = "NORMAL";
    q.time_bucket = 1;
    return q;
}

}  // namespace kestrune::testing
