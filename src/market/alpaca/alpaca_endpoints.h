#pragma once

#include <string>

namespace kestrune {

// Base addresses of the three Alpaca services. They are compiled in and only
// ever replaced by tests, which point them at loopback servers; no setting
// or environment variable can send the keys anywhere else.
struct AlpacaEndpoints {
    std::string paper_trading = "https://paper-api.alpaca.markets";
    std::string live_trading = "https://api.alpaca.markets";
    std::string market_data = "https://data.alpaca.markets";
    std::string stream = "wss://stream.data.alpaca.markets";
};

// The host part of a base address ("https://api.alpaca.markets" gives
// "api.alpaca.markets"), as the error texts name it.
std::string alpaca_host_name(const std::string& base_url);

}  // namespace kestrune
