// Feeds arbitrary bytes to every Alpaca reply reader and to the stream's
// message handler.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "market/alpaca/alpaca_desk.h"
#include "market/alpaca/alpaca_json.h"
#include "market/alpaca/alpaca_market_replies.h"
#include "market/alpaca/alpaca_trading_replies.h"

// One input is read twice over: as raw text by the bars, page token and clock readers, then as
// parsed JSON by the readers that take a value. Results are dropped, so an input fails only by a
// crash, an uncaught exception or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    kestrune::parse_alpaca_bars(body, "AAPL");
    kestrune::alpaca_next_page_token(body);
    (void)kestrune::parse_alpaca_clock(body);

    const kestrune::Result<nlohmann::json> reply = kestrune::alpaca_parse(body, "{}");
    if (reply.ok()) {
        const nlohmann::json& value = reply.value();
        const nlohmann::json& snapshots = kestrune::alpaca_snapshot_map(value);
        // items() also walks an array, giving its indexes as keys, so without this check positions
        // would be passed as symbols.
        if (snapshots.is_object()) {
            for (const auto& [symbol, snapshot] : snapshots.items()) {
                kestrune::parse_alpaca_snapshot(symbol, snapshot, 1);
            }
        }
        std::vector<kestrune::BrokerOrder> orders;
        (void)kestrune::parse_alpaca_orders(value, orders);
        (void)kestrune::parse_alpaca_balances(value);
        (void)kestrune::parse_alpaca_positions(value);
        kestrune::alpaca_asset_match(value);
        kestrune::json_easy_to_borrow(value, false);
    }

    // No credentials and loopback hosts: the handler never sends anything.
    static kestrune::AlpacaDesk desk(kestrune::AlpacaEndpoints{"http://127.0.0.1:1", "http://127.0.0.1:1",
                                                               "http://127.0.0.1:1", "ws://127.0.0.1:1"});
    // The desk is static: any state the handler keeps carries over to the next input, so replaying
    // one input alone may not repeat a failure.
    desk.on_stream_message(body);
    return 0;
}
