#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "market/market_records.h"

// Form-encoded bodies of Tradier order requests. Every value is
// percent-encoded, so no symbol, side or tag can add or change a parameter.
namespace kestrune {

// Letters, digits, "-", "." and "_" unchanged; every other byte as %XX.
std::string form_encode(std::string_view text);

// A new order; a request of class "oco" becomes the one-cancels-other exit.
std::string tradier_equity_order_form(const OrderRequest& request);

// A good-till-cancelled one-cancels-other exit of a held position: leg 0 the
// take-profit limit, leg 1 the stop, both for the full quantity, both on
// the side that closes the position.
std::string tradier_oco_exit_form(std::string_view symbol, std::int32_t quantity, double limit_price,
                                  double stop_price, OrderSide side);

// A new limit price; an empty duration means "gtc".
std::string tradier_limit_modify_form(double limit_price, std::string_view duration);

// A new good-till-cancelled stop price.
std::string tradier_stop_modify_form(double stop_price);

}  // namespace kestrune
