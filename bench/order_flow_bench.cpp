/*
 * Generates a repeatable random-walk feed and pushes it, one print per iteration, through a tape
 * and a range-bar builder together. The first quarter of the feed primes both before timing
 * starts, and the timed iterations use up the rest. When the feed runs out, both are replaced and
 * primed again with the clock paused, so the next timed print meets a full window.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "foundation/time/eastern_time.h"
#include "signals/bars/order_flow_tape.h"
#include "signals/bars/range_bars.h"

// Per-print cost of what the stream thread does for every trade print of a
// symbol: the order-flow tape and the range-bar builder, with the 30-second
// window holding `range(0)` events.
namespace {

using kestrune::OrderFlowTape;
using kestrune::Quote;
using kestrune::RangeBarBuilder;


std::vector<Quote> prints(std::size_t count, std::int64_t start_ms, double spacing_ms) {
    std::mt19937 rng(42);
    std::normal_distribution<double> step(0, 0.01);
    std::vector<Quote> out(count);
    double price = 100;
    for (std::size_t i = 0; i < count; ++i) {
        price += step(rng);
        Quote& q = out[i];
        q.bid = price - 0.01;
        q.ask = price + 0.01;
        // One print in three is at the ask and the others at the bid, so the tape gets both sides.
        q.last = i % 3 == 0 ? price + 0.01 : price - 0.01;
        q.last_size = 100 + static_cast<double>(rng() % 400);
        q.bid_size = 300;
        q.ask_size = 200;
        q.source = "trade";
        q.updated_ms = start_ms + static_cast<std::int64_t>(static_cast<double>(i) * spacing_ms);
    }
    return out;
}

void BM_TapeAndRangeBarsPerPrint(benchmark::State& state) {
    const auto window_events = static_cast<std::size_t>(state.range(0));
    // 500 events give 60 ms between prints, 50,000 give 0.6 ms. Stamps are cut to whole
    // milliseconds, so at 0.6 ms prints 0 and 1 share a stamp and print 2 is 1 ms later.
    const double spacing_ms = 30'000.0 / static_cast<double>(window_events);
    const std::int64_t start = kestrune::eastern_to_utc(2025, 3, 12, 10, 0) * 1000;
    // Enough prints to fill the window and then keep it full while timing.
    const std::vector<Quote> feed = prints(window_events * 4, start, spacing_ms);
    OrderFlowTape tape;
    RangeBarBuilder builder;
    std::size_t i = 0;
    for (; i < window_events; ++i) {
        tape.on_quote(feed[i]);
        builder.on_print(feed[i].updated_ms, feed[i].last, feed[i].bid, feed[i].ask, 0, feed[i].last_size);
    }
    for (auto _ : state) {
        // The feed is four windows long, so this happens after every 3 * window_events timed
        // prints.
        if (i == feed.size()) {
            state.PauseTiming();
            tape = OrderFlowTape{};
            builder = RangeBarBuilder{};
            for (i = 0; i < window_events; ++i) {
                tape.on_quote(feed[i]);
                builder.on_print(feed[i].updated_ms, feed[i].last, feed[i].bid, feed[i].ask, 0, feed[i].last_size);
            }
            state.ResumeTiming();
        }
        const Quote& q = feed[i++];
        tape.on_quote(q);
        builder.on_print(q.updated_ms, q.last, q.bid, q.ask, 0, q.last_size);
        benchmark::DoNotOptimize(tape.cvd());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TapeAndRangeBarsPerPrint)->Arg(500)->Arg(5'000)->Arg(50'000);

}  // namespace
