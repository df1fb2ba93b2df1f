#include "market/order_side.h"

#include <array>
#include <utility>

namespace kestrune {
namespace {

constexpr std::array<std::pair<OrderSide, std::string_view>, 4> kSpellings = {{
    {OrderSide::buy, "buy"},
    {OrderSide::sell, "sell"},
    {OrderSide::sell_short, "sell_short"},
    {OrderSide::buy_to_cover, "buy_to_cover"},
}};

}  // namespace

std::string_view order_side_text(OrderSide side) {
    for (const auto& [known, text] : kSpellings) {
        if (known == side) return text;
    }
    return "";
}

std::optional<OrderSide> parse_order_side(std::string_view text) {
    for (const auto& [side, spelling] : kSpellings) {
        if (spelling == text) return side;
    }
    return std::nullopt;
}

bool is_buy_side(OrderSide side) { return side == OrderSide::buy || side == OrderSide::buy_to_cover; }

bool is_opening_side(OrderSide side) { return side == OrderSide::buy || side == OrderSide::sell_short; }

}  // namespace kestrune
