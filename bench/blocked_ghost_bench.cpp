// One desk pass of the blocked-ghost tracker at its cap: 300 open ghosts (75
// symbols x 4 books), each symbol's books stepped through the desk's exit
// rules with staged exits on (a 420-bar source series, so the slot snapshot
// is built once per symbol), then the sweep and the flush of the open file.
// Target: under 50 ms per pass. The flush (the open set of 300 ghosts
// rewritten through a staging file, fsync included) is measured on its own,
// and so is a first pass that opens all 300.


#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_bars.h"
#include "bench_folder.h"
#include "journal/blocked_ghost_tracker.h"

namespace {

using namespace kestrune;

constexpr int kSymbols = 75;
constexpr std::int64_t kPassMs = 60'000;
constexpr std::array<BookKind, 4> kBooks = {BookKind::swing_long, BookKind::swing_short, BookKind::day_long,
                                            BookKind::day_short};

std::shared_ptr<const SettingsRecord> staged_settings() {
    SettingsRecord settings = make_default_settings();
    settings.enable_staged_wave_exit = true;
    settings.enable_tp1_ratchet_trim = true;
    return std::make_shared<const SettingsRecord>(settings);
}

std::string symbol_of(int i) {
    std::string symbol = "S";
    symbol += std::to_string(i);
    return symbol;
}

// 300 ghosts at the source series' last close, one R of 2.
struct Desk {
    const bench::BenchFolder folder{"ghost-bench-"};
    std::unique_ptr<BlockedGhostTracker> tracker;
    std::shared_ptr<const SettingsRecord> settings = staged_settings();
    const std::vector<Bar>& source = bench::minute_bars();
    double entry = source.back().close;
    std::int64_t now_ms = source.back().t_ms + kPassMs;

    Desk() {
        tracker = std::make_unique<BlockedGhostTracker>(folder.path());
        for (int i = 0; i < kSymbols; ++i) {
            for (const BookKind book : kBooks) {
                BlockedGhostSeed seed;
                seed.symbol = symbol_of(i);
                seed.book = book;
                seed.is_short = book == BookKind::swing_short || book == BookKind::day_short;
                seed.day_entry = book == BookKind::day_long || book == BookKind::day_short;
                seed.layer = "committee";
                seed.block_code = "veto_spread";
                seed.strategy = seed.is_short ? "Sell The Rip Downtrend" : "Buy The Dip Uptrend";
                seed.exit_rule = "atr_trail";
                seed.entry_price = entry;
                seed.stop_dist = 2;
                seed.target_dist = 6;
                seed.atr = 2;
                seed.ts_ms = now_ms;
                seed.verdict.permission = true;
                seed.settings = settings;
                tracker->open_ghost(seed);
            }
        }
    }

    // Prices that wobble inside every stop and target, so all 300 stay open.
    double price(int pass, int symbol) const { return entry + 0.25 * ((pass + symbol) % 3 - 1); }

    void step_all(int pass) {
        GhostStepInput input;
        input.atr = 2;
        input.settings = settings.get();
        input.exits_allowed = true;
        input.permission = true;
        input.now_ms = now_ms;
        input.source_bars = source;
        input.trigger_bars = source;
        for (int i = 0; i < kSymbols; ++i) {
            input.price = price(pass, i);
            input.trigger_snapshot.rvol = 1.0;
            for (const BookKind book : kBooks) tracker->step(symbol_of(i), book_kind_name(book), input);
        }
    }

    // Each pass a minute on: the quiet-save rule rewrites the open file.
    void sweep_all(int pass) {
        std::map<std::string, double> prices;
        for (int i = 0; i < kSymbols; ++i) prices[symbol_of(i)] = price(pass, i);
        tracker->sweep(prices, "open", false, now_ms);
    }
};

void BM_GhostPassStepSweepFlush(benchmark::State& state) {
    Desk desk;
    int pass = 0;
    for (auto _ : state) {
        desk.now_ms += kPassMs;
        desk.step_all(pass);
        desk.sweep_all(pass);
        ++pass;
    }
    state.counters["open"] = static_cast<double>(desk.tracker->open_count());
    state.counters["snapshots_per_pass"] =
        static_cast<double>(desk.tracker->slot_snapshot_builds()) / static_cast<double>(std::max(pass, 1));
}

void BM_GhostStepsOnly(benchmark::State& state) {
    Desk desk;
    int pass = 0;
    for (auto _ : state) {
        desk.now_ms += kPassMs;
        desk.step_all(pass);
        state.PauseTiming();
        desk.sweep_all(pass);  // a new pass: the snapshots are built again
        state.ResumeTiming();
        ++pass;
    }
}

// The sweep of 300 ghosts with the flush of the open file.
void BM_GhostSweepAndFlush(benchmark::State& state) {
    Desk desk;
    int pass = 0;
    for (auto _ : state) {
        desk.now_ms += kPassMs;
        desk.sweep_all(pass);
        ++pass;
    }
}

// The sweep alone (no save due: passes 1 s apart).
void BM_GhostSweepWithoutFlush(benchmark::State& state) {
    Desk desk;
    desk.now_ms += kPassMs;
    desk.sweep_all(0);
    int pass = 0;
    for (auto _ : state) {
        desk.now_ms += 1;
        desk.sweep_all(pass);
        ++pass;
    }
}

// A first pass that finds every book of 75 symbols blocked: 300 openings,
// each of which rewrites the growing open file.
void BM_GhostOpen300InOnePass(benchmark::State& state) {
    for (auto _ : state) {
        Desk desk;
        benchmark::DoNotOptimize(desk.tracker->open_count());
    }
}

}  // namespace

BENCHMARK(BM_GhostOpen300InOnePass)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GhostPassStepSweepFlush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GhostStepsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GhostSweepAndFlush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GhostSweepWithoutFlush)->Unit(benchmark::kMillisecond);
