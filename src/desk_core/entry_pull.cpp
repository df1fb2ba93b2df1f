/*
 * Decides whether a resting entry order should be pulled, and builds the code and message that
 * explain why. Orders that are not eligible are let go first, then the price test runs, then the
 * closed-window test. When both tests would pull, the price reason is the one reported.
 */
#include "desk_core/entry_pull.h"

#include <cmath>

#include "desk_core/desk_values.h"
#include "desk_core/strategy_rules.h"
#include "foundation/text/number_text.h"

namespace kestrune {

std::optional<EntryPull> entry_pull(const RestingEntry& in) {
    if (!in.market_open || in.qty >= 1 || !in.side || !is_opening_side(*in.side)) return std::nullopt;
    if (!value_is_set(in.limit) || in.status == "partially_filled" || in.status == "partial") return std::nullopt;

    const bool short_side = *in.side == OrderSide::sell_short;
    // A buy is measured against the ask and a short against the bid, the side each would have to
    // trade with.
    const double quote = short_side ? in.bid : in.ask;
    const RestingLimit order{in.limit, quote, in.atr, in.rvol};
    const bool left_behind = short_side ? limit_left_behind_short(order) : limit_left_behind_long(order);
    if (left_behind) {
        // Used only in the message, since the decision is already made. A limit of 50.00, an ask
        // of 51.20 and an ATR of 2 show 0.60; without a usable ATR it shows 0 instead of dividing
        // by it.
        const double atrs = value_is_set(in.atr) && std::isfinite(quote) ? std::abs(quote - in.limit) / in.atr : 0;
        std::string message = "Resting entry left behind (limit ";
        message += format_fixed(in.limit, 2);
        message += " vs ";
        message += format_fixed(quote, 2);
        message += ", ";
        message += format_fixed(atrs, 2);
        message += " ATR) \u2014 pulled; the next fire re-prices at the tape";
        return EntryPull{"entry_limit_left_behind", std::move(message)};
    }
    if (in.book_closed) {
        std::string message = "Resting entry at ";
        message += format_fixed(in.limit, 2);
        message += " pulled \u2014 its book's window CLOSED";
        return EntryPull{"entry_signal_decayed", std::move(message)};
    }
    return std::nullopt;
}

}  // namespace kestrune
