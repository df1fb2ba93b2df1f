// The first leg of every streamed Alpaca quote: one received event array
// parsed, each event merged into the quote cache and announced; beside it, in
// the same run, nlohmann/json's parse alone of the same texts. The reader
// alone and simdjson's own on-demand read of the same fields run for every
// instruction set the readers are built for that this processor has
// (".../<target>"); the handler runs with the one the desk picks.
// "per_message" is the time for one event.
#include <atomic>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "foundation/net/websocket_client.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/alpaca/alpaca_stream_events.h"
#include "market/stream_reader_targets.h"
#include "own_reads/own_reads.h"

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

// The reader alone, to tell its share of the handler, reading into one
// record as the handler does.
void BM_AlpacaQuoteMessageDecode(benchmark::State& state, const kestrune::StreamReaders* readers) {
    const std::string message = quote_message();
    kestrune::AlpacaStreamMessage read;
    for (auto _ : state) {
        readers->alpaca_message(message, 1, read);
        benchmark::DoNotOptimize(read);
    }
    per_message(state, 1);
}

// simdjson's own read of the fields the reader uses, into a quote as well.
void BM_AlpacaQuoteMessageSimdjson(benchmark::State& state, const own_reads::OwnReads* reads) {
    const std::string message = quote_message();
    for (auto _ : state) {
        kestrune::Quote quote;
        benchmark::DoNotOptimize(reads->alpaca_quote(message, quote));
        benchmark::DoNotOptimize(quote);
    }
    per_message(state, 1);
}

const bool kRegistered = [] {
    const std::string chosen(kestrune::stream_reader_target_name(kestrune::chosen_stream_readers().target));
    benchmark::RegisterBenchmark(("BM_AlpacaQuoteMessage/" + chosen).c_str(), BM_AlpacaQuoteMessage);
    for (const kestrune::StreamReaders& readers : kestrune::runnable_stream_readers()) {
        const std::string name(kestrune::stream_reader_target_name(readers.target));
        benchmark::RegisterBenchmark(("BM_AlpacaQuoteMessageDecode/" + name).c_str(), BM_AlpacaQuoteMessageDecode,
                                     &readers);
        if (const own_reads::OwnReads* reads = own_reads::own_reads_for(readers.target)) {
            benchmark::RegisterBenchmark(("BM_AlpacaQuoteMessageSimdjson/" + name).c_str(),
                                         BM_AlpacaQuoteMessageSimdjson, reads);
        }
    }
    return true;
}();

void BM_AlpacaQuoteMessageNlohmannParse(benchmark::State& state) { run_nlohmann_parse(state, quote_message(), 1); }
BENCHMARK(BM_AlpacaQuoteMessageNlohmannParse);

}  // namespace
