#pragma once

#include <cstdint>

#include "foundation/result.h"
#include "foundation/settings/settings_record.h"

namespace kestrune {

// The open book and the position about to join it, in dollars.
struct PortfolioCeilingInput {
    double equity = 0;
    double added_stop_risk = 0;    // the new position's loss at its stop
    double added_exposure = 0;     // the new position's value, negative for a short
    double current_stop_risk = 0;  // the open positions' loss at their stops
    double gross_exposure = 0;     // the open positions' values, each counted positive
    double net_exposure = 0;       // the open positions' values, shorts negative
};

// The desk-wide ceilings on open risk before a new position is added:
// stop risk (max_portfolio_risk_pct), gross and net exposure
// (max_gross_exposure_pct, max_net_exposure_pct), each a percent of equity and
// off at 0. Without equity the check passes. A figure that is not a number
// fails the ceiling it feeds, since it cannot be shown to be under it. The
// failure texts are "Portfolio stop-risk is at the ceiling", "Gross exposure
// is at the ceiling" and "Net exposure is at the ceiling".
[[nodiscard]] Status portfolio_ceiling_check(const PortfolioCeilingInput& book, const SettingsRecord& desk);

// What the edge tilt weighs: the calibrated win chance and the trade it
// would size.
struct EdgeSizeInput {
    double size = 0;                           // shares before the tilt
    double p_win = 0;                          // calibrated chance of a win, 0 to 1
    std::int32_t samples = 0;                  // calibration samples behind p_win
    std::int32_t probability_min_samples = 0;  // fewer samples leave the size alone
    bool has_win_loss = false;                 // win_r and loss_r are known
    double win_r = 0;                          // average win, in R
    double loss_r = 0;                         // average loss, in R
    double price = 0;                          // entry price, dollars a share
    double risk_per_share = 0;                 // entry to stop, dollars a share
    double tilt = 0;                           // the desk's edge tilt; 0 is off
    bool short_side = false;
    bool day = false;                          // a day position borrows nothing overnight
};

// The desk's size tilt by calibrated edge: 0.7 at no edge, up to 1 + tilt at
// a strong edge, down to 0.2, after the borrow cost of a short swing. The
// size is unchanged without a tilt, without win/loss figures or with too few
// samples.
double edge_size_factor(const EdgeSizeInput& input);

// The larger of two size factors, capped at 1; one alone when the other is
// not above 0.
double combined_size_factor(double a, double b);

}  // namespace kestrune
