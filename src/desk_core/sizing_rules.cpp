/*
 * Caps what the desk may add to its book and scales how many shares a trade gets. The ceiling
 * check weighs stop risk, then gross, then net exposure, and reports the first ceiling crossed.
 * The size functions are plain arithmetic on their inputs and keep no state.
 */
#include "desk_core/sizing_rules.h"

#include <algorithm>
#include <cmath>

#include "desk_core/desk_values.h"

namespace kestrune {
namespace {

// The cap in dollars of a percent setting, or 0 when the setting is off.
double cap_of(double pct, double equity) { return value_is_set(pct) ? pct * equity / 100 : 0; }

// The slack of a millionth of a dollar lets a sum that lands on the cap pass despite rounding; a
// NaN compares false and so fails.
bool within(double value, double cap) { return value <= cap + 1e-6; }

}  // namespace

Status portfolio_ceiling_check(const PortfolioCeilingInput& book, const SettingsRecord& desk) {
    const double equity = book.equity;
    if (!value_is_set(equity)) return Status::success();
    const double risk_cap = cap_of(desk.max_portfolio_risk_pct, equity);
    // A NaN stays NaN here (std::max would turn it into 0) so that it fails.
    const double added = book.added_stop_risk;
    const double added_risk = std::isnan(added) ? added : std::max(0.0, added);
    if (risk_cap > 0 && !within(added_risk + book.current_stop_risk, risk_cap)) {
        return Status::failure("Portfolio stop-risk is at the ceiling");
    }
    const double gross_cap = cap_of(desk.max_gross_exposure_pct, equity);
    if (gross_cap > 0 && !within(std::abs(book.added_exposure) + book.gross_exposure, gross_cap)) {
        return Status::failure("Gross exposure is at the ceiling");
    }
    const double net_cap = cap_of(desk.max_net_exposure_pct, equity);
    // The sum is signed: a $10,000 short added to a net $50,000 long book is weighed as $40,000
    // here, though it raises the gross figure.
    if (net_cap > 0 && !within(std::abs(book.added_exposure + book.net_exposure), net_cap)) {
        return Status::failure("Net exposure is at the ceiling");
    }
    return Status::success();
}

double edge_size_factor(const EdgeSizeInput& in) {
    if (!std::isfinite(in.size)) return 0;
    if (!(in.size > 0) || !value_is_set(in.tilt) || !in.has_win_loss) return in.size;
    if (in.samples < std::max<std::int32_t>(1, in.probability_min_samples)) return in.size;
    if (!std::isfinite(in.p_win) || !std::isfinite(in.win_r) || !std::isfinite(in.loss_r)) return in.size;

    double borrow_cost_r = 0;
    if (in.short_side && !in.day && value_is_set(in.price) && value_is_set(in.risk_per_share)) {
        borrow_cost_r = in.price * 0.003 * 5 / 365 / in.risk_per_share;
    }
    const double p = std::clamp(in.p_win, 0.0, 1.0);
    // A win chance of 0.4 at 2 R against a 1 R loss is worth 0.2 R, times 4 an edge of 0.8; a tilt
    // of 0.5 then turns 100 shares into about 110.
    const double edge =
        std::clamp((std::max(0.0, in.win_r) * p - (1 - p) * std::max(0.0, in.loss_r) - borrow_cost_r) * 4, -1.0, 1.0);
    const double factor = std::max(std::min(0.7 + edge * in.tilt, 1 + in.tilt), 0.2);
    return in.size * factor;
}

// With neither factor above 0, `b` comes back unchanged, so the result can be 0 or less.
double combined_size_factor(double a, double b) {
    if (!(a > 0)) return std::min(b, 1.0);
    if (!(b > 0)) return std::min(a, 1.0);
    return std::min(std::max(a, b), 1.0);
}

}  // namespace kestrune
