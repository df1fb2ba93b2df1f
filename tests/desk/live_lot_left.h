/*
 * Builds the state that a test of a leftover live position starts from, seen from both sides: the
 * row the desk stored and the replies the broker gives. The row and the replies draw on the same
 * constants, so ticker, shares, stop id and stop price agree between them. The text helpers build
 * the wording to look for in the note from those constants too. A test passes its fake brokers in,
 * and the replies are set on whichever of the two brokers it chooses.
 */
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "desk_core/symbol_state.h"
#include "market/fake_brokers.h"

namespace kestrune::testing {

// A live desk closed outside the hand-off while it held 127 AAPL under a
// resting GTC stop: the row as the live session stored it, and the broker
// still holding the lot and the stop, beside a position in a ticker the
// desk never followed (TSLA).
inline constexpr const char* kLeftTicker = "AAPL";
inline constexpr std::int32_t kLeftShares = 127;
// Must stay all digits: the Tradier reply turns it into a number with std::stoll, which throws on
// text that does not start with one.
inline constexpr const char* kLeftStopId = "7001";
// The Alpaca reply and the note's text spell this price out as 171.00, so a change here must be
// made there too.
inline constexpr double kLeftStop = 171.0;

inline SymbolState live_row_left() {
    SymbolState row;
    row.symbol = kLeftTicker;
    // The average price of 180.0 is written again in both brokers' positions and must match them.
    row.set_position(kLeftShares, 180.0);
    row.stop_price = kLeftStop;
    row.resting_stop_id = kLeftStopId;
    row.resting_stop_price = kLeftStop;
    return row;
}

// What the broker shows from now on: the lot and its stop, and TSLA.
inline void show_lot_left(FakeBrokers& brokers, bool alpaca) {
    if (alpaca) {
        const nlohmann::json positions = nlohmann::json::array(
            {{{"symbol", kLeftTicker}, {"asset_class", "us_equity"}, {"qty", std::to_string(kLeftShares)},
              {"side", "long"}, {"avg_entry_price", "180.00"}},
             {{"symbol", "TSLA"}, {"asset_class", "us_equity"}, {"qty", "5"}, {"side", "long"},
              {"avg_entry_price", "200.00"}}});
        const nlohmann::json stop = {{"id", kLeftStopId},          {"client_order_id", ""},
                                     {"symbol", kLeftTicker},      {"asset_class", "us_equity"},
                                     {"qty", std::to_string(kLeftShares)}, {"filled_qty", "0"},
                                     {"type", "stop"},             {"side", "sell"},
                                     {"time_in_force", "gtc"},     {"status", "new"},
                                     {"filled_avg_price", nullptr}, {"stop_price", "171.00"}};
        // Paper and live hosts get the same replies, so the lot shows whichever of them the desk
        // asks.
        for (auto* host : {&brokers.alpaca.paper(), &brokers.alpaca.live()}) {
            host->route("GET", "/v2/positions", HttpReply::text(200, positions.dump()));
            host->route("GET", "/v2/orders", HttpReply::text(200, nlohmann::json::array({stop}).dump()));
        }
        return;
    }
    const std::string account = std::string("/accounts/") + FakeTradier::kAccount;
    // Tradier gives the cost of the whole lot, not a price per share: 127 * 180.0 = 22860 for
    // AAPL, and 1000 / 5 = 200 a share for TSLA, the same average as in the Alpaca reply.
    const nlohmann::json positions = {
        {"positions",
         {{"position",
           {{{"symbol", kLeftTicker}, {"quantity", kLeftShares}, {"cost_basis", kLeftShares * 180.0}, {"id", 1}},
            {{"symbol", "TSLA"}, {"quantity", 5}, {"cost_basis", 1000.0}, {"id", 2}}}}}}};
    const nlohmann::json stop = {{"id", std::stoll(kLeftStopId)},
                                 {"type", "stop"},
                                 {"symbol", kLeftTicker},
                                 {"side", "sell"},
                                 {"quantity", kLeftShares},
                                 {"status", "open"},
                                 {"duration", "gtc"},
                                 {"price", 0.0},
                                 {"stop_price", kLeftStop},
                                 {"avg_fill_price", 0.0},
                                 {"exec_quantity", 0},
                                 {"last_fill_price", 0.0},
                                 {"remaining_quantity", kLeftShares},
                                 {"class", "equity"}};
    brokers.tradier.reply("GET", account + "/positions", HttpReply::text(200, positions.dump()));
    brokers.tradier.reply("GET", account + "/orders",
                          HttpReply::text(200, nlohmann::json{{"orders", {{"order", {stop}}}}}.dump()));
    // The stop can also be asked for by its id, at a path ending in /orders/7001, and reads the
    // same there as in the list.
    brokers.tradier.reply("GET", account + "/orders/" + kLeftStopId,
                          HttpReply::text(200, nlohmann::json{{"order", stop}}.dump()));
}

// The note's words for the lot and its stop.
inline std::string left_lot_text() { return std::string(kLeftTicker) + " " + std::to_string(kLeftShares) + " sh"; }
// Gives "working AAPL sell stop 127 sh at 171.00 (#7001)".
inline std::string left_stop_text() {
    return std::string("working ") + kLeftTicker + " sell stop " + std::to_string(kLeftShares) + " sh at 171.00 (#" +
           kLeftStopId + ")";
}

}  // namespace kestrune::testing
