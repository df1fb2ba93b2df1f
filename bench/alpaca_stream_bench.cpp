// The first leg of every streamed Alpaca quote: one received event array
// parsed, each event merged into the quote cache and announced.
#include <atomic>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "market/alpaca/alpaca_desk.h"

namespace {

// A hundred quote and trade events over ten symbols, as one message.
std::string event_array() {
    nlohmann::json events = nlohmann::json::array();
    for (int i = 0; i < 100; ++i) {
        const std::string symbol = "SYM" + std::to_string(i % 10);
        const double price = 100.0 + i * 0.01;
        if (i % 2 == 0) {
            events.push_back({{"T", "q"}, {"S", symbol}, {"bp", price}, {"ap", price + 0.02}, {"bs", 1},
                              {"as", 2}, {"t", "2024-03-05T15:31:02.430120334Z"}});
        } else {
            events.push_back({{"T", "t"}, {"S", symbol}, {"p", price + 0.01}, {"s", 100},
                              {"t", "2024-03-05T15:31:02.520Z"}});
        }
    }
    return events.dump();
}

void BM_AlpacaStreamMessage(benchmark::State& state) {
    const std::string message = event_array();
    kestrune::AlpacaDesk desk;
    std::atomic<long> announced{0};
    desk.set_quote_callback([&](const kestrune::Quote&) { announced.fetch_add(1, std::memory_order_relaxed); });
    for (auto _ : state) desk.on_stream_message(message);
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["announced"] = static_cast<double>(announced.load());
}
BENCHMARK(BM_AlpacaStreamMessage);

}  // namespace
