#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_folder.h"
#include "desk/engine.h"
#include "desk/seeded_desk_folder.h"
#include "foundation/storage/data_folder.h"
#include "support/fake_clock.h"

namespace {

using kestrune::Engine;
using kestrune::OrderRequest;
using kestrune::OrderSide;
using kestrune::Quote;
using kestrune::SimBroker;
using kestrune::SymbolState;
using kestrune::testing::FakeClock;

constexpr std::int64_t kSessionMs = 1'765'897'200'000;  // 2025-12-16 10:00 Eastern
constexpr int kTickers = 50;
constexpr int kFills = 200;

Quote quote_of(const std::string& symbol, double bid, std::int64_t updated_ms) {
    Quote quote;
    quote.symbol = symbol;
    quote.bid = bid;
    quote.ask = bid + 0.02;
    quote.last = bid + 0.01;
    quote.volume = 1e6;
    quote.source = "quote";
    quote.updated_ms = updated_ms;
    return quote;
}

// One resting paper limit of `side` that the next quote reaches, filled and
// booked through the pass's quote step (the desk's lock taken as a pass
// takes it), alternately a buy and the sale of what it bought.
void book_one_fill(Engine& engine, SimBroker& paper, int n, std::int64_t updated_ms) {
    const bool buy = n % 2 == 0;
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = buy ? OrderSide::buy : OrderSide::sell;
    request.quantity = 100;
    request.limit_price = buy ? 99.50 : 100.50;
    static_cast<void>(paper.place(request));
    const Quote reach = quote_of("AAPL", buy ? 99.48 : 100.51, updated_ms);
    engine.books().apply_paper_quote(reach.symbol, reach, buy ? 99.49 : 100.52);
}

using Nanos = std::int64_t;

Nanos steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Window {
    Nanos start = 0;
    Nanos end = 0;
};

// Quotes of 50 tickers through Engine::on_quote, one every 20 µs as a busy
// stream sends them, while another thread books 200 paper fills, each with
// its trade journal record, paper fills line, claim, ledger row and row
// save. Reported: how long an on_quote that began during a booking took, at
// worst and at the 99.9th percentile. Without `book` the other thread only
// waits 20 ms a time in place of each booking: the machine's own floor (a
// quote thread the machine sets aside shows there whatever the desk does).
void run(benchmark::State& state, bool book) {
    const kestrune::bench::BenchFolder root("paper_fill_quote_wait_bench_");
    if (root.path().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // The paper book's own files go to the desk's folder, never a user's.
    setenv("XDG_DATA_HOME", root.path().c_str(), 1);
    std::vector<double> waits_us;
    double booking_ms = 0;
    int run = 0;
    for (auto _ : state) {
        const std::string run_root = root.path() + "/run" + std::to_string(run++);
        std::filesystem::create_directories(run_root);
        FakeClock wall(kSessionMs);
        FakeClock steady(1'000);
        kestrune::EngineOptions options;
        options.wall_clock = &wall;
        options.interval_clock = &steady;
        options.program_folder = run_root + "/";
        options.worker = kestrune::WorkerMode::caller;
        options.calibration_origin = "http://127.0.0.1:9";
        const auto paper = std::make_shared<SimBroker>(SimBroker::kDefaultStartCash, wall);
        options.paper_book = paper;
        std::vector<SymbolState> rows(1);
        rows[0].symbol = "AAPL";
        for (int t = 0; t < kTickers; ++t) {
            SymbolState& held = rows.emplace_back();
            held.symbol = std::string("S").append(std::to_string(t));
            held.set_position(10, 100);
        }
        std::filesystem::create_directories(run_root + "/data");
        if (!kestrune::testing::seed_desk_folder(run_root + "/data/", wall, rows).ok()) {
            state.SkipWithError("the data folder could not be seeded");
            return;
        }
        auto engine = std::make_unique<Engine>(run_root + "/data", options);
        paper->update_quote("AAPL", 99.99, 100.01, 100.00);

        std::atomic<bool> booking_done{false};
        std::vector<Window> bookings;
        bookings.reserve(kFills);
        std::jthread booker([&] {
            const kestrune::ScopedDataFolder folder(run_root + "/data/");
            for (int n = 0; n < kFills; ++n) {
                Window window;
                window.start = steady_ns();
                if (book) {
                    book_one_fill(*engine, *paper, n, kSessionMs - 1'000 + n);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                window.end = steady_ns();
                bookings.push_back(window);
            }
            booking_done.store(true);
        });
        std::vector<Window> quotes;
        std::int64_t stamp = kSessionMs - 10'000;
        Nanos next = steady_ns();
        int t = 0;
        while (!booking_done.load()) {
            while (steady_ns() < next) {
            }
            next += 20'000;
            const Quote quote =
                quote_of(std::string("S").append(std::to_string(t)), 100 + (stamp % 7) * 0.01, stamp);
            Window window;
            window.start = steady_ns();
            engine->market_feed().on_quote(quote);
            window.end = steady_ns();
            quotes.push_back(window);
            if (++t == kTickers) {
                t = 0;
                stamp = stamp + 1 < kSessionMs ? stamp + 1 : kSessionMs - 10'000;
            }
        }
        booker.join();
        for (const Window& booking : bookings) booking_ms += static_cast<double>(booking.end - booking.start) / 1e6;
        // Both lists are in time order: one walk pairs each quote with the
        // booking it began in.
        std::size_t b = 0;
        for (const Window& quote : quotes) {
            while (b < bookings.size() && bookings[b].end < quote.start) ++b;
            if (b == bookings.size()) break;
            if (quote.start >= bookings[b].start) waits_us.push_back(static_cast<double>(quote.end - quote.start) / 1e3);
        }
        engine.reset();
    }
    unsetenv("XDG_DATA_HOME");
    if (waits_us.empty()) {
        state.SkipWithError("no quote arrived during the bookings");
        return;
    }
    std::sort(waits_us.begin(), waits_us.end());
    state.counters["quotes_in_bookings"] = static_cast<double>(waits_us.size());
    state.counters["p50_us"] = waits_us[waits_us.size() / 2];
    state.counters["p999_us"] = waits_us[waits_us.size() * 999 / 1000];
    state.counters["max_wait_ms"] = waits_us.back() / 1000;
    if (book) state.counters["ms_per_fill"] = booking_ms / static_cast<double>(state.iterations()) / kFills;
}

void BM_OnQuoteDuringPaperFillBooking(benchmark::State& state) { run(state, true); }
void BM_OnQuoteWithoutBookings(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_OnQuoteDuringPaperFillBooking)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnQuoteWithoutBookings)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
