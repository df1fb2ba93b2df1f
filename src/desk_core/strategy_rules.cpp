/*
 * Decides by strategy name, side and committee permission which positions may stay open near the
 * close, and whether a resting entry order has lost its market. The functions keep no state, so
 * each answer depends on its arguments alone. Strategy names are matched exactly, letter case
 * included, and a differently spelled label falls under the general rules.
 */
#include "desk_core/strategy_rules.h"

#include <algorithm>
#include <cmath>

#include "desk_core/desk_values.h"

namespace kestrune {
namespace {

constexpr std::string_view kFadeRally = "Fade Rally";
constexpr std::string_view kSellTheRip = "Sell The Rip Downtrend";

// Half an ATR, widened for thin volume and narrowed for heavy volume.
double left_behind_distance(double atr, double rvol) {
    // At ATR 2 a relative volume of 1 gives a distance of 1, 0.64 gives 1.25, and 4 would give 0.5
    // but the clamp holds it at 0.67. The tiny subtraction lets a gap equal to the distance count
    // despite rounding.
    const double volume = value_is_set(rvol) ? rvol : 1;
    const double scale = std::clamp(1 / std::sqrt(std::max(volume, 0.1)), 0.67, 1.33);
    return scale * 0.5 * atr - 1e-12;
}

}  // namespace

bool regime_is_bear(std::string_view regime_label) {
    if (regime_label.empty() || regime_label == "UNKNOWN") return false;
    return regime_label.find("BEAR") != std::string_view::npos;
}

std::string macro_long_bear_text(const SettingsRecord& settings) {
    if (!settings.macro_long_bear_mode.empty()) return settings.macro_long_bear_mode;
    return settings.block_new_longs_in_bear_regime ? "penalize" : "off";
}

bool is_fade_rally(std::string_view strategy) { return strategy == kFadeRally; }

bool side_strategy_ok(std::string_view strategy, bool short_side, bool gate) {
    if (!gate) return false;
    return short_side ? strategy == kSellTheRip : strategy != kFadeRally;
}

bool flatten_at_close_due(const CloseWindowPosition& position) {
    if (!position.window_open) return false;
    // Tested before the day flag, so a swing position of this strategy is flattened too.
    if (is_fade_rally(position.strategy)) return true;
    if (!position.day) return false;
    if (!position.permission) return true;
    if (!position.short_side) return false;
    return position.strategy != kSellTheRip;
}

// For a day position in the open window, side_strategy_ok is true exactly when
// flatten_at_close_due is false, so one position never gets both answers. A change to either rule
// must be made in the other.
bool day_to_swing_promotion(const CloseWindowPosition& position, bool allow_day_to_swing_promotion) {
    return allow_day_to_swing_promotion && position.window_open && position.day &&
           side_strategy_ok(position.strategy, position.short_side, position.permission);
}

bool other_book_order_working(bool holding, int shares, bool has_pending_order, std::optional<OrderSide> pending_side,
                              bool position_day, bool evaluating_book_day) {
    if (holding || shares >= 1 || !has_pending_order) return false;
    // A closing order or one of unknown side does not count as the other book's entry.
    if (pending_side && is_opening_side(*pending_side)) return position_day != evaluating_book_day;
    return false;
}

bool limit_left_behind_long(const RestingLimit& order) {
    if (!value_is_set(order.limit) || !value_is_set(order.quote) || !value_is_set(order.atr)) return false;
    return order.quote - order.limit >= left_behind_distance(order.atr, order.rvol);
}

bool limit_left_behind_short(const RestingLimit& order) {
    if (!value_is_set(order.limit) || !value_is_set(order.quote) || !value_is_set(order.atr)) return false;
    return order.limit - order.quote >= left_behind_distance(order.atr, order.rvol);
}

}  // namespace kestrune
