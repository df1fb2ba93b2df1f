/*
 * Sizes one entry candidate: size_position checks the inputs, the size multiplier and the reward
 * left after costs, and stops at the first failure with a reason. A risk budget scaled by score
 * and regime then gives one share count, the position and buying-power caps give another, and the
 * smaller one is traded. No state is kept between calls.
 */
#include "signals/books/position_sizing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/text/text_format.h"

namespace kestrune {
namespace {

// The first match returns, so a longer name must be tested before a shorter one it contains: with
// BEAR ahead of BEAR_VOLATILE, a volatile bear market would give a short 1.25 instead of 0.8. A
// factor of 0 becomes a zero budget, which blocks the trade.
double regime_factor(std::string_view regime, bool short_side, bool fade_rally) {
    if (short_side) {
        if (fade_rally && contains_text(regime, "BULL")) return 0;
        if (contains_text(regime, "BEAR_VOLATILE")) return 0.8;
        if (contains_text(regime, "BEAR")) return 1.25;
        if (contains_text(regime, "BULL_VOLATILE")) return 0.5;
        if (contains_text(regime, "BULL_QUIET")) return 0;
        if (contains_text(regime, "CHOPPY")) return 0.5;
        return 1.0;
    }
    if (contains_text(regime, "BULL_QUIET")) return 1.25;
    if (contains_text(regime, "BULL_VOLATILE")) return 0.8;
    if (contains_text(regime, "BEAR_VOLATILE")) return 0;
    if (contains_text(regime, "CHOPPY")) return 0.5;
    return 1.0;
}

double score_factor(double score) {
    if (score >= 75) return 1.25;
    if (score < 40) return 0.5;
    return 1.0;
}

// Works on a copy of the figures gathered so far, so a late block still reports the budget and
// per-share risk already worked out.
PositionSize blocked(PositionSize size, std::string_view reason) {
    size.shares = 0;
    size.blocked = true;
    size.reason = reason;
    return size;
}

// The sign tests in size_position would let infinity through, and a NaN reward would pass for a
// trade without a target.
bool all_finite(const SizingRequest& r) {
    for (double v : {r.equity, r.score, r.stop_distance, r.reward_distance, r.entry_price,
                     r.size_mult, r.buying_power}) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

struct Costs {
    double slippage = 0;    // per share, one way
    double commission = 0;  // per share, one way
    double round_trip() const { return 2 * slippage + 2 * commission; }
};

bool passes_net_reward_to_risk(const SizingRequest& r, const SizingSettings& s, const Costs& costs) {
    if (!(r.reward_distance > 0) || !(s.min_rr > 0)) return true;
    const double net_reward = r.reward_distance - costs.round_trip();
    const double net_risk = r.stop_distance + costs.round_trip();
    // The 1e-9 keeps rounding from failing a ratio that sits exactly on the minimum.
    if (net_reward > 0 && net_risk > 0 && net_reward / net_risk + 1e-9 >= s.min_rr) return true;
    // A score far enough above min_score overrides the ratio, even when costs eat the whole
    // reward.
    return s.min_rr_score_premium > 0 && r.score >= s.min_score + s.min_rr_score_premium;
}

// A limit on open positions can only tighten the setting: 45 % with a limit of 2 becomes 40 %,
// while 25 % stays 25 %.
double position_cap_pct(double max_position_pct, int open_position_limit) {
    if (open_position_limit <= 0 || !(max_position_pct > 0)) return max_position_pct;
    const double ceiling = open_position_limit == 1 ? 50 : open_position_limit == 2 ? 40 : 30;
    return std::min(max_position_pct, ceiling);
}

double notional_cap(const SizingRequest& r, const SizingSettings& s) {
    const double cap_pct = position_cap_pct(s.max_position_pct, r.open_position_limit);
    // Without a positive cap the whole equity is the limit, and a cap above 100 % is held to it.
    double cap = cap_pct > 0 ? std::min(cap_pct / 100 * r.equity, r.equity) : r.equity;
    if (r.buying_power > 0) {
        const double spendable = s.buying_power_pct > 0 ? s.buying_power_pct / 100 * r.buying_power
                                                        : 0.98 * r.buying_power;
        cap = std::min(cap, spendable);
    }
    return cap;
}

// Share counts stay in double until every cap has applied, so a tiny stop or
// a sub-penny price cannot overflow the conversion.
double whole_shares(double x) {
    constexpr double kMaxShares = std::numeric_limits<int>::max();
    if (!(x >= 1)) return 0;  // NaN included
    return std::min(std::floor(x), kMaxShares);
}

}  // namespace

SizingSettings sizing_settings(const SettingsRecord& book) {
    return {book.max_dollar_risk_pct, book.max_trade_risk_pct, book.max_position_pct,
            book.buying_power_pct,    book.min_rr,             book.min_rr_score_premium,
            book.min_score,           book.slippage_bps,       book.commission_per_share};
}

double regime_risk_factor(double score, std::string_view regime, double size_mult,
                          bool short_side, bool fade_rally) {
    if (!(size_mult > 0)) return 0;
    if (regime.empty() || regime == "UNKNOWN") return 0;
    // A score of 80 on a long in BULL_QUIET with multiplier 1 gives 1.25 x 1.25 = 1.5625.
    return score_factor(score) * regime_factor(regime, short_side, fade_rally) * size_mult;
}

PositionSize size_position(const SizingRequest& r, const SizingSettings& s) {
    PositionSize size;
    if (!all_finite(r) || !(r.entry_price > 0) || !(r.stop_distance > 0) || !(r.equity > 0)) {
        return blocked(size, kSizeMissingInputs);
    }
    if (!(r.size_mult > 0)) return blocked(size, kSizeNoCommitteeSize);

    const Costs costs{std::max(s.slippage_bps, 0.0) * r.entry_price / 10'000,
                      std::max(s.commission_per_share, 0.0)};
    if (!passes_net_reward_to_risk(r, s, costs)) return blocked(size, kSizeRrAfterCosts);

    const double trade_cap_pct = s.max_trade_risk_pct > 0 ? s.max_trade_risk_pct : 2.0;
    // The trade cap applies after the factors, so they cannot lift the risk past it: with equity
    // 100,000, a 1 % risk setting and factor 1.5625 the budget is 1,562.50, under the 2,000 of the
    // 2 % default.
    const double budget =
        std::min(regime_risk_factor(r.score, r.regime, r.size_mult, r.short_side, r.fade_rally) *
                     (s.max_dollar_risk_pct / 100 * r.equity),
                 trade_cap_pct / 100 * r.equity);
    size.dollar_risk = budget;
    size.per_share_risk = r.stop_distance + costs.round_trip();
    if (!(budget > 0)) return blocked(size, kSizeZeroBudget);

    // Rounding down keeps stop loss plus costs within the budget: 1,562.50 / 2.05 gives 762
    // shares.
    const double by_risk = whole_shares(budget / size.per_share_risk);
    const double affordable = whole_shares(notional_cap(r, s) / r.entry_price);
    const double shares = std::min(by_risk, affordable);
    size.shares = static_cast<int>(shares);
    size.notional = shares * r.entry_price;
    if (size.shares >= 1) {
        // From here the figure is the loss at the stop for the shares really taken, without costs.
        size.dollar_risk = shares * r.stop_distance;
        return size;
    }
    // When both counts are below one share, the buying-power reason wins.
    return blocked(size, affordable < 1 ? kSizeNoBuyingPower : kSizeRoundedToZero);
}

}  // namespace kestrune
