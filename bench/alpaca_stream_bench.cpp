// The first leg of every streamed Alpaca quote: one received event array
// parsed, each event merged into the quote cache and announced; beside it, in
// the same run, nlohmann/json's parse alone of the same texts. "per_message"
// is the time for one event.
#include <atomic>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "foundation/websocket_client.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/alpaca/alpaca_stream_events.h"

namespace {

// As the socket hands it over: with room after the text.
std::string received(std::string text) {
    text.reserve(text.size() + kestrune::kWebSocketSpareBytes);
    return text;
}

nlohmann::json quote_event(const std::string& symbol, double price) {
    return {{"T", "q"}, {"S", symbol}, {"bp", price}, {"ap", price + 0.02}, {"bs", 1}, {"as", 2},
            {"t", "2024-03-05T15:31:02.430120334Z"}};
}

// A hundred quote and trade events over ten symbols, as one message.
std::string event_array() {
    nlohmann::json events = nlohmann::json::array();
    for (int i = 0; i < 100; ++i) {
        const std::string symbol = "SYM" + std::to_string(i % 10);
        const double price = 100.0 + i * 0.01;
        if (i % 2 == 0) {
            events.push_back(quote_event(symbol, price));
        } else {
            events.push_back({{"T", "t"}, {"S", symbol}, {"p", price + 0.01}, {"s", 100},
                              {"t", "2024-03-05T15:31:02.520Z"}});
        }
    }
    return received(events.dump());
}

// One quote event in a message of its own.
std::string quote_message() { return received(nlohmann::json::array({quote_event("AAPL", 170.1)}).dump()); }

void per_message(benchmark::State& state, int messages) {
    state.SetItemsProcessed(state.iterations() * messages);
    state.counters["per_message"] =
        benchmark::Counter(messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_handler(benchmark::State& state, const std::string& message, int events) {
    kestrune::AlpacaDesk desk;
    std::atomic<long> announced{0};
    desk.set_quote_callback([&](const kestrune::Quote&) { announced.fetch_add(1, std::memory_order_relaxed); });
    for (auto _ : state) desk.on_stream_message(message);
    per_message(state, events);
    state.counters["announced"] = static_cast<double>(announced.load());
}

void run_nlohmann_parse(benchmark::State& state, const std::string& message, int events) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(message, nullptr, false));
    per_message(state, events);
}

void BM_AlpacaStreamMessage(benchmark::State& state) { run_handler(state, event_array(), 100); }
BENCHMARK(BM_AlpacaStreamMessage);

void BM_AlpacaStreamMessageNlohmannParse(benchmark::State& state) { run_nlohmann_parse(state, event_array(), 100); }
BENCHMARK(BM_AlpacaStreamMessageNlohmannParse);

void BM_AlpacaQuoteMessage(benchmark::State& state) { run_handler(state, quote_message(), 1); }
BENCHMARK(BM_AlpacaQuoteMessage);

// The reader alone, to tell its share of the handler.
void BM_AlpacaQuoteMessageDecode(benchmark::State& state) {
    const std::string message = quote_message();
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::parse_alpaca_stream_message(message, 1));
    per_message(state, 1);
}
BENCHMARK(BM_AlpacaQuoteMessageDecode);

void BM_AlpacaQuoteMessageNlohmannParse(benchmark::State& state) { run_nlohmann_parse(state, quote_message(), 1); }
BENCHMARK(BM_AlpacaQuoteMessageNlohmannParse);

}  // namespace
