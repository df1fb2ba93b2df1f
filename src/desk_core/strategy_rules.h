#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/settings/settings_record.h"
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

// A position as the flatten-at-close window sees it.
struct CloseWindowPosition {
    bool day = false;           // the position's day_entry
    std::string_view strategy;  // the strategy that opened it
    bool short_side = false;
    bool permission = false;    // the committee still holds the position
    bool window_open = false;   // the flatten-at-close window has begun
};

// Whether a position must be flattened in the flatten-at-close window: every
// "Fade Rally"; a day position without hold permission; a short day position
// unless it is a "Sell The Rip Downtrend". Swing positions stay.
bool flatten_at_close_due(const CloseWindowPosition& position);

// A day position carried overnight as a swing instead of being flattened.
bool day_to_swing_promotion(const CloseWindowPosition& position, bool allow_day_to_swing_promotion);

// An entry order of the other book (day versus swing) works on this flat row.
bool other_book_order_working(bool holding, int shares, bool has_pending_order, std::optional<OrderSide> pending_side,
                              bool position_day, bool evaluating_book_day);

// A resting entry limit and the quote on its side of the book.
struct RestingLimit {
    double limit = 0;  // the order's limit price
    double quote = 0;  // the ask for a buy limit, the bid for a short limit
    double atr = 0;
    double rvol = 0;   // relative volume; unset counts as 1
};

// A resting entry limit the market has left behind by a volume-scaled half
// ATR.
bool limit_left_behind_long(const RestingLimit& order);
bool limit_left_behind_short(const RestingLimit& order);

}  // namespace kestrune
