#pragma once

#include <optional>
#include <string_view>

namespace kestrune {

// Which way an order trades. Inside the desk a side is always one of these;
// text is read and written only where orders meet files, broker requests and
// the log, with the spellings below.
enum class OrderSide {
    buy,           // "buy": opens or adds to a long
    sell,          // "sell": closes a long
    sell_short,    // "sell_short": opens or adds to a short
    buy_to_cover,  // "buy_to_cover": closes a short
};

// "buy", "sell", "sell_short" or "buy_to_cover".
std::string_view order_side_text(OrderSide side);

// The side a text names, exactly as written: "BUY", "buy " or "" name none,
// and a caller refuses rather than guess which way an order trades.
std::optional<OrderSide> parse_order_side(std::string_view text);

// "buy" and "buy_to_cover" take shares in; the other two give them out.
bool is_buy_side(OrderSide side);

// "buy" and "sell_short" open or add to a position; the other two close it.
bool is_opening_side(OrderSide side);

}  // namespace kestrune
