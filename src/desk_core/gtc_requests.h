#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.h"
#include "market/market_records.h"

namespace kestrune {

// Resting good-till-cancelled protection. Prices are rounded to cents on the
// protective side: a stop that closes a long rounds down, one that covers a
// short rounds up, and the OCO target rounds the other way. A request whose rounded price is no positive price is
// refused with the broker clients' own texts ("Invalid stop order",
// "Invalid OCO exit"), so a NaN or negative stop never reaches a broker.

[[nodiscard]] Result<OrderRequest> make_gtc_stop_request(const std::string& symbol, std::int32_t shares,
                                                         double stop, OrderSide side);

[[nodiscard]] Result<OrderRequest> make_gtc_oco_request(const std::string& symbol, std::int32_t shares,
                                                        double target, double stop, OrderSide side);

}  // namespace kestrune
