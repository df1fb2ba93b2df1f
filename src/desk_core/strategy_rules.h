#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/settings_record.h"
#include "market/order_side.h"

namespace kestrune {

// False for an empty or "UNKNOWN" regime label; true when it says "BEAR".
bool regime_is_bear(std::string_view regime_label);

// The long-side macro bear mode: `macro_long_bear_mode` when set, else
// "penalize" or "off" by `block_new_longs_in_bear_regime`.
std::string macro_long_bear_text(const SettingsRecord& settings);

// The strategy is "Fade Rally".
bool is_fade_rally(std::string_view strategy);

// Whether a strategy may hold a position of this side: shorts only "Sell The
// Rip Downtrend", longs anything but "Fade Rally"; never with the gate clear.
bool side_strategy_ok(std::string_view strategy, bool short_side, bool gate);

// Whether a position must be flattened in the flatten-at-close window: every
// "Fade Rally"; a day position without hold permission; a short day position
// unless it is a "Sell The Rip Downtrend". Swing positions stay.
bool flatten_at_close_due(bool day, std::string_view strategy, bool short_side, bool permission, bool window_open);

// A day position carried overnight as a swing instead of being flattened.
bool day_to_swing_promotion(bool day, std::string_view strategy, bool short_side, bool permission, bool window_open,
                            bool allow_day_to_swing_promotion);

// An entry order of the other book (day versus swing) works on this flat row.
bool other_book_order_working(bool holding, int shares, bool has_pending_order, std::optional<OrderSide> pending_side,
                              bool position_day, bool evaluating_book_day);

// A resting entry limit the market has left behind by a volume-scaled half
// ATR. The quote is the ask for a buy limit, the bid for a short limit.
bool limit_left_behind_long(double limit, double quote, double atr, double rvol);
bool limit_left_behind_short(double limit, double quote, double atr, double rvol);

}  // namespace kestrune
