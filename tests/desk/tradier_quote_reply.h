/*
 * Builds a 200 reply with one quote nested under quotes.quote, as an object and not a list.
 */
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_test_server.h"

namespace kestrune::testing {

// Tradier's /markets/quotes answer for one stock quote stamped `now_ms`.
inline HttpReply tradier_quote_reply(const std::string& symbol, double bid, double ask, double last,
                                     std::int64_t now_ms) {
    // The brace depth matters: nlohmann makes an object of a list when its elements are all pairs
    // that start with a string, and an array otherwise.
    const nlohmann::json body = {{"quotes",
                                  {{"quote",
                                    {{"symbol", symbol},
                                     {"bid", bid},
                                     {"ask", ask},
                                     {"last", last},
                                     {"trade_date", now_ms},
                                     {"type", "stock"}}}}}};
    return HttpReply::text(200, body.dump());
}

}  // namespace kestrune::testing
