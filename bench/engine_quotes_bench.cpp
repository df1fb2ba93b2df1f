/*
 * Measures how long single quotes take to pass through the engine, alone and while another thread
 * competes for its lock. The quotes are made up front, then run seeds a temporary desk folder,
 * starts an engine on fake clocks and feeds it one quote at a time. Real time comes from the
 * steady clock of the standard library, and the sorted latencies yield the reported percentiles.
 * Both benchmarks share this path and differ only in the competing thread.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desk/engine.h"
#include "desk/seeded_desk_folder.h"
#include "support/fake_clock.h"

namespace {

using kestrune::Engine;
using kestrune::Quote;
using kestrune::SymbolState;
using kestrune::testing::FakeClock;

constexpr std::int64_t kSessionMs = 1'750'084'200'000;  // 2025-06-16 10:30 Eastern
constexpr int kTickers = 300;
constexpr int kQuotesPerRun = 300'000;

std::vector<Quote> make_quotes() {
    std::vector<Quote> quotes;
    quotes.reserve(kQuotesPerRun);
    for (int i = 0; i < kQuotesPerRun; ++i) {
        // Each block of 300 quotes visits every ticker once. Quote 300 is the second one for S0
        // and is stamped 1 ms after quote 0.
        const int t = i % kTickers;
        Quote quote;
        quote.symbol = std::string("S").append(std::to_string(t));
        quote.bid = 100 + (i % 7) * 0.01;
        quote.ask = quote.bid + 0.02;
        quote.last = quote.bid + 0.01;
        quote.volume = 1e6 + i;
        quote.last_size = (i % 3 == 0) ? 100 : 0;
        // As 300 is a multiple of 3, a ticker keeps its kind throughout: S0 and S3 get only
        // trades, S1 and S2 only quotes.
        quote.source = (i % 3 == 0) ? "trade" : "quote";
        // Spread over the 10 s before the clock, so every quote is fresh and new.
        quote.updated_ms = kSessionMs - 10'000 + (i / kTickers) % 10'000;
        quotes.push_back(std::move(quote));
    }
    return quotes;
}

// Quotes through Engine::on_quote for 300 tickers, half of them held rows;
// with `holder`, another thread runs the desk's paper broker sync with 1 ms
// between syncs: each holds the desk's lock over all 150 held rows, as the
// sync of a worker pass does.
void run(benchmark::State& state, bool holder) {
    // mkdtemp replaces the X characters in place, so root holds the real path afterwards.
    std::string root = (std::filesystem::temp_directory_path() / "engine_quotes_bench_XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    FakeClock wall(kSessionMs);
    FakeClock steady(1'000);
    kestrune::EngineOptions options;
    options.wall_clock = &wall;
    options.interval_clock = &steady;
    options.program_folder = root + "/";
    options.worker = kestrune::WorkerMode::caller;
    // A loopback address, so calibration requests stay on this machine.
    options.calibration_origin = "http://127.0.0.1:9";
    std::vector<SymbolState> held;
    // Every second ticker, S0 to S298, makes the 150 held rows.
    for (int t = 0; t < kTickers; t += 2) {
        SymbolState row;
        row.symbol = std::string("S").append(std::to_string(t));
        row.set_position(10, 100);
        held.push_back(std::move(row));
    }
    std::filesystem::create_directories(root + "/data");
    // The folder has to be seeded before the engine is constructed on it.
    if (!kestrune::testing::seed_desk_folder(root + "/data/", wall, held).ok()) {
        state.SkipWithError("the data folder could not be seeded");
        return;
    }
    auto engine = std::make_unique<Engine>(root + "/data", options);
    const std::vector<Quote> quotes = make_quotes();
    std::vector<double> latencies_us;
    latencies_us.reserve(kQuotesPerRun);
    std::atomic<bool> stop{false};
    // Declared after the engine and the stop flag, both of which the thread uses by reference, so
    // it is destroyed before them.
    std::jthread pass;
    if (holder) {
        pass = std::jthread([&] {
            while (!stop.load()) {
                static_cast<void>(engine->sync().sync());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::int64_t fed = 0;
    double seconds = 0;
    for (auto _ : state) {
        // The percentiles cover the last iteration only, while fed and seconds add up over all of
        // them.
        latencies_us.clear();
        const auto start = std::chrono::steady_clock::now();
        for (const Quote& quote : quotes) {
            const auto before = std::chrono::steady_clock::now();
            engine->market_feed().on_quote(quote);
            // The clock reads around each quote also fall within the total, so quotes_per_s
            // includes their cost.
            latencies_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fed += kQuotesPerRun;
        // The next run's quotes are new events again.
        wall.advance(1);
    }
    // Order matters: the thread must be joined before the engine it calls is destroyed, and the
    // engine must be gone before its folder is removed.
    stop.store(true);
    if (pass.joinable()) pass.join();
    engine.reset();
    std::filesystem::remove_all(root);
    std::sort(latencies_us.begin(), latencies_us.end());
    state.counters["quotes_per_s"] = static_cast<double>(fed) / seconds;
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
    // With 300,000 sorted latencies this is index 297,000, leaving 2,999 entries after it.
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["max_us"] = latencies_us.back();
}

void BM_OnQuote(benchmark::State& state) { run(state, false); }
void BM_OnQuoteWhileAPassHoldsTheLock(benchmark::State& state) { run(state, true); }

// A single iteration already feeds all 300,000 quotes.
BENCHMARK(BM_OnQuote)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnQuoteWhileAPassHoldsTheLock)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
