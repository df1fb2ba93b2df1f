#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orders/tick_recorder.h"

namespace {

constexpr std::int64_t kSessionStartMs = 1'736'865'000'000;  // 2025-01-14 09:30 Eastern
constexpr int kSymbols = 100;

std::vector<std::string> symbols() {
    std::vector<std::string> names;
    for (int i = 0; i < kSymbols; ++i) names.push_back(std::string("S").append(std::to_string(i)));
    return names;
}

kestrune::Quote quote_at(std::int64_t ms, int i) {
    kestrune::Quote quote;
    quote.bid = 100 + i * 0.01;
    quote.ask = quote.bid + 0.02;
    quote.last = quote.bid + 0.01;
    quote.volume = 1e6 + i;
    quote.bid_size = 300;
    quote.ask_size = 200;
    quote.last_size = 100;
    quote.source = i % 3 ? "quote" : "trade";
    quote.updated_ms = ms;
    return quote;
}

// One quote at a time over 100 symbols, as the stream thread hands them in.
// The root cannot be created, so the rare batch write fails at once and the
// figure is the cost of `record` outside a flush.
void BM_TickRecord(benchmark::State& state) {
    const std::vector<std::string> names = symbols();
    std::vector<kestrune::Quote> quotes;
    for (int i = 0; i < kSymbols; ++i) quotes.push_back(quote_at(kSessionStartMs, i));
    kestrune::TickRecorder recorder("/dev/null/ticks");
    std::int64_t n = 0;
    for (auto _ : state) {
        const int i = static_cast<int>(n % kSymbols);
        quotes[i].updated_ms = kSessionStartMs + (n / kSymbols) % 23'000'000;
        recorder.record(names[i], quotes[i]);
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickRecord);

// Writing 1,000 buffered ticks for each of 100 symbols to real files.
void BM_TickFlushAll(benchmark::State& state) {
    char pattern[] = "/tmp/kestrune-tick-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path root = std::filesystem::path(pattern) / "ticks";
    const std::vector<std::string> names = symbols();
    constexpr int kTicksEach = 1000;
    kestrune::TickRecorder recorder(root.string());
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(root);
        for (int t = 0; t < kTicksEach; ++t) {
            for (int i = 0; i < kSymbols; ++i) recorder.record(names[i], quote_at(kSessionStartMs + t, i));
        }
        state.ResumeTiming();
        if (!recorder.flush_all().ok()) state.SkipWithError("the tick files could not be written");
    }
    state.SetBytesProcessed(state.iterations() * kSymbols * (4 + 41 * kTicksEach));
    std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_TickFlushAll)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
