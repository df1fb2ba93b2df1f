/*
 * Builds the resting orders that protect a position: a lone stop, or a target and stop joined as
 * one OCO order. Both start from the same good-till-cancelled base and check their prices after
 * rounding.
 */
#include "desk_core/gtc_requests.h"

#include "desk_core/cents.h"

namespace kestrune {
namespace {

// A buy stop triggers above the market and rounds up; a sell stop rounds down.
double stop_cents(OrderSide side, double stop) { return is_buy_side(side) ? ceil_cents(stop) : floor_cents(stop); }

OrderRequest gtc_request(const std::string& symbol, std::int32_t shares, OrderSide side) {
    OrderRequest request;
    request.symbol = symbol;
    request.side = side;
    request.quantity = shares;
    request.duration = "gtc";
    return request;
}

}  // namespace

Result<OrderRequest> make_gtc_stop_request(const std::string& symbol, std::int32_t shares, double stop,
                                           OrderSide side) {
    OrderRequest request = gtc_request(symbol, shares, side);
    request.type = "stop";
    request.limit_price = 0;
    // A sell stop at 48.127 becomes 48.12 and a buy stop at 51.301 becomes 51.31.
    request.stop_price = stop_cents(request.side, stop);
    request.note = "GTC resting stop";
    // The check follows the rounding because a sell stop of 0.004 is positive until it rounds down
    // to 0.
    if (request.stop_price <= 0) return Result<OrderRequest>::failure("Invalid stop order");
    return Result<OrderRequest>::success(std::move(request));
}

Result<OrderRequest> make_gtc_oco_request(const std::string& symbol, std::int32_t shares, double target,
                                          double stop, OrderSide side) {
    OrderRequest request = gtc_request(symbol, shares, side);
    request.type = "limit";
    request.order_class = "oco";
    // The target rounds away from the stop: a sell target of 55.001 becomes 55.01, a buy target of
    // 40.009 becomes 40.00.
    request.limit_price = is_buy_side(request.side) ? floor_cents(target) : ceil_cents(target);
    request.stop_price = stop_cents(request.side, stop);
    request.note = "GTC OCO target/stop";
    if (request.limit_price <= 0 || request.stop_price <= 0) return Result<OrderRequest>::failure("Invalid OCO exit");
    return Result<OrderRequest>::success(std::move(request));
}

}  // namespace kestrune
