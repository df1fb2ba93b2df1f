#pragma once

#include <cstdint>

#include "foundation/result.h"
#include "foundation/settings/settings_record.h"

namespace kestrune {

// The desk-wide ceilings on open risk before a new position is added:
// stop risk (max_portfolio_risk_pct), gross and net exposure
// (max_gross_exposure_pct, max_net_exposure_pct), each a percent of equity and
// off at 0. Without equity the check passes. A figure that is not a number
// fails the ceiling it feeds, since it cannot be shown to be under it. The
// failure texts are "Portfolio stop-risk is at the ceiling", "Gross exposure
// is at the ceiling" and "Net exposure is at the ceiling".
[[nodiscard]] Status portfolio_ceiling_check(double equity, double added_stop_risk, double added_exposure,
                                             double current_stop_risk, double gross_exposure, double net_exposure,
                                             const SettingsRecord& desk);

// The desk's size tilt by calibrated edge: 0.7 at no edge, up to 1 + tilt at
// a strong edge, down to 0.2, after the borrow cost of a short swing. The
// size is unchanged without a tilt, without win/loss figures or with too few
// samples.
double edge_size_factor(double size, double p_win, std::int32_t samples, std::int32_t probability_min_samples,
                        bool has_win_loss, double win_r, double loss_r, double price, double risk_per_share,
                        double tilt, bool short_side, bool day);

// The larger of two size factors, capped at 1; one alone when the other is
// not above 0.
double combined_size_factor(double a, double b);

}  // namespace kestrune
