// A live desk's broker sync taking in an account of one-share positions it
// did not follow (the broker's reads on the loopback fake Tradier, the rows,
// the watchlist, the history queue, the stream and the rows' saves), and the
// sync after it with nothing new. The sync's own work grows no faster than
// N log N: the time per position stays about flat from 1,000 to 5,000.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "desk/engine_commands_fixture.h"
#include "desk/tradier_book.h"

namespace {

using kestrune::Engine;

// A desk on the fake Tradier account, connected and live, holding nothing
// yet; the account then holds what the benchmark gives it.
struct IntakeDesk : kestrune::testing::ConnectedDeskFixture {
    IntakeDesk() : book(tradier) {
        folder.wall.advance(2 * 86'400'000);  // a Tuesday, the market open
        engine = make_engine(engine_options());
        ready = engine->connect().ok() && engine->set_live(true, false);
    }

    kestrune::testing::TradierBook book;
    std::unique_ptr<Engine> engine;
    bool ready = false;
};

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_SyncTakingInPositions(benchmark::State& state) {
    const auto positions = static_cast<int>(state.range(0));
    double take_in_ms = 0;
    double next_sync_ms = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto desk = std::make_unique<IntakeDesk>();
        if (!desk->ready) {
            state.SkipWithError("the desk would not connect and go live");
            return;
        }
        for (int index = 0; index < positions; ++index) desk->book.hold("H" + std::to_string(index), 1, 100);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        static_cast<void>(desk->engine->sync().sync());
        take_in_ms += elapsed_ms(start);
        state.PauseTiming();
        const auto again = std::chrono::steady_clock::now();
        static_cast<void>(desk->engine->sync().sync());
        next_sync_ms += elapsed_ms(again);
        if (desk->engine->positions().size() < static_cast<std::size_t>(positions)) {
            state.SkipWithError("the positions were not taken in");
            return;
        }
        desk.reset();
        ++runs;
        state.ResumeTiming();
    }
    state.counters["take_in_ms"] = take_in_ms / runs;
    state.counters["us_per_position"] = take_in_ms * 1000 / runs / positions;
    state.counters["next_sync_ms"] = next_sync_ms / runs;
}

BENCHMARK(BM_SyncTakingInPositions)->Arg(1'000)->Arg(2'000)->Arg(5'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
