#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/decision_journal.h"
#include "support/fake_clock.h"

namespace {

constexpr std::int64_t kOpenMs = 1'765'897'200'000;  // 2025-12-16 10:00 Eastern
constexpr std::int64_t kTwoHours = 7'200'000;
constexpr int kSymbols = 50;
constexpr int kOpenFollowUps = 100;

std::string symbol_name(int i) {
    std::string name = "S";
    name += std::to_string(i % kSymbols);
    return name;
}

kestrune::TradeEvent fill_of(int i, std::int64_t ts_ms) {
    kestrune::TradeEvent fill;
    fill.symbol = symbol_name(i);
    fill.event = i % 2 == 0 ? "entry" : "exit";
    fill.side = "long";
    fill.book = "day_long";
    fill.strategy = "Holy Grail";
    fill.order_side = i % 2 == 0 ? "buy" : "sell";
    fill.quantity = 10 + i;
    fill.price = 100 + i % kSymbols;
    fill.score = 70;
    fill.reasons = {"trend up", "rvol 1.8 over 1.5", "spread inside the limit"};
    fill.ts_ms = ts_ms;
    fill.rvol = 1.8;
    fill.rsi = 58;
    fill.flow_v = "VOL SURGE";
    fill.stop_price = 95;
    return fill;
}

// A fresh folder where asked: tmpfs ("/dev/shm") or the disk the program
// runs from (the build folder on CI).
std::filesystem::path bench_folder(bool tmpfs) {
    const std::filesystem::path base = tmpfs ? std::filesystem::path("/dev/shm") : std::filesystem::current_path();
    std::string pattern = (base / "kestrune-trade-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// One worker pass of price feeds: 50 symbols, 100 open follow-ups, none due
// and no price outside the range already saved, so nothing is written.
void BM_TickGhostsPass(benchmark::State& state) {
    const std::filesystem::path folder = bench_folder(true);
    if (folder.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    kestrune::testing::FakeClock clock(kOpenMs);
    {
        kestrune::DecisionJournal journal(folder.string(), clock);
        for (int i = 0; i < kOpenFollowUps; ++i) (void)journal.log_trade(fill_of(i, kOpenMs + i));
        for (int s = 0; s < kSymbols; ++s) {
            (void)journal.tick_ghosts(symbol_name(s), 90, kOpenMs + 100'000 + s * 2'000);
            (void)journal.tick_ghosts(symbol_name(s), 200, kOpenMs + 200'000 + s * 2'000);
        }
        const std::int64_t now = kOpenMs + 600'000;
        for (auto _ : state) {
            for (int s = 0; s < kSymbols; ++s) (void)journal.tick_ghosts(symbol_name(s), 100 + s % 7, now);
        }
        state.SetItemsProcessed(state.iterations() * kSymbols);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TickGhostsPass)->Unit(benchmark::kMicrosecond);

// One fill journaled while 100 follow-ups are open: the trade line and the
// rewrite of ghost_open.json (flushed to disk). Between fills, outside the
// timing, the oldest follow-up is graded so the list stays at 100.
void BM_LogTradeWith100Open(benchmark::State& state, bool tmpfs) {
    const std::filesystem::path folder = bench_folder(tmpfs);
    if (folder.empty()) {
        state.SkipWithError("no folder");
        return;
    }
    kestrune::testing::FakeClock clock(kOpenMs);
    {
        kestrune::DecisionJournal journal(folder.string(), clock);
        for (int i = 0; i < kOpenFollowUps; ++i) (void)journal.log_trade(fill_of(i, kOpenMs + i * 1'000));
        int n = kOpenFollowUps;
        for (auto _ : state) {
            if (!journal.log_trade(fill_of(n, kOpenMs + n * 1'000)).ok()) state.SkipWithError("write failed");
            state.PauseTiming();
            (void)journal.tick_ghosts("", 0, kOpenMs + (n - kOpenFollowUps) * 1'000 + kTwoHours);
            ++n;
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK_CAPTURE(BM_LogTradeWith100Open, tmpfs, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LogTradeWith100Open, disk, false)->Unit(benchmark::kMicrosecond);

}  // namespace
