// Arbitrary symbols, sides and tags must never add or change a form
// parameter: every form keeps its fixed number of "&" and "=".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "market/tradier/tradier_forms.h"

namespace {

std::size_t count(const std::string& text, char c) {
    std::size_t n = 0;
    for (char x : text) n += x == c;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t third = input.size() / 3;
    kestrune::OrderRequest request;
    request.symbol = std::string(input.substr(0, third));
    // The side is a closed set now; the input picks one.
    constexpr kestrune::OrderSide kSides[] = {kestrune::OrderSide::buy, kestrune::OrderSide::sell,
                                              kestrune::OrderSide::sell_short, kestrune::OrderSide::buy_to_cover};
    request.side = kSides[input.empty() ? 0 : static_cast<unsigned char>(input[third]) % 4];
    request.tag = std::string(input.substr(2 * third));
    request.quantity = 1;
    request.limit_price = 1.5;
    std::string form = kestrune::tradier_equity_order_form(request);
    std::size_t fields = request.tag.empty() ? 7 : 8;
    if (count(form, '&') != fields - 1 || count(form, '=') != fields) std::abort();

    std::string exit = kestrune::tradier_oco_exit_form(request.symbol, 1, 2, 1, request.side);
    if (count(exit, '&') != 11 || count(exit, '=') != 12) std::abort();
    return 0;
}
