#include "desk_core/sizing_rules.h"

#include <algorithm>
#include <cmath>

#include "desk_core/desk_values.h"

namespace kestrune {
namespace {

// The cap in dollars of a percent setting, or 0 when the setting is off.
double cap_of(double pct, double equity) { return value_is_set(pct) ? pct * equity / 100 : 0; }

bool within(double value, double cap) { return value <= cap + 1e-6; }

}  // namespace

Status portfolio_ceiling_check(double equity, double added_stop_risk, double added_exposure,
                               double current_stop_risk, double gross_exposure, double net_exposure,
                               const SettingsRecord& desk) {
    if (!value_is_set(equity)) return Status::success();
    const double risk_cap = cap_of(desk.max_portfolio_risk_pct, equity);
    // A NaN stays NaN here (std::max would turn it into 0) so that it fails.
    const double added_risk = std::isnan(added_stop_risk) ? added_stop_risk : std::max(0.0, added_stop_risk);
    if (risk_cap > 0 && !within(added_risk + current_stop_risk, risk_cap)) {
        return Status::failure("Portfolio stop-risk is at the ceiling");
    }
    const double gross_cap = cap_of(desk.max_gross_exposure_pct, equity);
    if (gross_cap > 0 && !within(std::abs(added_exposure) + gross_exposure, gross_cap)) {
        return Status::failure("Gross exposure is at the ceiling");
    }
    const double net_cap = cap_of(desk.max_net_exposure_pct, equity);
    if (net_cap > 0 && !within(std::abs(added_exposure + net_exposure), net_cap)) {
        return Status::failure("Net exposure is at the ceiling");
    }
    return Status::success();
}

double edge_size_factor(double size, double p_win, std::int32_t samples, std::int32_t probability_min_samples,
                        bool has_win_loss, double win_r, double loss_r, double price, double risk_per_share,
                        double tilt, bool short_side, bool day) {
    if (!std::isfinite(size)) return 0;
    if (!(size > 0) || !value_is_set(tilt) || !has_win_loss) return size;
    if (samples < std::max<std::int32_t>(1, probability_min_samples)) return size;
    if (!std::isfinite(p_win) || !std::isfinite(win_r) || !std::isfinite(loss_r)) return size;

    double borrow_cost_r = 0;
    if (short_side && !day && value_is_set(price) && value_is_set(risk_per_share)) {
        borrow_cost_r = price * 0.003 * 5 / 365 / risk_per_share;
    }
    const double p = std::clamp(p_win, 0.0, 1.0);
    const double edge =
        std::clamp((std::max(0.0, win_r) * p - (1 - p) * std::max(0.0, loss_r) - borrow_cost_r) * 4, -1.0, 1.0);
    const double factor = std::max(std::min(0.7 + edge * tilt, 1 + tilt), 0.2);
    return size * factor;
}

double combined_size_factor(double a, double b) {
    if (!(a > 0)) return std::min(b, 1.0);
    if (!(b > 0)) return std::min(a, 1.0);
    return std::min(std::max(a, b), 1.0);
}

}  // namespace kestrune
